#pragma once

#include "services/auth/auth_client.h"
#include "services/auth/keychain_client.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <stop_token>

namespace halvo {

// Keeps the keychain in step with the service across an account-key change: a sign-in with the
// stored key falls back to a pending key the service has already made current, and a pending key
// can be made the current one. The context ("launch", "refresh", "change key") fills every log line.
namespace KeyChange {

using SignIn = std::function<QCoro::Task<LoginResult>(QString key, AuthOptions options, std::stop_token token)>;

struct StoredKeySignIn {
    LoginResult result;
    QString key; // the key the service accepted: the stored one, or the adopted pending one
};

// Signs in with `storedKey`; when the service refuses it (invalidKey) and a different, non-empty
// pending key is stored, signs in with that and adopts it. `options` reach both sign-ins.
QCoro::Task<StoredKeySignIn> signInWithStoredKey(QString storedKey, SignIn signIn, KeychainClient keychain, QString context,
                                                 AuthOptions options = {}, std::stop_token token = {});

// Makes the pending key the current key: drops the current key's acknowledgement, writes the key,
// removes the pending key and its acknowledgement (throwing the first failure of these), then
// acknowledges the new current key (a failure there is only logged).
QCoro::Task<void> adoptPendingKey(QString pendingKey, KeychainClient keychain, QString context);

} // namespace KeyChange

} // namespace halvo
