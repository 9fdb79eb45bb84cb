#include "services/auth/reauth_coordinator.h"

#include "models/auth_models.h"
#include "services/auth/auth_log.h"
#include "services/auth/auth_session.h"

namespace halvo {

namespace {

bool isNewSessionSince(const std::optional<QString>& tokenAtStart)
{
    const std::optional<QString> current = AuthSession::current().accessToken;
    return current && current != tokenAtStart;
}

QCoro::Task<void> renew(ReAuthCoordinator::Configuration configuration)
{
    const quint64 endsAtStart = AuthSession::endCount();
    const std::optional<QString> tokenAtStart = AuthSession::current().accessToken;
    // A key the service refused in this launch counts as absent: no request goes out with it.
    if (AuthSession::isStoredKeyRefused())
        throw AuthError::invalidKey();
    const std::optional<QString> key = co_await onKeychainWorker(configuration.keychain.getActivationKey);
    if (!key)
        throw AuthError::invalidKey();
    AuthOptions options;
    options.isReauthenticating = true;
    // The launch's sign-in may be refused the same key while this one waits for the keychain or the
    // device credential: what is still unsent stays so.
    options.beforeSend = [] {
        if (!AuthSession::isStoredKeyRefused())
            return;
        HalvoLog::notice(HalvoLog::auth(), QStringLiteral("auth: refresh — the stored key was refused meanwhile; not sent"));
        throw AuthError::invalidKey();
    };
    // g++ 12 mishandles a co_await inside a braced initialiser: the result is taken first.
    std::optional<KeyChange::StoredKeySignIn> signedIn;
    try {
        signedIn = co_await KeyChange::signInWithStoredKey(*key, configuration.login, configuration.keychain,
                                                           QStringLiteral("refresh"), options);
    } catch (const AuthError& e) {
        // The service refused the key itself (any 401 but a perimeter denial): remembered, so the
        // next 401 does not send it again. A failure of transport, a rate limit or a suspension is
        // not about the key. A session set meanwhile came from another sign-in, perhaps with
        // another key, and the refusal says nothing about it.
        if (e.kind() == AuthError::Case::invalidKey && !isNewSessionSince(tokenAtStart))
            AuthSession::refuseStoredKey();
        throw;
    }
    // Another sign-in set its session meanwhile, perhaps with another key: it stays, and the callers
    // resend with it.
    if (isNewSessionSince(tokenAtStart)) {
        HalvoLog::notice(HalvoLog::auth(),
                         QStringLiteral("auth: refresh — another session was set during the renewal; result dropped"));
        co_return;
    }
    // Signed out (or ended by the service) while the sign-in ran: storing would sign the user back in.
    if (AuthSession::endCount() != endsAtStart) {
        HalvoLog::notice(HalvoLog::auth(), QStringLiteral("auth: refresh — the session ended during the renewal; result dropped"));
        throw AuthError::sessionExpired();
    }
    const LoginResult& r = signedIn->result;
    AuthSession::set(r.accessToken, r.accountId, r.deviceId, r.deviceStatus);
}

} // namespace

ReAuthCoordinator::ReAuthCoordinator(Configuration configuration) : configuration_(std::move(configuration))
{
}

QCoro::Task<void> ReAuthCoordinator::reauthenticate(std::optional<QString> staleToken, std::stop_token token)
{
    // Nothing is awaited between the comparison and joining the flight.
    if (AuthSession::current().accessToken != staleToken)
        return []() -> QCoro::Task<void> { co_return; }();
    const std::function<QCoro::Task<void>()> operation = [configuration = configuration_] { return renew(configuration); };
    return flight_.run(SingleFlightSlot::shared, operation, std::move(token));
}

} // namespace halvo
