/*
 * Asks the service for the current location through the signed-in sender and logs a notice for the
 * outcome. The closure made by make() holds the finished URL and the sender; each call sends,
 * checks the status and decodes, turning failures into GeoError while a cancellation passes
 * through as it is.
 */
#include "services/nodes/geo_client.h"

#include "models/json_reading.h"
#include "services/networking/app_config.h"
#include "services/networking/url_error.h"
#include "shared/cancellation.h"
#include "shared/halvo_log.h"
#include "shared/unimplemented.h"

namespace halvo {

const QLoggingCategory& HalvoLog::geo()
{
    return category("geo");
}

namespace {

// The parameters are taken by value because they live in the coroutine's frame, where they stay
// valid after the calling closure is gone.
QCoro::Task<GeoLocation> fetchLocation(QUrl url, SignedInRequest http, std::stop_token token)
{
    HTTPResult result;
    try {
        result = co_await http.send(URLRequest::api(url, "GET"), token);
    } catch (const CancellationError&) {
        // The caller's own stop passes through (it asked for nothing to happen); the line is logged
        // as for any other cancelled request.
        HalvoLog::notice(HalvoLog::geo(), QStringLiteral("geo: fetch failed — transport"));
        // This handler has to stand before the general one, which would otherwise turn the
        // cancellation into a GeoError.
        throw;
    } catch (const std::exception& error) {
        // Errors that are not URL errors give false here and so end up as transport.
        const bool unreachable = isUnreachableError(error);
        HalvoLog::notice(HalvoLog::geo(), QStringLiteral("geo: fetch failed — %1")
                                              .arg(unreachable ? QStringLiteral("unreachable") : QStringLiteral("transport")));
        throw unreachable ? GeoError::unreachable() : GeoError::transport();
    }

    const int status = result.response.statusCode;
    if (status < 200 || status > 299) {
        HalvoLog::notice(HalvoLog::geo(), QStringLiteral("geo: fetch failed — transport, HTTP %1").arg(status));
        throw GeoError::transport();
    }
    try {
        GeoLocation location = GeoLocation::decode(result.data);
        // Logged only after decoding succeeded, so a 200 with an unreadable body writes the decode
        // line below and not a success line as well.
        HalvoLog::notice(HalvoLog::geo(), QStringLiteral("geo: fetch — HTTP %1").arg(status));
        co_return location;
    } catch (const DecodingError&) {
        HalvoLog::notice(HalvoLog::geo(), QStringLiteral("geo: fetch failed — decode, HTTP %1").arg(status));
        throw GeoError::decode();
    }
}

} // namespace

GeoClient GeoClient::make(QUrl baseURL, SignedInRequest http)
{
    const QUrl url = appendingPath(baseURL, QStringLiteral("/api/v1/geo"));
    return GeoClient{[url, http](std::stop_token token) { return fetchLocation(url, http, std::move(token)); }};
}

GeoClient GeoClient::liveValue()
{
    // Built on the first call; later calls return copies with the same base URL, which is not read
    // again.
    static const GeoClient client = make(AppConfig::apiBaseURL(), SignedInRequest::liveValue());
    return client;
}

GeoClient GeoClient::placeholder()
{
    return GeoClient{unimplemented<QCoro::Task<GeoLocation>(std::stop_token)>("GeoClient", "fetch")};
}

} // namespace halvo
