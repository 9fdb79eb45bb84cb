#pragma once

#include "models/node.h"
#include "shared/seconds_date.h"

#include <QDateTime>
#include <QList>

#include <optional>

namespace halvo {

// The node list kept on disk between launches, the content of "nodes.json". Strict: one bad node
// fails the whole document.
struct NodesCache {
    QList<Node> nodes;
    std::optional<qint64> recommendedNodeId;
    // Absent: the list was never fetched.
    std::optional<SecondsDate> lastFetched;

    static constexpr const char* fileName = "nodes.json";
    // "<Caches>/<bundle identifier>/nodes.json".
    static QString fileURL(const QString& cachesDirectory);

    // Throws DecodingError.
    static NodesCache decode(const QByteArray& document);
    // Compact; "recommendedNodeId" and "lastFetched" are left out when absent; "lastFetched" counts
    // seconds since 2001-01-01 00:00:00 UTC.
    QByteArray encode() const;

    // Seconds from `lastFetched` to `now`; negative when the clock was set back behind it.
    std::optional<double> age(const QDateTime& now) const;

    // Whether a cached list of this age may be used without fetching again: only a known,
    // non-negative age up to `maximumAge` seconds. A negative age (a fetch time in the future)
    // would otherwise keep the list fresh for ever.
    static bool isFresh(std::optional<double> ageSeconds, double maximumAge);

    friend bool operator==(const NodesCache&, const NodesCache&) = default;
};

} // namespace halvo
