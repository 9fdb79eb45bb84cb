#pragma once

#include "platform/web_credential_store.h"

#include <QString>

#include <functional>
#include <memory>

namespace halvo {

// The account key in the desktop's password store, as the saved password of the product's web
// domain for the account id. Each operation starts the store call on a worker and returns at
// once; the outcome is only logged, never with the account or the key.
struct SharedWebCredentialClient {
    std::function<void(const QString& account, const QString& key)> offer;
    std::function<void(const QString& account, const QString& key)> update;
    std::function<void(const QString& account, const QString& key)> updateAfterLogin;
    std::function<void(const QString& account)> remove;

    // Over `store`, for the web domain `domain`. `onDone` (tests) hears each finished call.
    static SharedWebCredentialClient over(std::shared_ptr<WebCredentialStore> store, QString domain,
                                          std::function<void()> onDone = {});
    static SharedWebCredentialClient liveValue();
    static SharedWebCredentialClient placeholder();
};

} // namespace halvo
