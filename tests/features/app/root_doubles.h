/*
 * Fills a Dependencies container with clients that answer from memory or from a test's script, so
 * the root feature, Home and the panel run on virtual time without a service or a tunnel. A test
 * owns one RootDoubles, calls install, and may go on changing the scripts afterwards: the clients
 * hold the same shared pointers as the struct and read them when called. Scripted VPN operations
 * pass through the private coroutines, which record the name first and then throw the failure set
 * for it. install replaces whole clients, so a caller that needs another answer sets its own
 * client after install, not before.
 */
#pragma once

// What the root feature reaches beside its own clients, as test doubles: the announcements
// (whose fetch answers what the test scripts, or never), the VPN profile's launch work, Home's
// clients (a tunnel that never comes up, a fixed location, an empty catalogue), and the settings
// and user defaults in a folder of the test's.
#include "features/announcements/announcement_catalog.h"
#include "features/announcements/announcements_environment.h"
#include "features/setup/mac_setup_client.h"
#include "platform/app_storage.h"
#include "platform/open_url_client.h"
#include "platform/standard_paths.h"
#include "services/metrics/connection_metrics_client.h"
#include "services/nodes/announcements_client.h"
#include "services/nodes/geo_client.h"
#include "services/nodes/nodes_client.h"
#include "services/nodes/ping_client.h"
#include "services/util/review_gate.h"
#include "services/vpn/tunnel_config_client.h"
#include "services/vpn/vpn_manager_client.h"
#include "store/async_stream.h"
#include "store/clock.h"
#include "store/dependencies.h"

#include <QStringList>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <variant>

namespace halvo::test {

// State sits behind shared pointers because the installed clients copy them: a container may
// outlive this object, and a copy of the struct scripts and records the same state as the
// original.
struct RootDoubles {
    using FetchResult = std::variant<AnnouncementsSnapshot, AnnouncementsError>;

    // Fetches answer these in order after a virtual second; with none left a fetch waits for ever.
    std::shared_ptr<std::deque<FetchResult>> announcements = std::make_shared<std::deque<FetchResult>>();
    // Counted when a fetch starts, so one still waiting, or one that will throw, is included.
    std::shared_ptr<int> fetches = std::make_shared<int>(0);
    // Calls on the VPN profile by name, in order.
    std::shared_ptr<QStringList> vpnCalls = std::make_shared<QStringList>();
    std::shared_ptr<bool> rearmPending = std::make_shared<bool>(false);
    // Scripted failures by operation name.
    std::shared_ptr<std::map<QString, std::exception_ptr>> vpnFailures = std::make_shared<std::map<QString, std::exception_ptr>>();
    // Read after the call is recorded and its scripted failure checked, so a failure under
    // reconcileKillSwitchBoundary hides this answer.
    std::shared_ptr<KillSwitchBoundaryCheck> boundary = std::make_shared<KillSwitchBoundaryCheck>(
        KillSwitchBoundaryCheck::unchanged);

    // `clock` must be the one the test advances, since announcement fetches sleep on it.
    void install(Dependencies& d, Clock clock, const QString& folder) const
    {
        d.set(StandardPaths::inFolder(folder));
        d.set(AppStorage::inMemory());
        // A fixed moment: advancing the test's clock does not move this date.
        d.set(Date{[] { return QDateTime(QDate(2026, 3, 10), QTime(9, 0), QTimeZone::utc()); }});
        d.set(AnnouncementsEnvironment{[] { return QLocale(QStringLiteral("en_US")); }, [] { return QTimeZone::utc(); },
                                       [] { return std::optional<QString>(QStringLiteral("1.0.0")); },
                                       [] { return QStringLiteral("macos"); }});
        d.set(AnnouncementCatalog::fromMap({}));
        d.set(OpenURLClient{[](const QUrl&) {}});
        d.set(AnnouncementsClient{[results = announcements, count = fetches, clock](std::optional<QString>, std::stop_token token) {
            ++*count;
            return fetch(results, clock, token);
        }});

        // Operations not assigned below keep the placeholder's behaviour.
        auto vpn = VPNManagerClient::placeholder();
        vpn.disarmOnDemandIfUnstartable = [calls = vpnCalls, failures = vpnFailures] {
            return call(calls, failures, QStringLiteral("disarmOnDemandIfUnstartable"));
        };
        vpn.reconcileKillSwitchBoundary = [calls = vpnCalls, failures = vpnFailures, result = boundary] {
            return boundaryCheck(calls, failures, result);
        };
        vpn.invalidateStoredConfig = [calls = vpnCalls, failures = vpnFailures] {
            return call(calls, failures, QStringLiteral("invalidateStoredConfig"));
        };
        vpn.isOnDemandRearmPending = [calls = vpnCalls, pending = rearmPending] {
            calls->append(QStringLiteral("isOnDemandRearmPending"));
            return *pending;
        };
        // Home's side: the tunnel is down and stays down; a connect is only recorded.
        vpn.status = [] {
            auto [stream, feed] = AsyncStream<VpnStatus>::make();
            feed.yield(VpnStatus::disconnected);
            return stream;
        };
        // This lambda is itself a coroutine, and its captures live in the closure rather than in
        // the coroutine frame. It uses `calls` before any suspension; code added after a co_await
        // could not count on the capture still being there.
        vpn.connect = [calls = vpnCalls](SingBoxConfig, std::stop_token) -> QCoro::Task<void> {
            calls->append(QStringLiteral("connect"));
            co_return;
        };
        vpn.disconnect = [calls = vpnCalls]() -> QCoro::Task<void> {
            calls->append(QStringLiteral("disconnect"));
            co_return;
        };
        vpn.connectedDate = []() -> QCoro::Task<std::optional<SecondsDate>> { co_return std::nullopt; };
        vpn.applyRouting = []() -> QCoro::Task<void> { co_return; };
        d.set(vpn);

        TunnelConfigClient tunnel;
        // The same configuration and node 42 come back whatever node, preset or kill switch is
        // asked for.
        tunnel.fetch = [](SelectedNode, DNSPreset, bool) -> QCoro::Task<FetchedTunnelConfig> {
            co_return FetchedTunnelConfig{SingBoxConfig{QByteArray("{}")}, 42};
        };
        tunnel.clearCache = []() -> QCoro::Task<void> { co_return; };
        d.set(tunnel);
        GeoClient geo;
        geo.fetch = [](std::stop_token) -> QCoro::Task<GeoLocation> {
            GeoLocation here{QStringLiteral("203.0.113.9"), QStringLiteral("Norway"), {}, {}, {}};
            co_return here;
        };
        d.set(geo);
        NodesClient nodes;
        nodes.fetch = [](std::stop_token) -> QCoro::Task<NodesClient::List> { co_return NodesClient::List{}; };
        nodes.cached = [] { return std::optional<NodesClient::List>(); };
        nodes.cacheAge = [] { return std::optional<double>(); };
        d.set(nodes);
        d.set(PingClient{[](QString, std::stop_token) -> QCoro::Task<std::optional<Clock::Duration>> { co_return std::nullopt; }});
        d.set(ReviewGateClient::inert());
    }

