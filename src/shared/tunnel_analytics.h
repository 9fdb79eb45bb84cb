#pragma once

#include "shared/analytics_document.h"
#include "shared/app_group.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace halvo::AppGroup {

// The tunnel service's half of the analytics exchange: where it keeps "analytics-tunnel.json"
// and how it folds the counts gathered since its last write into it.
struct TunnelAnalyticsDirectory {
    QString url;
    bool isPending = false;
    friend bool operator==(const TunnelAnalyticsDirectory&, const TunnelAnalyticsDirectory&) = default;
};

// The account folder the pointer names, else "pending" (created on the way). None without a
// container.
std::optional<TunnelAnalyticsDirectory> tunnelAnalyticsDirectory(const ContainerDir& container = std::nullopt);

struct TunnelAnalyticsFold {
    enum class Kind { written, deferred, resetDetected };
    Kind kind = Kind::deferred;
    std::optional<AnalyticsDocument> document; // with `written`: the document as it now stands
    friend bool operator==(const TunnelAnalyticsFold&, const TunnelAnalyticsFold&) = default;
};

struct TunnelDocumentReplacement {
    enum class Kind { written, vanished, failed };
    Kind kind = Kind::failed;
    std::optional<AnalyticsDocument> document;
};

TunnelAnalyticsFold foldTunnelAnalytics(const AnalyticsDocument& delta, bool documentExpected, const QString& folder, double now,
                                        const LedgerCalendar& calendar);

// The earlier form of the tunnel's totals, "protected-time-totals.json" at the container root.
struct ProtectedTimeTotals {
    std::int64_t sessions = 0;
    std::int64_t seconds = 0;

    QByteArray encode() const;
    // Both keys required, each a whole number.
    static std::optional<ProtectedTimeTotals> decode(const QByteArray& bytes);
    friend bool operator==(const ProtectedTimeTotals&, const ProtectedTimeTotals&) = default;
};

} // namespace halvo::AppGroup
