#pragma once

// Stand-in for the analytics cards' feature: the fields Home reads and a reduce that changes
// nothing. The analytics feature replaces this file's type when it lands (HomeAnalyticsFeature
// then names it).

#include "services/metrics/analytics_snapshot.h"
#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"

#include <variant>

namespace halvo {

struct AnalyticsStandInFeature {
    static constexpr const char* refreshId = "analytics.refresh";

    struct State {
        AnalyticsSnapshot snapshot;
        bool hasLoaded = false;
        bool isPresentingSheet = false;
        bool isPresentingResetConfirm = false;
        friend bool operator==(const State&, const State&) = default;
        friend void dumpValue(Dumper& d, const State& s)
        {
            d.record(QStringLiteral("AnalyticsFeature::State"))
                .field(QStringLiteral("hasLoaded"), s.hasLoaded)
                .field(QStringLiteral("isPresentingSheet"), s.isPresentingSheet)
                .field(QStringLiteral("isPresentingResetConfirm"), s.isPresentingResetConfirm)
                .end();
        }
    };

    struct RefreshRequested {
        friend bool operator==(RefreshRequested, RefreshRequested) = default;
    };
    using Action = std::variant<RefreshRequested>;

    static Effect<Action> reduce(State&, const Action&, const Dependencies&) { return Effect<Action>::none(); }
};

// The analytics feature as Home runs it.
using HomeAnalyticsFeature = AnalyticsStandInFeature;

} // namespace halvo