    // Connection metrics that record nothing; `snapshots` counts the logged snapshots.
    static ConnectionMetricsClient quietMetrics(std::function<void()> snapshot)
    {
        // `snapshot` must hold a function: calling an empty std::function throws, which would fail
        // the logSnapshot task.
        auto metrics = ConnectionMetricsClient::placeholder();
        const auto none = []() -> QCoro::Task<void> { co_return; };
        metrics.connectStarted = none;
        metrics.connectSucceeded = none;
        metrics.reconnect = none;
        metrics.connectFailed = [](ConnectFailureReason) -> QCoro::Task<void> { co_return; };
        metrics.configFetch = [](bool) -> QCoro::Task<void> { co_return; };
        metrics.logSnapshot = [snapshot]() -> QCoro::Task<void> {
            snapshot();
            co_return;
        };
        return metrics;
    }

    // The set-up the panel launches, with every step done and nothing that changes.
    static MacSetupClient finishedSetup()
    {
        MacSetupClient setup = MacSetupClient::placeholder();
        setup.loadProgress = [] {
            std::map<MacSetupStep, MacSetupProgress> done;
            for (MacSetupStep step : allMacSetupSteps)
                done[step] = MacSetupProgress::done;
            return done;
        };
        setup.loginItemStatus = [] { return MacLoginItemStatus::enabled; };
        // Progress written is dropped, so loadProgress goes on reporting the steps as done.
        setup.saveProgress = [](MacSetupStep, MacSetupProgress) {};
        return setup;
    }

private:
    // Parameters are taken by value so that the coroutine frame keeps the script and the clock
    // alive across the sleep.
    static QCoro::Task<AnnouncementsSnapshot> fetch(std::shared_ptr<std::deque<FetchResult>> results, Clock clock,
                                                    std::stop_token token)
    {
        if (results->empty()) {
            co_await clock.sleep(std::chrono::hours(24 * 365), token);
            co_return AnnouncementsSnapshot{};
        }
        // The answer leaves the script before the sleep: two overlapping fetches take different
        // entries, and a fetch stopped while sleeping has still used up its own. It is copied
        // because pop_front destroys the element.
        const FetchResult next = results->front();
        results->pop_front();
        co_await clock.sleep(std::chrono::seconds(1), token);
        if (const auto* error = std::get_if<AnnouncementsError>(&next))
            throw *error;
        co_return std::get<AnnouncementsSnapshot>(next);
    }
    // Recorded before the lookup, so a failing call appears in vpnCalls too. The failure stays in
    // the map and is thrown again on each later call until the test removes it.
    static QCoro::Task<void> call(std::shared_ptr<QStringList> calls,
                                  std::shared_ptr<std::map<QString, std::exception_ptr>> failures, QString name)
    {
        calls->append(name);
        if (auto it = failures->find(name); it != failures->end())
            std::rethrow_exception(it->second);
        // Makes the function a coroutine, so a rethrown failure reaches the caller when it awaits
        // the task, not at the call itself.
        co_return;
    }
    static QCoro::Task<KillSwitchBoundaryCheck> boundaryCheck(std::shared_ptr<QStringList> calls,
                                                              std::shared_ptr<std::map<QString, std::exception_ptr>> failures,
                                                              std::shared_ptr<KillSwitchBoundaryCheck> result)
    {
        co_await call(calls, failures, QStringLiteral("reconcileKillSwitchBoundary"));
        co_return *result;
    }
};

} // namespace halvo::test
