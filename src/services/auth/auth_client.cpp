/*
 * Sends the sign-up and sign-in requests and turns their answers into results or AuthErrors. Both
 * flows have the coordinator ensure a device credential, read it back, and send it as
 * X-Device-Credential when it is usable. A 401 with the perimeter-denied code leads to at most one
 * re-enrolment and one resend, and to none when the caller is reauthenticating. A 429 stores the
 * end of a cooldown in the user defaults; the code here writes that value but does not consult it
 * before sending. The closures of one client share a single const Environment.
 */
#include "services/auth/auth_client.h"

#include "models/auth_models.h"
#include "models/json_reading.h"
#include "models/keychain_error.h"
#include "models/server_error_code.h"
#include "services/auth/auth_session.h"
#include "services/auth/device_credential_coordinator.h"
#include "services/networking/app_config.h"
#include "services/networking/http_retry.h"
#include "services/networking/pinned_session.h"
#include "services/networking/url_error.h"
#include "shared/build_settings.h"
#include "shared/cancellation.h"
#include "services/auth/auth_log.h"
#include "shared/unimplemented.h"
#include "store/worker.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace halvo {

namespace {

using Environment = AuthClient::Environment;
using namespace std::chrono_literals;

const QLoggingCategory& log()
{
    return HalvoLog::auth();
}

// The request of sign-in and sign-up: a JSON POST with a 15-second time-out.
URLRequest makeAuthRequest(const QString& path, const QByteArray& body, const QUrl& baseURL)
{
    URLRequest request;
    request.url = appendingPath(baseURL, path);
    request.httpMethod = "POST";
    request.timeoutInterval = 15s;
    request.httpBody = body;
    request.setValue("application/json", "Content-Type");
    return request;
}

// Callers compare the optional with one particular code, so a body that yields none fails the
// comparison and takes the general branch of its status.
std::optional<ServerErrorCode> errorCode(const HTTPResult& answer)
{
    return ServerErrorCodes::fromResponseBody(answer.data);
}

// The end of the line for a status no branch handles. The URLError is already wrapped in an
// AuthError, so rethrowAsAuthError passes it on without a URL-error log line.
[[noreturn]] void throwBadServerResponse()
{
    throw AuthError::transport(std::make_exception_ptr(URLError(URLError::Code::badServerResponse)));
}

// The cooldown a 429 starts: Retry-After, or 60 seconds.
[[noreturn]] void beginCooldownAndThrow(const Environment& env, const HTTPResult& answer)
{
    // One reading of the time serves both the delay and the end computed from it, so the two
    // cannot drift apart.
    const QDateTime now = env.date.now();
    const auto delay = retryAfterDelay(answer.response, now);
    // A delay of 90 seconds read at 12:00:00 stores 12:01:30 as the end; without a delay the 60000
    // ms give 12:01:00.
    const qint64 ms = delay ? std::chrono::duration_cast<std::chrono::milliseconds>(*delay).count() : 60000;
    AuthCooldown::begin(now.addMSecs(ms), env.defaults);
    throw AuthError::rateLimited();
}

// How a cancellation is logged. Sign-in uses loggedAtDebug; sign-up picks loggedAsError when a
// send was cancelled and notLogged otherwise. notLogged silences a CancellationError only: a
// URLError with the cancelled code is still logged as an error.
enum class Cancelled { loggedAtDebug, loggedAsError, notLogged };

// Inside a catch: an AuthError passes unchanged, every other failure becomes `transport`; URL errors
// (a cancelled load counting as -999) and decoding errors are logged first.
[[noreturn]] void rethrowAsAuthError(const QString& operation, Cancelled cancelled)
{
    // Taken before the inner try, so that the original exception is what travels inside the
    // transport error.
    const std::exception_ptr failure = std::current_exception();
    const auto urlLine = [&](int number) { return QStringLiteral("auth: %1 — URLError %2").arg(operation).arg(number); };
    const auto logCancelled = [&] {
        const int number = int(URLError::Code::cancelled);
        if (cancelled == Cancelled::loggedAtDebug)
            HalvoLog::debug(log(), urlLine(number));
        else if (cancelled == Cancelled::loggedAsError)
            HalvoLog::error(log(), urlLine(number));
    };
    // Rethrows the caller's exception to sort it by type. With no exception being handled, a bare
    // throw ends the process through std::terminate, so this must run inside a catch block.
    try {
        throw;
    } catch (const AuthError&) {
        // Leaves the function here, which keeps an AuthError from being wrapped a second time.
        throw;
    } catch (const URLError& e) {
        if (e.code == URLError::Code::cancelled && cancelled == Cancelled::loggedAtDebug)
            HalvoLog::debug(log(), urlLine(e.number()));
        else
            HalvoLog::error(log(), urlLine(e.number()));
    } catch (const CancellationError&) {
        logCancelled();
    } catch (const DecodingError&) {
        HalvoLog::error(log(), QStringLiteral("auth: %1 — decode error").arg(operation));
    } catch (...) {
    }
    // Reached by every failure that is not an AuthError, including the types the catch-all above
    // let through without a log line.
    throw AuthError::transport(failure);
}

// Rethrows the stored exception to recover its type, since only a KeychainError has a status to
// fill into the line. The pointer must hold an exception: rethrowing a null one is undefined.
QString statusOf(const std::exception_ptr& failure, const QString& lineWithStatus, const QString& lineWithout)
{
    try {
        std::rethrow_exception(failure);
    } catch (const KeychainError& e) {
        return lineWithStatus.arg(e.status());
    } catch (...) {
        return lineWithout;
    }
}

// Takes a failed deletion as a matter for the log only: the exception stops here, so a sign-in
// goes on even when the marker could not be removed.
QCoro::Task<void> clearAnonymousMarker(std::shared_ptr<const Environment> env)
{
    try {
        co_await onKeychainWorker(env->keychain.deleteDeviceCredentialAnonymous);
    } catch (...) {
        HalvoLog::error(log(),
                        statusOf(std::current_exception(),
                                 QStringLiteral("auth: login — device_credential marker delete failed, OSStatus=%1"),
                                 QStringLiteral("auth: login — device_credential marker delete failed, OSStatus unavailable")));
    }
}

// The answer together with whether its request had the credential header: login re-enrols only
// after a denial of a request that carried one.
struct LoginSend {
    HTTPResult answer;
    bool carriedCredential = false;
};

// Reads the credential, builds the request and sends it once.
QCoro::Task<LoginSend> sendLogin(std::shared_ptr<const Environment> env, QString key, AuthOptions options, std::stop_token token)
{
    const DeviceCredentialCoordinator::CredentialRead read = co_await env->coordinator->readCredential();
    if (read.failure)
        HalvoLog::error(log(), statusOf(read.failure, QStringLiteral("auth: login — device_credential read failed, OSStatus=%1"),
                                        QStringLiteral("auth: login — device_credential read failed, OSStatus unavailable")));
    // The body carries what was read, an empty text included; only a usable credential is a header.
    const std::optional<QString> bodyCredential = read.credential ? read.credential : read.stored;
    QJsonObject body{{QStringLiteral("activation_key"), key}, {QStringLiteral("platform"), env->platform}};
    if (bodyCredential)
        body.insert(QStringLiteral("device_credential"), *bodyCredential);
    URLRequest request = makeAuthRequest(QStringLiteral("/api/v1/auth/login"), QJsonDocument(body).toJson(QJsonDocument::Compact),
                                         env->baseURL);
    // With a usable credential, header and body carry the same text. When read.credential is none
    // but read.stored holds "abc", the body carries "abc" and no header is set; when both are
    // none, the body has no device_credential field.
    if (read.credential) {
        request.setValue(read.credential->toUtf8(), "X-Device-Credential");
        co_await clearAnonymousMarker(env);
    }
    LoginSend sent;
    sent.carriedCredential = read.credential.has_value();
    // Placed after the coordinator and keychain waits and next to the send, so that what the hook
    // checks cannot change during one of those waits. A throw passes through login's catch, so
    // anything but an AuthError reaches the caller as transport.
    if (options.beforeSend)
        options.beforeSend();
    sent.answer = co_await env->session->cappedData(std::move(request), apiResponseCap, token);
    HalvoLog::info(log(), QStringLiteral("auth: login — HTTP %1").arg(sent.answer.response.statusCode));
    co_return sent;
}

// The credential is kept apart from the result because it goes to the coordinator, not to the
// caller of login.
struct LoginResponse {
    LoginResult result;
    std::optional<QString> credential;
};

LoginResponse decodeLoginResponse(const QByteArray& bytes)
{
    const QJsonObject object = Json::parseObject(bytes);
    LoginResponse r;
    r.result.accessToken = Json::requireString(object, QLatin1StringView("access_token"));
    r.result.accountId = Json::requireString(object, QLatin1StringView("account_id"));
    // Checked by hand because toObject() on another type gives an empty object, and the error
    // would then name a missing id instead of the device.
    const QJsonValue device = object.value(QLatin1StringView("device"));
    if (!device.isObject())
        throw DecodingError(QStringLiteral("device is missing or not an object"));
    r.result.deviceId = Json::requireString(device.toObject(), QLatin1StringView("id"));
    r.result.deviceStatus = Json::requireString(device.toObject(), QLatin1StringView("status"));
    // The field may be absent, but one that is present has to read as a string, or the whole
    // answer fails to decode.
    if (!Json::isAbsent(object, QLatin1StringView("device_credential")))
        r.credential = Json::requireString(object, QLatin1StringView("device_credential"));
    return r;
}

QCoro::Task<LoginResult> mapLoginAnswer(std::shared_ptr<const Environment> env, HTTPResult answer)
{
    const int status = answer.response.statusCode;
    if (status == 200 || status == 201) {
        const LoginResponse decoded = decodeLoginResponse(answer.data);
        // An empty credential is none: it never replaces a stored one.
        if (decoded.credential && !decoded.credential->isEmpty()) {
            // Awaited before the result is returned, so an exception from it fails the sign-in
            // although the service accepted it. The marker is cleared only once the adoption has
            // succeeded.
            co_await env->coordinator->adoptCredential(*decoded.credential);
            co_await clearAnonymousMarker(env);
        }
        co_return decoded.result;
    }
    // A perimeter denial gets here when login did not re-enrol or when the resend was denied too.
    // Any other 401, one without a readable code included, counts as a wrong key.
    if (status == 401) {
        if (errorCode(answer) == ServerErrorCode::perimeterDenied)
            throw AuthError::perimeterDenied();
        throw AuthError::invalidKey();
    }
    // A 403 with another code matches no branch and ends as a bad server response.
    if (status == 403 && errorCode(answer) == ServerErrorCode::accountSuspended)
        throw AuthError::accountSuspended();
    if (status == 429)
        beginCooldownAndThrow(*env, answer);
    throwBadServerResponse();
}

QCoro::Task<LoginResult> login(std::shared_ptr<const Environment> env, QString key, AuthOptions options, std::stop_token token)
{
    HalvoLog::info(log(), QStringLiteral("auth: POST /api/v1/auth/login"));
    co_await env->coordinator->ensureCredential();
    try {
        LoginSend sent = co_await sendLogin(env, key, options, token);
        // The conditions run from the answer to the caller's options, and the re-enrolment starts
        // only when all hold. Example: a denied request with a header re-enrols and is resent; if
        // the second answer is again 401, mapLoginAnswer throws perimeterDenied and nothing is
        // sent a third time.
        if (sent.answer.response.statusCode == 401 && errorCode(sent.answer) == ServerErrorCode::perimeterDenied
            && sent.carriedCredential && !options.isReauthenticating) {
            if (co_await env->coordinator->reEnrollAfterPerimeterDenial()) {
                HalvoLog::notice(
                    log(),
                    QStringLiteral("auth: login — re-enrolled the device credential after perimeter_denied, resending once"));
                // Going through sendLogin again matters: it reads the credential afresh and so
                // picks up the newly enrolled one. It also runs beforeSend a second time.
                sent = co_await sendLogin(env, key, options, token);
            }
        }
        co_return co_await mapLoginAnswer(env, std::move(sent.answer));
    } catch (...) {
        rethrowAsAuthError(QStringLiteral("login"), Cancelled::loggedAtDebug);
    }
}

// The request ready to send, and whether it has the credential header, which signup needs to
// decide if re-enrolling can help.
struct Attached {
    URLRequest request;
    bool carriesCredential = false;
};

// Works on its own copy of the request, so signup's base stays without a header and can be passed
// in again after a re-enrolment.
QCoro::Task<Attached> attachDeviceCredential(std::shared_ptr<const Environment> env, URLRequest base)
{
    co_await env->coordinator->ensureCredential();
    const DeviceCredentialCoordinator::CredentialRead read = co_await env->coordinator->readCredential();
    if (!read.credential)
        co_return Attached{std::move(base), false};
    base.setValue(read.credential->toUtf8(), "X-Device-Credential");
    co_return Attached{std::move(base), true};
}

// Raises the flag only for a CancellationError thrown by the send itself, not by a wait between
// attempts. The pointer leads into signup's frame, which stays alive while it awaits this task.
QCoro::Task<HTTPResult> sendSignupOnce(std::shared_ptr<const Environment> env, URLRequest request, std::stop_token token,
                                       bool* sendCancelled)
{
    try {
        co_return co_await env->session->cappedData(std::move(request), apiResponseCap, token);
    } catch (const CancellationError&) {
        *sendCancelled = true;
        throw;
    }
}

// Up to three attempts. Not a coroutine: the attempt is built outside any co_await expression.
QCoro::Task<HTTPResult> sendSignup(const std::shared_ptr<const Environment>& env, const URLRequest& request,
                                   const std::stop_token& token, bool* sendCancelled)
{
    HTTPRetryOptions retry;
    retry.clock = env->clock;
    retry.date = env->date;
    retry.random = env->random;
    // The lambda holds copies of env, request and token, since the returned task can run on after
    // this function and its reference parameters are gone. Each attempt sends a fresh copy of the
    // request.
    return withHTTPRetry(
        std::move(retry), [env, request, token, sendCancelled] { return sendSignupOnce(env, request, token, sendCancelled); },
        token);
}

SignupResult decodeSignupResponse(const QByteArray& bytes)
{
    const QJsonObject object = Json::parseObject(bytes);
    return SignupResult{Json::requireString(object, QLatin1StringView("account_id")),
                        Json::requireString(object, QLatin1StringView("activation_key"))};
}

QCoro::Task<SignupResult> signup(std::shared_ptr<const Environment> env, QString idempotencyKey, AuthOptions options,
                                 std::stop_token token)
{
    HalvoLog::info(log(), QStringLiteral("auth: POST /api/v1/accounts"));
    // Whether the cancellation came from a send (logged as the URL error) or from a wait (not).
    bool sendCancelled = false;
    try {
        URLRequest base = makeAuthRequest(QStringLiteral("/api/v1/accounts"), QByteArray("{}"), env->baseURL);
        // Set on the base request, so every retry and resend carries the same key and the service
        // can recognise them as one sign-up.
        base.setValue(idempotencyKey.toUtf8(), "Idempotency-Key");
        Attached attached = co_await attachDeviceCredential(env, base);
        // These two flags bound the loop. Each path that continues needs its flag unset and then
        // sets it, so sendSignup is called at most three times: the first time, once after a
        // re-enrolment and once after a 409.
        bool reEnrolled = false;
        bool conflictRetried = false;
        for (;;) {
            const HTTPResult answer = co_await sendSignup(env, attached.request, token, &sendCancelled);
            const int status = answer.response.statusCode;
            HalvoLog::info(log(), QStringLiteral("auth: signup — HTTP %1").arg(status));
            if (status == 200 || status == 201)
                co_return decodeSignupResponse(answer.data);
            if (status == 401) {
                if (errorCode(answer) != ServerErrorCode::perimeterDenied)
                    throw AuthError::invalidKey();
                // The re-enrolment comes last in the condition because it has effects: it must not
                // start when a cheaper test already rules it out. If it reports false, the denial
                // goes to the caller.
                if (!reEnrolled && attached.carriesCredential && !options.isReauthenticating
                    && co_await env->coordinator->reEnrollAfterPerimeterDenial()) {
                    HalvoLog::notice(
                        log(),
                        QStringLiteral("auth: signup — re-enrolled the device credential after perimeter_denied, resending once"));
                    attached = co_await attachDeviceCredential(env, base);
                    reEnrolled = true;
                    continue;
                }
                throw AuthError::perimeterDenied();
            }
            // Waits only when the answer yields a delay; a 409 without one, or a second 409, ends
            // as a bad server response.
            if (status == 409 && !conflictRetried) {
                if (const auto delay = retryAfterDelay(answer.response, env->date.now())) {
                    HalvoLog::info(log(), QStringLiteral("auth: signup — 409 held by a concurrent request, retrying the same key"));
                    // The wait is capped at five seconds: a delay of 2 s waits 2 s, one of 30 s
                    // waits 5 s. A cancellation during it leaves sendCancelled false and so goes
                    // unlogged.
                    co_await env->clock.sleep(std::min<Clock::Duration>(5s, *delay), token);
                    conflictRetried = true;
                    continue;
                }
            }
            if (status == 429)
                beginCooldownAndThrow(*env, answer);
            throwBadServerResponse();
        }
    } catch (...) {
        rethrowAsAuthError(QStringLiteral("signup"), sendCancelled ? Cancelled::loggedAsError : Cancelled::notLogged);
    }
}

} // namespace

