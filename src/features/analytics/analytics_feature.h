#pragma once

#include "services/metrics/analytics_snapshot.h"
#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"

#include <variant>

namespace halvo {

// The analytics figures of the home screen: the latest usage snapshot, the information sheet and
// the confirmation before the usage record is erased. Reads and erases only through the
// connection-metrics client.
struct AnalyticsFeature {
    static constexpr const char* refreshID = "analytics.refresh";

    struct State {
        AnalyticsSnapshot snapshot = AnalyticsSnapshot::empty();
        bool hasLoaded = false;
        bool isPresentingSheet = false;
        bool isPresentingResetConfirm = false;

        // A record exists once counting has a start later than the distant past.
        bool isRecordPresent() const;
        bool operator==(const State&) const = default;
        friend void dumpValue(Dumper& d, const State& s);
    };

    struct SnapshotLoaded {
        AnalyticsSnapshot snapshot;
        bool operator==(const SnapshotLoaded&) const = default;
        friend void dumpValue(Dumper& d, const SnapshotLoaded& a);
    };
    struct RefreshRequested {
        bool operator==(const RefreshRequested&) const = default;
    };
    struct InfoTapped {
        bool operator==(const InfoTapped&) const = default;
    };
    struct SheetDismissed {
        bool operator==(const SheetDismissed&) const = default;
    };
    struct ResetTapped {
        bool operator==(const ResetTapped&) const = default;
    };
    struct ResetConfirmed {
        bool operator==(const ResetConfirmed&) const = default;
    };
    struct ResetConfirmDismissed {
        bool operator==(const ResetConfirmDismissed&) const = default;
    };
    using Action = std::variant<SnapshotLoaded, RefreshRequested, InfoTapped, SheetDismissed, ResetTapped, ResetConfirmed,
                                ResetConfirmDismissed>;

    static Effect<Action> reduce(State& state, const Action& action, const Dependencies& deps);
};

} // namespace halvo
