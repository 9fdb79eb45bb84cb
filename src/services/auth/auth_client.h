#pragma once

#include "platform/user_defaults.h"
#include "services/auth/keychain_client.h"
#include "store/clock.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <stop_token>

namespace halvo {

class DeviceCredentialCoordinator;
class PinnedSession;

struct LoginResult {
    QString accessToken;
    QString accountId;
    QString deviceId;
    QString deviceStatus;
};

struct SignupResult {
    QString accountId;
    QString activationKey;
};

struct AuthOptions {
    // Set by the silent re-login: its caller re-enrols the device credential itself, so sign-in
    // and sign-up never do it after a perimeter denial.
    bool isReauthenticating = false;
    // Runs right before each sign-in request leaves, after every wait of the sign-in; a throw
    // keeps the request unsent and reaches the caller.
    std::function<void()> beforeSend;
};

// The two operations that need no session: creating an account and signing in with an account
// key. Every failure is an AuthError. Neither touches the session; a 429 starts the cooldown.
struct AuthClient {
    std::function<QCoro::Task<SignupResult>(QString idempotencyKey, AuthOptions options, std::stop_token token)> signup;
    std::function<QCoro::Task<LoginResult>(QString activationKey, AuthOptions options, std::stop_token token)> login;

    struct Environment {
        QUrl baseURL;
        PinnedSession* session = nullptr;
        DeviceCredentialCoordinator* coordinator = nullptr;
        KeychainClient keychain;
        Clock clock; // the 409 wait and the retries
        Date date;
        Random random;
        std::shared_ptr<UserDefaults> defaults; // the cooldown
        QString platform;
    };

    static AuthClient make(Environment environment);
    // Over the process's pinned session, coordinator, keychain and clocks.
    static AuthClient live(const QString& platform);
    // live() with the build's platform name.
    static AuthClient liveValue();
    static AuthClient placeholder();
};

} // namespace halvo
