#include "services/auth/authenticated_http_client.h"

#include "models/auth_models.h"
#include "models/server_error_code.h"
#include "services/auth/auth_client.h"
#include "services/auth/auth_log.h"
#include "services/auth/auth_session.h"
#include "services/auth/device_credential_coordinator.h"
#include "services/auth/reauth_coordinator.h"
#include "services/networking/http_retry.h"
#include "services/networking/pinned_session.h"
#include "shared/unimplemented.h"

namespace halvo {

namespace {

using Environment = AuthenticatedHTTPClient::Environment;
using EnvPtr = std::shared_ptr<const Environment>;

// Which token an attempt carries: the request's snapshot (first pass) or the session's current one.
enum class TokenSource { snapshot, current };

struct Pass {
    URLRequest request;
    RequestOptions options;
    std::optional<QString> snapshot;
    TokenSource source = TokenSource::snapshot;
    // The token the pass's latest attempt carried, or none: what a 401 to it speaks of.
    std::shared_ptr<std::optional<QString>> carried = std::make_shared<std::optional<QString>>();
};

std::optional<ServerErrorCode> errorCode(const HTTPResult& answer)
{
    return ServerErrorCodes::fromResponseBody(answer.data);
}

bool isOwnSessionTermination(const HTTPResult& answer, const RequestOptions& options)
{
    return options.expectsOwnSessionTermination && errorCode(answer) == ServerErrorCode::sessionTerminated;
}

void observe(const RequestOptions& options, const AttemptResult& result)
{
    if (options.attemptObserver)
        options.attemptObserver(result);
}

QCoro::Task<HTTPResult> sendOnce(EnvPtr env, Pass pass, std::stop_token token)
{
    std::optional<QString> bearer = pass.snapshot;
    if (pass.source == TokenSource::current) {
        bearer = AuthSession::current().accessToken;
        // A request that carried a token never goes out without one: the session ended meanwhile.
        if (pass.snapshot && !bearer)
            throw AuthError::sessionExpired();
    }
    *pass.carried = bearer;
    URLRequest request = std::move(pass.request);
    if (bearer)
        request.setValue("Bearer " + bearer->toUtf8(), "Authorization");
    const DeviceCredentialCoordinator::CredentialRead read = co_await env->coordinator->ensureAndReadCredential(token);
    if (read.credential)
        request.setValue(read.credential->toUtf8(), "X-Device-Credential");
    HTTPResult answer;
    try {
        answer = co_await env->session->cappedData(std::move(request), apiResponseCap, token);
    } catch (...) {
        observe(pass.options, std::current_exception());
        throw;
    }
    observe(pass.options, answer);
    co_return answer;
}

// One pass of up to three attempts. Not a coroutine: the attempt is built outside any co_await.
QCoro::Task<HTTPResult> sendWithRetry(const EnvPtr& env, const Pass& pass, const std::stop_token& token)
{
    HTTPRetryOptions retry;
    retry.maxAttempts = 3;
    retry.clock = env->clock;
    retry.date = env->date;
    retry.random = env->random;
    retry.shouldRetry = retryUnlessNoNodes;
    return withHTTPRetry(
        std::move(retry), [env, pass, token] { return sendOnce(env, pass, token); }, token);
}

// A session other than the one the request carried (`carried`, its token or none) was set while it
// was out, such as a sign-in while an anonymous request was out: the request is the new session's.
bool sessionReplaced(const std::optional<QString>& carried)
{
    const std::optional<QString> current = AuthSession::current().accessToken;
    return current && current != carried;
}

// Ends the session with the reason the 401 names, then throws sessionExpired. A request ends only
// the session it carried: one that ended meanwhile keeps its reason.
[[noreturn]] void endSession(const HTTPResult& answer, const std::optional<QString>& carried)
{
    if (AuthSession::current().accessToken != carried)
        throw AuthError::sessionExpired();
    std::optional<SessionEndReason> reason;
    const auto code = errorCode(answer);
    if (code == ServerErrorCode::accountDeleted)
        reason = SessionEndReason::accountDeleted;
    else if (code == ServerErrorCode::sessionRevokedKeyRotated)
        reason = SessionEndReason::keyRotated;
    AuthSession::end(reason);
    throw AuthError::sessionExpired();
}

enum class Step { resend, reEnroll, end };

QCoro::Task<HTTPResult> request(EnvPtr env, URLRequest request, RequestOptions options, std::stop_token token)
{
    const std::optional<QString> snapshot = AuthSession::current().accessToken;
    Pass pass{std::move(request), std::move(options), snapshot, TokenSource::snapshot};

    const HTTPResult first = co_await sendWithRetry(env, pass, token);
    if (first.response.statusCode != 401) {
        env->coordinator->resetReEnrollBudget();
        co_return first;
    }
    if (isOwnSessionTermination(first, pass.options))
        co_return first;

    Step step = Step::resend;
    try {
        co_await env->reauth->reauthenticate(snapshot, token);
    } catch (const AuthError& e) {
        if (e.kind() == AuthError::Case::invalidKey)
            step = Step::end;
        else if (e.kind() == AuthError::Case::perimeterDenied)
            step = Step::reEnroll;
        else
            throw;
    }

    if (step == Step::end && !snapshot) {
        // A key the service refused in this launch counts as absent: there is no session to end.
        const bool refused = AuthSession::isStoredKeyRefused();
        std::optional<QString> stored;
        bool readFailed = false;
        if (!refused) {
            try {
                stored = co_await onKeychainWorker(env->keychain.getActivationKey, token);
            } catch (const CancellationError&) {
                throw;
            } catch (...) {
                readFailed = true;
            }
        }
        if (!sessionReplaced(snapshot)) {
            if (refused) {
                HalvoLog::notice(HalvoLog::auth(), QStringLiteral("auth: 401 on an anonymous request with the stored key refused "
                                                                  "in this launch — no session to end, AuthSession untouched"));
                throw AuthError::sessionExpired();
            }
            if (!readFailed && !stored) {
                HalvoLog::notice(HalvoLog::auth(), QStringLiteral("auth: 401 on an anonymous request with no stored key — no "
                                                                  "session to end, AuthSession untouched (T-AUTH-35)"));
                throw AuthError::invalidKey();
            }
        }
    }

    // The renewal and the re-enrolment happen at most once per request, and so does the resend
    // with a session set while the request was out.
    pass.source = TokenSource::current;
    HTTPResult inHand = first;
    std::optional<QString> inHandCarried = snapshot;
    bool reEnrolled = false;
    bool resentToReplacement = false;
    for (;;) {
        switch (step) {
        case Step::resend: {
            const HTTPResult again = co_await sendWithRetry(env, pass, token);
            if (again.response.statusCode != 401 || isOwnSessionTermination(again, pass.options))
                co_return again;
            inHand = again;
            inHandCarried = *pass.carried;
            const auto code = errorCode(again);
            step = !code || code == ServerErrorCode::perimeterDenied ? Step::reEnroll : Step::end;
            break;
        }
        case Step::reEnroll:
            if (reEnrolled) {
                step = Step::end;
                break;
            }
            reEnrolled = true;
            if (co_await env->coordinator->reEnrollAfterPerimeterDenial()) {
                const HTTPResult third = co_await sendWithRetry(env, pass, token);
                if (third.response.statusCode != 401 || isOwnSessionTermination(third, pass.options))
                    co_return third;
                inHand = third;
                inHandCarried = *pass.carried;
            } else if (isOwnSessionTermination(inHand, pass.options)) {
                co_return inHand;
            }
            step = Step::end;
            break;
        case Step::end:
            if (!resentToReplacement && sessionReplaced(inHandCarried)) {
                resentToReplacement = true;
                step = Step::resend;
                break;
            }
            endSession(inHand, inHandCarried);
        }
    }
}

} // namespace

AuthenticatedHTTPClient AuthenticatedHTTPClient::make(Environment environment)
{
    const auto env = std::make_shared<const Environment>(std::move(environment));
    AuthenticatedHTTPClient client;
    client.request = [env](URLRequest r, RequestOptions options, std::stop_token token) {
        return halvo::request(env, std::move(r), std::move(options), std::move(token));
    };
    return client;
}

AuthenticatedHTTPClient AuthenticatedHTTPClient::liveValue()
{
    static const AuthenticatedHTTPClient client = [] {
        const KeychainClient keychain = KeychainClient::liveValue();
        // The live sign-in is looked up at each renewal, so the one the process holds is honoured.
        KeyChange::SignIn login = [](QString key, AuthOptions options, std::stop_token token) {
            return AuthClient::liveValue().login(std::move(key), options, std::move(token));
        };
        auto reauth = std::make_shared<ReAuthCoordinator>(ReAuthCoordinator::Configuration{keychain, std::move(login)});
        return make(Environment{&PinnedSession::shared(), &DeviceCredentialCoordinator::shared(), keychain, std::move(reauth),
                                Clock::liveValue(), Date::liveValue(), Random::liveValue()});
    }();
    return client;
}

AuthenticatedHTTPClient AuthenticatedHTTPClient::placeholder()
{
    AuthenticatedHTTPClient client;
    client.request = unimplemented<QCoro::Task<HTTPResult>(URLRequest, RequestOptions, std::stop_token)>("AuthenticatedHTTPClient",
                                                                                                         "request");
    return client;
}

} // namespace halvo
