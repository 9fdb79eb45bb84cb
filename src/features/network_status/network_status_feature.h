/*
 * Defines the status card's state, the actions that change it and how both are written to a
 * Dumper. The actions are plain value structs gathered in one variant; reduce picks the matching
 * case, changes the state in place and returns the effect to run next. The elapsed time depends on
 * two fields together: connectedAt when it is set, otherwise the running count itself.
 */
#pragma once

#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace halvo {

// The protection status the card shows.
enum class NetworkStatusState { unprotected, initialising, protected_, noSignal };

// The protection status card: status, protected seconds (a one-second timer while a connection
// is being set up or is up) and the connect-failure notice. Calls no service and logs nothing.
struct NetworkStatusFeature {
    // Starting and cancelling the timer must both use this id, or the cancel would miss the
    // running loop.
    static constexpr const char* timerId = "networkstatus.timer";
    // Shown until an error brings its own icon; a lockout error and a clear action put it back.
    static inline const QString defaultIcon = QStringLiteral("network.slash");

    struct State {
        NetworkStatusState status = NetworkStatusState::unprotected;
        // Recomputed from connectedAt on each tick when that is set, otherwise raised by one.
        std::int64_t elapsedSeconds = 0;
        std::optional<QDateTime> connectedAt;
        // Emptied by ClearConnectionError, and by a SetStatus to initialising or protected.
        std::optional<QString> connectionError;
        QString connectionErrorIcon = defaultIcon;
        // Set by SetKillSwitchLockoutError and put back to false by SetConnectionError or
        // ClearConnectionError.
        bool isKillSwitchLockout = false;

        // Compares member by member, so a new field takes part by itself, while dumpValue below
        // has to be extended by hand.
        friend bool operator==(const State&, const State&) = default;
        friend void dumpValue(Dumper& d, const State& s)
        {
            d.record(QStringLiteral("NetworkStatusFeature::State"))
                .field(QStringLiteral("status"), s.status)
                .field(QStringLiteral("elapsedSeconds"), s.elapsedSeconds)
                .field(QStringLiteral("connectedAt"), s.connectedAt)
                .field(QStringLiteral("connectionError"), s.connectionError)
                .field(QStringLiteral("connectionErrorIcon"), s.connectionErrorIcon)
                .field(QStringLiteral("isKillSwitchLockout"), s.isKillSwitchLockout)
                .end();
        }
    };

    // Replaces the status and the connection time together; leaving connectedAt empty drops an
    // earlier time.
    struct SetStatus {
        NetworkStatusState status = NetworkStatusState::unprotected;
        std::optional<QDateTime> connectedAt;
        friend bool operator==(const SetStatus&, const SetStatus&) = default;
    };
    struct SetConnectionError {
        QString text;
        QString icon;
        friend bool operator==(const SetConnectionError&, const SetConnectionError&) = default;
    };
    struct SetKillSwitchLockoutError {
        QString text;
        friend bool operator==(const SetKillSwitchLockoutError&, const SetKillSwitchLockoutError&) = default;
    };
    // Turns protected into noSignal, is ignored in other states and leaves the timer alone.
    struct ControlPlaneUnreachable {
        friend bool operator==(ControlPlaneUnreachable, ControlPlaneUnreachable) = default;
    };
    // Sent by the timer effect after each one-second sleep.
    struct TimerTick {
        friend bool operator==(TimerTick, TimerTick) = default;
    };
    struct ClearConnectionError {
        friend bool operator==(ClearConnectionError, ClearConnectionError) = default;
    };
    // The way back from noSignal to protected; ignored in other states.
    struct ControlPlaneReachable {
        friend bool operator==(ControlPlaneReachable, ControlPlaneReachable) = default;
    };
    using Action = std::variant<SetStatus, SetConnectionError, SetKillSwitchLockoutError, ControlPlaneUnreachable, TimerTick,
                                ClearConnectionError, ControlPlaneReachable>;

    // Changes the state before returning; the timer's work happens later, in the returned effect.
    static Effect<Action> reduce(State& state, const Action& action, const Dependencies& deps);

    // Whole seconds from `since` to `now`, cut toward zero; 0 while `since` lies ahead.
    static std::int64_t elapsedSeconds(const QDateTime& since, const QDateTime& now);
};

// The three actions that carry data have an overload here; the four empty ones have no fields to
// write.
inline void dumpValue(Dumper& d, const NetworkStatusFeature::SetStatus& a)
{
    d.record(QStringLiteral("setStatus"))
        .field(QStringLiteral("status"), a.status)
        .field(QStringLiteral("connectedAt"), a.connectedAt)
        .end();
}
inline void dumpValue(Dumper& d, const NetworkStatusFeature::SetConnectionError& a)
{
    d.record(QStringLiteral("setConnectionError"))
        .field(QStringLiteral("text"), a.text)
        .field(QStringLiteral("icon"), a.icon)
        .end();
}
inline void dumpValue(Dumper& d, const NetworkStatusFeature::SetKillSwitchLockoutError& a)
{
    d.record(QStringLiteral("setKillSwitchLockoutError")).field(QStringLiteral("text"), a.text).end();
}

} // namespace halvo
