/*
 * Fetches the announcements through the pinned session and reports transport, status and decoding
 * failures as AnnouncementsError. The closure made by live() holds the environment; each call
 * builds the URL, sends the request under the retry helper, checks the final status and only then
 * decodes the body. The session is held as a plain pointer, so it must outlive the client's copies
 * and any fetch still running.
 */
#include "services/nodes/announcements_client.h"

#include "models/json_reading.h"
#include "services/networking/app_config.h"
#include "services/networking/http_retry.h"
#include "services/networking/pinned_session.h"
#include "services/networking/url_error.h"
#include "shared/unimplemented.h"

#include <QUrlQuery>

namespace halvo {

namespace {

QCoro::Task<AnnouncementsSnapshot> fetchAnnouncements(AnnouncementsClient::Environment env, std::optional<QString> appVersion,
                                                      std::stop_token token)
{
    const URLRequest request = URLRequest::api(AnnouncementsClient::requestURL(env.baseURL, appVersion), "GET");
    HTTPResult result;
    try {
        HTTPRetryOptions options;
        options.maxAttempts = 3;
        options.clock = env.clock;
        options.date = env.date;
        options.random = env.random;
        // The attempt below copies this pointer, the request and the token, so each retry sends
        // the same request and sees the same stop.
        PinnedSession* session = env.session;
        // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries twice.
        HTTPAttempt attempt = [session, request, token]() { return session->cappedData(request, apiResponseCap, token); };
        auto retried = withHTTPRetry(std::move(options), std::move(attempt), token);
        result = co_await std::move(retried);
    } catch (const AnnouncementsError&) {
        // Without this clause the handlers below would turn the error into transport.
        throw;
    } catch (const std::exception& e) {
        // Cancellation too: the caller only ever cancels a fetch that a newer one replaces.
        throw isUnreachableError(e) ? AnnouncementsError::unreachable() : AnnouncementsError::transport();
    } catch (...) {
        throw AnnouncementsError::transport();
    }
    // Applies to the response the retry helper settled on; any status outside 200 to 299, a 304 or
    // 404 for instance, becomes transport and its body is not decoded.
    if (result.response.statusCode < 200 || result.response.statusCode > 299)
        throw AnnouncementsError::transport();
    AnnouncementsSnapshot snapshot;
    try {
        snapshot.announcements = AnnouncementsListResponse::decode(result.data).announcements;
    } catch (const DecodingError&) {
        throw AnnouncementsError::decode();
    }
    // The header's mere presence is not enough: absent or empty, the snapshot does not count as a
    // fallback; any non-empty value marks it as one.
    const auto fallback = result.response.value("x-halvo-announcements");
    snapshot.isEdgeFallback = fallback && !fallback->isEmpty();
    co_return snapshot;
}

} // namespace

QUrl AnnouncementsClient::requestURL(const QUrl& baseURL, const std::optional<QString>& appVersion)
{
    QUrl url = appendingPath(baseURL, QStringLiteral("/api/v1/announcements"));
    // Without a version the URL has no query at all; "1.2" gives "?app_version=1.2".
    if (appVersion) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("app_version"), *appVersion);
        url.setQuery(query);
    }
    return url;
}

AnnouncementsClient AnnouncementsClient::live(Environment environment)
{
    // The environment is copied into the closure and again into the coroutine's parameters, so a
    // running fetch does not depend on the client that started it.
    return AnnouncementsClient{[environment](std::optional<QString> appVersion, std::stop_token token) {
        return fetchAnnouncements(environment, std::move(appVersion), std::move(token));
    }};
}

AnnouncementsClient AnnouncementsClient::liveValue()
{
    return live(
        Environment{AppConfig::apiBaseURL(), &PinnedSession::shared(), Clock::liveValue(), Date::liveValue(), Random::liveValue()});
}

AnnouncementsClient AnnouncementsClient::placeholder()
{
    return AnnouncementsClient{
        unimplemented<QCoro::Task<AnnouncementsSnapshot>(std::optional<QString>, std::stop_token)>("AnnouncementsClient", "fetch")};
}

} // namespace halvo
