#pragma once

#include "shared/keychain_backend.h"
#include "shared/keychain_error.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace halvo {

// The home of every secret the application shares with the tunnel extension: generic-password
// items of one service in one shared access group.
namespace SharedKeychain {

// The item names this store keeps.
namespace Account {
inline constexpr const char* activationKey = "activation_key";
inline constexpr const char* activationKeyAck = "activation_key_ack";
inline constexpr const char* activationKeyPending = "activation_key_pending";
inline constexpr const char* activationKeyPendingAck = "activation_key_pending_ack";
inline constexpr const char* tunnelConfig = "tunnel_config";
inline constexpr const char* deviceCredential = "device_credential";
inline constexpr const char* deviceCredentialAnonymous = "device_credential_anonymous";
} // namespace Account

// The service every item carries, the same in the application and the extension.
QString service();
// How new items may be read: after the first unlock, on this device only.
QString accessibility();

// The process's keychain. Installed once at start by the executable (the platform's Secret
// Service backend); a process that installs none has no keychain and every call fails with
// KeychainStatus::noBackend.
void installBackend(std::shared_ptr<KeychainBackend> backend);
std::shared_ptr<KeychainBackend> backend();

// The shared access group, found by the probe on first use and kept for the process's life.
// Blocks while the probe runs (a Secret Service add and remove).
QString accessGroup();
// Starts the probe on a pool thread, so that no later caller of accessGroup() runs it; a start
// calls it once the backend is installed. Does nothing once the probe has been started.
void prepareAccessGroup();

// The access group a probe yields through `backend`, or nothing; never fails.
std::optional<QString> probeAccessGroup(KeychainBackend& backend, const QString& service);
// The shared group derived from the group a probe item landed in: "<team>.<service>.shared" when
// that group is "<team>.<something>", else nothing.
std::optional<QString> sharedGroupFromProbedGroup(const QString& probedGroup, const QString& service);
// "<team>.<service>.shared", the group used when the probe yields nothing.
QString fallbackAccessGroup(const QString& teamIdentifier, const QString& service);

// The item's data, or nothing when no such item exists. Throws SharedKeychainError.
std::optional<QByteArray> read(KeychainBackend& backend, const QString& service, const QString& account,
                               const QString& accessGroup);
std::optional<QByteArray> read(const QString& service, const QString& account, const QString& accessGroup);
// As read, decoded as UTF-8; bytes that are not valid UTF-8 fail with KeychainStatus::unreadableItem.
std::optional<QString> readString(KeychainBackend& backend, const QString& service, const QString& account,
                                  const QString& accessGroup);
std::optional<QString> readString(const QString& service, const QString& account, const QString& accessGroup);
// The stored account key of this process's service and access group.
std::optional<QString> readActivationKey();

} // namespace SharedKeychain

} // namespace halvo
