/*
 * Lists, renames and removes the account's devices over the authenticated HTTP client. Each call
 * builds its URL, passes through send(), which narrows the errors, and then maps the status to a
 * result or a DevicesError. Removal needs more care than the others, because it can end the
 * session that sends it, and a retry can find the device already gone. The three calls share one
 * immutable Environment and keep no state between calls.
 */
#include "services/auth/devices_client.h"

#include "models/auth_models.h"
#include "models/server_error_code.h"
#include "services/auth/auth_log.h"
#include "services/auth/auth_session.h"
#include "services/networking/app_config.h"
#include "services/networking/url_error.h"
#include "shared/unimplemented.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace halvo {

namespace {

using Environment = DevicesClient::Environment;
using EnvPtr = std::shared_ptr<const Environment>;

const QString devicesPath = QStringLiteral("/api/v1/accounts/me/devices");

// Parameters are taken by value because a coroutine may outlive its caller's arguments; the copied
// pointer keeps the environment alive across suspensions.
QCoro::Task<HTTPResult> send(EnvPtr env, URLRequest request, RequestOptions options, std::stop_token token)
{
    try {
        co_return co_await env->http.request(std::move(request), std::move(options), token);
    } catch (const AuthError&) {
        // AuthError keeps its type, so callers can tell a refused or ended session from a failed
        // device call.
        throw;
    } catch (...) {
        throw DevicesError::transport();
    }
}

bool isSuccess(const HTTPResult& answer)
{
    return answer.response.statusCode >= 200 && answer.response.statusCode <= 299;
}

QUrl requireDeviceURL(const QUrl& baseURL, const QString& id)
{
    const auto url = deviceURL(baseURL, id);
    if (!url)
        throw DevicesError::transport();
    return *url;
}

QCoro::Task<DevicesListResponse> fetch(EnvPtr env, std::stop_token token)
{
    const HTTPResult answer = co_await send(env, URLRequest::api(appendingPath(env->baseURL, devicesPath), "GET"), {}, token);
    if (!isSuccess(answer))
        throw DevicesError::transport();
    try {
        co_return DevicesListResponse::decode(answer.data);
    } catch (...) {
        // A successful answer that cannot be read gets its own error, apart from transport, which
        // here stands for a failed send or a non-2xx status.
        throw DevicesError::decode();
    }
}

QCoro::Task<void> rename(EnvPtr env, QString id, QString label, std::stop_token token)
{
    const QUrl url = requireDeviceURL(env->baseURL, id);
    // Building the body through QJsonDocument escapes quotes and control characters in the label.
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("label"), label}}).toJson(QJsonDocument::Compact);
    const HTTPResult answer = co_await send(env, URLRequest::api(url, "PATCH", body), {}, token);
    if (isSuccess(answer))
        co_return;
    // 422 is singled out so that the caller can blame the label; other failures say nothing about
    // it.
    if (answer.response.statusCode == 422)
        throw DevicesError::labelRejected();
    throw DevicesError::transport();
}

QCoro::Task<void> terminate(EnvPtr env, QString id, std::stop_token token)
{
    const QUrl url = requireDeviceURL(env->baseURL, id);
    // Read before sending and used for both the option and the answer, so a session change while
    // the request is out cannot make the two disagree. With no known device id, the target is
    // treated as another device.
    const std::optional<QString> ownDevice = AuthSession::current().deviceId;
    const bool ownSession = ownDevice && *ownDevice == id;
    // Whether an attempt went unanswered; the observer runs on the main thread.
    const auto unanswered = std::make_shared<bool>(false);
    RequestOptions options;
    // Makes the HTTP client return a 401 session_terminated as the answer instead of renewing or
    // ending the session over it.
    options.expectsOwnSessionTermination = ownSession;
    // The options are copied for each pass, and the shared pointer lets all copies of the observer
    // set the same flag.
    options.attemptObserver = [unanswered](const AttemptResult& result) {
        const auto* failure = std::get_if<std::exception_ptr>(&result);
        if (!failure)
            return;
        // Nothing may escape from here: the HTTP client calls the observer while handling the
        // attempt's error, and a new exception would replace it.
        try {
            std::rethrow_exception(*failure);
        } catch (const URLError& e) {
            // In these two cases the service may have acted on the request although no answer came
            // back.
            if (e.code == URLError::Code::timedOut || e.code == URLError::Code::networkConnectionLost)
                *unanswered = true;
        } catch (...) {
        }
    };
    const HTTPResult answer = co_await send(env, URLRequest::api(url, "DELETE"), std::move(options), token);
    const int status = answer.response.statusCode;
    if (isSuccess(answer))
        co_return;
    if (ownSession && status == 401 && ServerErrorCodes::fromResponseBody(answer.data) == ServerErrorCode::sessionTerminated) {
        HalvoLog::notice(
            HalvoLog::auth(),
            QStringLiteral("devices: terminate — 401 session_terminated on the own session, counted as terminated (T-SET-34)"));
        co_return;
    }
    // If the first attempt removes the device but times out, the retry gets 404, which counts as
    // success. A 404 with no such attempt before it is an error.
    if (status == 404 && *unanswered) {
        HalvoLog::notice(
            HalvoLog::auth(),
            QStringLiteral("devices: terminate — 404 after an attempt with no answer, counted as terminated (T-SET-34)"));
        co_return;
    }
    throw DevicesError::transport();
}

} // namespace

std::optional<QUrl> deviceURL(const QUrl& baseURL, const QString& id)
{
    // Percent-encoding leaves dots as they are, so these two ids would act as path segments, and
    // an empty id would address the whole list.
    if (id.isEmpty() || id == u"." || id == u"..")
        return std::nullopt;
    // Ids come from the service: a "/", "?", "#" or ".." must not retarget the request.
    QUrl url = baseURL;
    // The path is read in encoded form because it is set again in encoded form below. Trailing
    // slashes go, as devicesPath starts with one.
    QString prefix = baseURL.path(QUrl::FullyEncoded);
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    // The id "a/b" becomes the single segment "a%2Fb". StrictMode takes the escapes as already
    // encoded, so the percent sign is not encoded again.
    url.setPath(prefix + devicesPath + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(id)), QUrl::StrictMode);
    return url;
}

DevicesClient DevicesClient::make(Environment environment)
{
    // The three closures share this one environment, and so do copies of the client.
    const auto env = std::make_shared<const Environment>(std::move(environment));
    DevicesClient client;
    client.fetch = [env](std::stop_token token) { return halvo::fetch(env, std::move(token)); };
    client.rename = [env](QString id, QString label, std::stop_token token) {
        return halvo::rename(env, std::move(id), std::move(label), std::move(token));
    };
    client.terminate = [env](QString id, std::stop_token token) { return halvo::terminate(env, std::move(id), std::move(token)); };
    return client;
}

DevicesClient DevicesClient::liveValue()
{
    static const DevicesClient client = make(Environment{AppConfig::apiBaseURL(), AuthenticatedHTTPClient::liveValue()});
    return client;
}

DevicesClient DevicesClient::placeholder()
{
    DevicesClient client;
    client.fetch = unimplemented<QCoro::Task<DevicesListResponse>(std::stop_token)>("DevicesClient", "fetch");
    client.rename = unimplemented<QCoro::Task<void>(QString, QString, std::stop_token)>("DevicesClient", "rename");
    client.terminate = unimplemented<QCoro::Task<void>(QString, std::stop_token)>("DevicesClient", "terminate");
    return client;
}

} // namespace halvo
