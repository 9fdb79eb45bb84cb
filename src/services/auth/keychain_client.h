#pragma once

#include "shared/keychain_backend.h"
#include "store/worker.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace halvo {

// The application's reads and writes of the shared keychain items: the account key and its
// acknowledgement, the pending key of a key change and its acknowledgement, the device credential
// and its anonymous marker. Synchronous and throwing KeychainError; a missing item is never an
// error. Blocking (a Secret Service may prompt): coroutines call it through onWorker.
struct KeychainClient {
    std::function<std::optional<QString>()> getActivationKey;
    std::function<void(const QString& key)> setActivationKey;
    std::function<void()> deleteActivationKey;
    std::function<bool()> getActivationKeyAcknowledged;
    std::function<void()> setActivationKeyAcknowledged;
    std::function<void()> deleteActivationKeyAcknowledged;
    std::function<std::optional<QString>()> getPendingActivationKey;
    // Deletes the pending acknowledgement first: a new pending key is never acknowledged in advance.
    std::function<void(const QString& key)> setPendingActivationKey;
    std::function<void()> deletePendingActivationKey;
    std::function<bool()> getPendingActivationKeyAcknowledged;
    std::function<void()> setPendingActivationKeyAcknowledged;
    std::function<std::optional<QString>()> getDeviceCredential;
    // Also writes the anonymous marker when no account key is stored.
    std::function<void(const QString& credential)> setDeviceCredential;
    std::function<void()> deleteDeviceCredential;
    std::function<bool()> isDeviceCredentialAnonymous;
    std::function<void()> deleteDeviceCredentialAnonymous;

    // Over the process's keychain, the shared service and access group; built once per process.
    static KeychainClient liveValue();
    static KeychainClient placeholder();
    // Over the items of `service` in `accessGroup`, reached through `backend` at each call.
    static KeychainClient over(std::function<std::shared_ptr<KeychainBackend>()> backend, QString service, QString accessGroup);
    // The same, with the group asked of `accessGroup` at each call.
    static KeychainClient over(std::function<std::shared_ptr<KeychainBackend>()> backend, QString service,
                               std::function<QString()> accessGroup);
};

// One keychain call on the worker pool, for coroutines. Not a coroutine itself: the call is copied
// here, outside any co_await expression (g++ 12 destroys a temporary callable there twice). A
// stop request ends the wait, not the call.
template<class R>
QCoro::Task<R> onKeychainWorker(const std::function<R()>& call, std::stop_token token = {})
{
    return onWorker(call, std::move(token));
}

} // namespace halvo
