#pragma once

#include "models/node.h"
#include "models/nodes_cache.h"
#include "services/nodes/signed_in_request.h"
#include "store/clock.h"
#include "store/shared_value.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QUrl>

#include <functional>
#include <optional>
#include <stop_token>

namespace halvo {

// The service's server list: fetched for the signed-in user, kept in the node cache
// ("nodes.json") and answered from it without the network. Writes no log.
struct NodesClient {
    struct List {
        QList<Node> nodes;
        std::optional<qint64> recommendedNodeId;
        friend bool operator==(const List&, const List&) = default;
    };

    // The age up to which the cached list is used without a fetch, in seconds (inclusive).
    static constexpr double freshCacheAge = 300;

    // Requests the list and replaces the cache with it. Throws NodesError, an AuthError unchanged,
    // or CancellationError when `token` is stopped.
    std::function<QCoro::Task<List>(std::stop_token token)> fetch;
    // The cached list; none until a fetch succeeded.
    std::function<std::optional<List>()> cached;
    // Seconds since the cached list was fetched (negative after the clock was set back); none
    // until a fetch succeeded.
    std::function<std::optional<double>()> cacheAge;

    // Whether the cached list is recent enough to skip a fetch; a negative age is stale.
    bool isCacheFresh() const { return NodesCache::isFresh(cacheAge(), freshCacheAge); }

    static NodesClient make(QUrl baseURL, SignedInRequest http, Shared<NodesCache> cache, Date date);
    static NodesClient liveValue();
    static NodesClient placeholder();
};

} // namespace halvo
