#pragma once

#include "models/node.h"
#include "store/clock.h"
#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"

#include <QList>
#include <QString>

#include <exception>
#include <map>
#include <optional>
#include <variant>

namespace halvo {

// How far loading the node list has come.
struct NodesLoadState {
    struct Idle {
        friend bool operator==(Idle, Idle) = default;
    };
    struct Loading {
        friend bool operator==(Loading, Loading) = default;
    };
    struct Loaded {
        friend bool operator==(Loaded, Loaded) = default;
    };
    // The list failed to load and there is none to show; the localised message.
    struct Error {
        QString message;
        friend bool operator==(const Error&, const Error&) = default;
    };
    std::variant<Idle, Loading, Loaded, Error> value;

    static NodesLoadState idle() { return {Idle{}}; }
    static NodesLoadState loading() { return {Loading{}}; }
    static NodesLoadState loaded() { return {Loaded{}}; }
    static NodesLoadState error(QString message) { return {Error{std::move(message)}}; }

    friend bool operator==(const NodesLoadState&, const NodesLoadState&) = default;
    friend void dumpValue(Dumper& d, const NodesLoadState& s)
    {
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, Error>)
                    d.record(QStringLiteral("error")).field(QStringLiteral("message"), v.message).end();
                else if constexpr (std::is_same_v<V, Idle>)
                    d.raw(QStringLiteral("idle"));
                else if constexpr (std::is_same_v<V, Loading>)
                    d.raw(QStringLiteral("loading"));
                else
                    d.raw(QStringLiteral("loaded"));
            },
            s.value);
    }
};

inline void dumpValue(Dumper& d, const Node& n)
{
    d.record(QStringLiteral("Node"))
        .field(QStringLiteral("id"), n.id)
        .field(QStringLiteral("country"), n.country)
        .field(QStringLiteral("ip"), n.ip)
        .end();
}
inline void dumpValue(Dumper& d, const SelectedNode& s)
{
    if (const Node* n = s.node())
        d.record(QStringLiteral("node")).field(QStringLiteral("id"), n->id).end();
    else
        d.raw(QStringLiteral("autoSelect"));
}

// The server picker: the node list (the cache first, the service when the cache is missing or
// stale), a paced latency loop while the panel is visible and the VPN is off, and the user's choice.
// A child of the home feature, which mirrors the VPN state into it and persists the choice.
struct ServerSelectorFeature {
    static constexpr const char* fetchId = "serverSelector.fetch";
    static constexpr const char* measureLatenciesId = "serverSelector.measureLatencies";
    static constexpr int maxConcurrentMeasurements = 6;
    static constexpr Clock::Duration lowPowerPause = std::chrono::seconds(60);
    static constexpr Clock::Duration sheetOpenPause = std::chrono::seconds(3);
    static constexpr Clock::Duration pause = std::chrono::seconds(20);

    struct State {
        bool isSheetPresented = false;
        SelectedNode selectedNode;
        QList<Node> nodes;
        std::optional<qint64> recommendedNodeId;
        std::optional<qint64> connectedNodeId;
        NodesLoadState loadState;
        std::map<qint64, Clock::Duration> latencies;
        bool vpnActive = false;
        bool isMeasuringLatencies = false;
        // True from the start: a measurement asked for before the first visibility report runs.
        bool isWindowVisible = true;

        friend bool operator==(const State&, const State&) = default;
        friend void dumpValue(Dumper& d, const State& s)
        {
            d.record(QStringLiteral("ServerSelectorFeature::State"))
                .field(QStringLiteral("isSheetPresented"), s.isSheetPresented)
                .field(QStringLiteral("selectedNode"), s.selectedNode)
                .field(QStringLiteral("nodes"), s.nodes)
                .field(QStringLiteral("recommendedNodeId"), s.recommendedNodeId)
                .field(QStringLiteral("connectedNodeId"), s.connectedNodeId)
                .field(QStringLiteral("loadState"), s.loadState)
                .field(QStringLiteral("latencies"), s.latencies)
                .field(QStringLiteral("vpnActive"), s.vpnActive)
                .field(QStringLiteral("isMeasuringLatencies"), s.isMeasuringLatencies)
                .field(QStringLiteral("isWindowVisible"), s.isWindowVisible)
                .end();
        }
    };

    struct NodeSelected {
        SelectedNode node;
        friend bool operator==(const NodeSelected&, const NodeSelected&) = default;
    };
    struct NodesFetched {
        struct Success {
            QList<Node> nodes;
            std::optional<qint64> recommendedNodeId;
            friend bool operator==(const Success&, const Success&) = default;
        };
        // The failure as thrown; the feature treats every kind alike and keeps none of it.
        struct Failure {
            std::exception_ptr error;
            friend bool operator==(const Failure&, const Failure&) { return true; }
        };
        std::variant<Success, Failure> result;
        friend bool operator==(const NodesFetched&, const NodesFetched&) = default;
    };
    struct LatencyMeasured {
        qint64 id = 0;
        std::optional<Clock::Duration> duration;
        friend bool operator==(const LatencyMeasured&, const LatencyMeasured&) = default;
    };
    struct WindowVisibilityChanged {
        bool visible = false;
        friend bool operator==(const WindowVisibilityChanged&, const WindowVisibilityChanged&) = default;
    };
    struct PillTapped {
        friend bool operator==(PillTapped, PillTapped) = default;
    };
    struct SheetDismissed {
        friend bool operator==(SheetDismissed, SheetDismissed) = default;
    };
    struct OnAppear {
        friend bool operator==(OnAppear, OnAppear) = default;
    };
    struct PullToRefresh {
        friend bool operator==(PullToRefresh, PullToRefresh) = default;
    };
    struct MeasureLatencies {
        friend bool operator==(MeasureLatencies, MeasureLatencies) = default;
    };
    struct LatencyMeasuringCompleted {
        friend bool operator==(LatencyMeasuringCompleted, LatencyMeasuringCompleted) = default;
    };
    using Action = std::variant<NodeSelected, NodesFetched, LatencyMeasured, WindowVisibilityChanged, PillTapped, SheetDismissed,
                                OnAppear, PullToRefresh, MeasureLatencies, LatencyMeasuringCompleted>;

    static Effect<Action> reduce(State& state, const Action& action, const Dependencies& deps);

    // The text of a failed load with nothing to show (also spoken while the sheet is open).
    static QString loadFailedText();
};

} // namespace halvo
