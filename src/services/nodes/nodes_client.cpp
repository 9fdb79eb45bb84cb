/*
 * Fetches the server list and answers from the cache, through three closures that make() builds
 * over one shared value. A fetch sends, checks the status, decodes and writes the cache as its
 * last step before returning, so a failed fetch leaves the earlier list in place. The other two
 * closures only read that value and never start a request.
 */
#include "services/nodes/nodes_client.h"

#include "models/auth_models.h"
#include "models/json_reading.h"
#include "services/networking/app_config.h"
#include "services/networking/url_error.h"
#include "services/nodes/nodes_cache_storage.h"
#include "shared/cancellation.h"
#include "shared/unimplemented.h"
#include "store/dependencies.h"

namespace halvo {

namespace {

QCoro::Task<NodesClient::List> fetchList(QUrl url, SignedInRequest http, Shared<NodesCache> cache, Date date, std::stop_token token)
{
    HTTPResult result;
    try {
        result = co_await http.send(URLRequest::api(url, "GET"), token);
    } catch (const CancellationError&) {
        // Cancellation and sign-in errors are rethrown ahead of the general handler, which would
        // otherwise reduce both to NodesError and hide from the caller why the fetch ended.
        throw;
    } catch (const AuthError&) {
        throw;
    } catch (const std::exception& error) {
        // A request cancelled by anything but the caller is a transport failure like any other.
        throw isUnreachableError(error) ? NodesError::unreachable() : NodesError::transport();
    }

    const int status = result.response.statusCode;
    // Tested before the range check, which would report 429 as an ordinary transport failure.
    if (status == 429)
        throw NodesError::rateLimited();
    if (status < 200 || status > 299)
        throw NodesError::transport();

    NodesListResponse response;
    try {
        response = NodesListResponse::decode(result.data);
    } catch (const DecodingError&) {
        throw NodesError::decode();
    }
    // The nodes are copied into the cache here and moved out in the return below, so the two steps
    // cannot be swapped. The time stored is this machine's clock after decoding, not one sent by
    // the service.
    cache.set(NodesCache{response.nodes, response.recommendedNodeId, SecondsDate(date.now())});
    co_return NodesClient::List{std::move(response.nodes), response.recommendedNodeId};
}

} // namespace

NodesClient NodesClient::make(QUrl baseURL, SignedInRequest http, Shared<NodesCache> cache, Date date)
{
    const QUrl url = appendingPath(baseURL, QStringLiteral("/api/v1/nodes"));
    return NodesClient{
        [url, http, cache, date](std::stop_token token) { return fetchList(url, http, cache, date, std::move(token)); },
        [cache]() -> std::optional<List> {
            const NodesCache& value = cache.get();
            // The fetch time, not the list's length, tells whether there is anything to return: a
            // fetched list without nodes still comes back as a List.
            if (!value.lastFetched)
                return std::nullopt;
            return List{value.nodes, value.recommendedNodeId};
        },
        [cache, date]() { return cache.get().age(date.now()); },
    };
}

NodesClient NodesClient::liveValue()
{
    // Built once, so callers get copies that work on the same cache entry.
    static const NodesClient client = make(AppConfig::apiBaseURL(), SignedInRequest::liveValue(),
                                           NodesCacheStorage::key(Dependencies::live()), Date::liveValue());
    return client;
}

NodesClient NodesClient::placeholder()
{
    return NodesClient{
        unimplemented<QCoro::Task<List>(std::stop_token)>("NodesClient", "fetch"),
        unimplemented<std::optional<List>()>("NodesClient", "cached"),
        unimplemented<std::optional<double>()>("NodesClient", "cacheAge"),
    };
}

} // namespace halvo