// Each call hands its coroutine a share of env, so an operation under way survives the destruction
// of the client. The session and coordinator are plain pointers and have to outlive every task.
AuthClient AuthClient::make(Environment environment)
{
    const auto env = std::make_shared<const Environment>(std::move(environment));
    AuthClient client;
    // The halvo:: prefix is needed here: inside a member function, plain signup or login would
    // name the client's own field.
    client.signup = [env](QString key, AuthOptions options, std::stop_token token) {
        return halvo::signup(env, std::move(key), options, std::move(token));
    };
    client.login = [env](QString key, AuthOptions options, std::stop_token token) {
        return halvo::login(env, std::move(key), options, std::move(token));
    };
    return client;
}

AuthClient AuthClient::live(const QString& platform)
{
    // Filled by position, so the order must follow the fields of Environment.
    return make(Environment{AppConfig::apiBaseURL(), &PinnedSession::shared(), &DeviceCredentialCoordinator::shared(),
                            KeychainClient::liveValue(), Clock::liveValue(), Date::liveValue(), Random::liveValue(),
                            UserDefaults::standard(), platform});
}

AuthClient AuthClient::liveValue()
{
    // Built on the first call; later calls return copies whose closures share the same
    // Environment.
    static const AuthClient client = live(BuildSettings::live().platformName);
    return client;
}

AuthClient AuthClient::placeholder()
{
    AuthClient client;
    client.signup = unimplemented<QCoro::Task<SignupResult>(QString, AuthOptions, std::stop_token)>("AuthClient", "signup");
    client.login = unimplemented<QCoro::Task<LoginResult>(QString, AuthOptions, std::stop_token)>("AuthClient", "login");
    return client;
}

} // namespace halvo
