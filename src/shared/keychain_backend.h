#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace halvo {

// Status numbers of keychain operations, the same in every backend and in every log line.
namespace KeychainStatus {
inline constexpr qint32 success = 0;
inline constexpr qint32 parameterError = -50;
inline constexpr qint32 itemNotFound = -25300;
inline constexpr qint32 duplicateItem = -25299;
// The user or the secret store refused access (a dismissed prompt, a denied request).
inline constexpr qint32 denied = -25293;
// The store is locked and cannot ask the user to unlock it.
inline constexpr qint32 locked = -25308;
// No secret store is reachable (no Secret Service on the session bus, no session bus).
inline constexpr qint32 noBackend = -25291;
// The store failed in a way none of the above describes.
inline constexpr qint32 internalError = -26276;
// An item that exists but whose contents cannot be used (no data, not text).
inline constexpr qint32 unreadableItem = -67671;
} // namespace KeychainStatus

// One generic-password item: the keychain service, the account (item name) and, where named,
// the access group it lives in.
struct KeychainItemQuery {
    QString service;
    QString account;
    std::optional<QString> accessGroup;

    friend bool operator==(const KeychainItemQuery&, const KeychainItemQuery&) = default;
};

// The keychain calls the system is built around, synchronous and returning status numbers. An
// implementation is safe to call from any thread. There is never a plain-file fallback: without a
// secret store every call answers KeychainStatus::noBackend.
class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;

    struct CopyResult {
        qint32 status = KeychainStatus::success;
        // The item's data when status is success; absent when the store gave none.
        std::optional<QByteArray> data;
    };
    struct AddResult {
        qint32 status = KeychainStatus::success;
        // The access group the new item landed in, when the store reports one.
        std::optional<QString> accessGroup;
    };

    // The data of the one matching item; itemNotFound when there is none.
    virtual CopyResult copyData(const KeychainItemQuery& query) = 0;
    // Adds an item; duplicateItem when one already matches.
    virtual AddResult add(const KeychainItemQuery& query, const QByteArray& data, const QString& accessibility) = 0;
    // Replaces the data of the matching item; itemNotFound when there is none.
    virtual qint32 update(const KeychainItemQuery& query, const QByteArray& data) = 0;
    // Deletes every matching item; itemNotFound when there was none.
    virtual qint32 remove(const KeychainItemQuery& query) = 0;
};

// Answers every call with KeychainStatus::noBackend: the backend of a process that has none.
class UnavailableKeychainBackend final : public KeychainBackend {
public:
    CopyResult copyData(const KeychainItemQuery&) override { return {KeychainStatus::noBackend, std::nullopt}; }
    AddResult add(const KeychainItemQuery&, const QByteArray&, const QString&) override
    {
        return {KeychainStatus::noBackend, std::nullopt};
    }
    qint32 update(const KeychainItemQuery&, const QByteArray&) override { return KeychainStatus::noBackend; }
    qint32 remove(const KeychainItemQuery&) override { return KeychainStatus::noBackend; }
};

} // namespace halvo
