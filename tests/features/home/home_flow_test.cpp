// Home end to end on virtual time: the connect road against a VPN double with the manager's
// in-progress guard, stops and reconnects at every suspension, reachability, the review moment and
// the settings sync.
#include "features/home/home_feature.h"
#include "features/home/home_internal.h"
#include "features/home/home_view_model.h"
#include "models/tunnel_config_error.h"
#include "platform/app_storage.h"
#include "platform/vpn_preferences.h"
#include "services/auth/auth_session.h"
#include "services/auth/keychain_client.h"
#include "services/metrics/connection_metrics_client.h"
#include "services/nodes/geo_client.h"
#include "services/nodes/nodes_client.h"
#include "services/util/review_gate.h"
#include "services/vpn/tunnel_config_client.h"
#include "services/vpn/vpn_manager_client.h"
#include "store/store.h"
#include "store/wakeup.h"
#include "support/test_support.h"
#include "support/tunnel_control_double.h"


#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <map>

using namespace halvo;
using namespace std::chrono_literals;
using F = HomeFeature;

namespace {

// A point where a double waits until the test lets it go. Every waiter is woken on opening, so
// none is left parked.
class Gate {
public:
    // An open gate lets the caller through without suspending, so a road whose gates are all open
    // runs straight on. A closed one parks the caller on a Wakeup of its own, shared between the
    // waiter list and the awaiter. Once woken, the caller goes on without looking at open_ again.
    QCoro::Task<void> pass()
    {
        if (open_)
            co_return;
        auto wakeup = std::make_shared<Wakeup>();
        waiters_.push_back(wakeup);
        co_await WakeupAwaiter(wakeup, {});
    }
    void open()
    {
        // The flag goes up before anyone is woken, so woken code that comes back to this gate
        // passes. The list is taken out first, so a waiter added meanwhile cannot disturb the
        // loop.
        open_ = true;
        for (const auto& w : std::exchange(waiters_, {}))
            w->wake();
    }
    // Closes the gate for later callers; those already parked stay parked until open().
    void reset() { open_ = false; }
    bool open_ = true;

private:
    std::vector<std::shared_ptr<Wakeup>> waiters_;
};

// One scripted world for Home. The clients made by deps() capture `this`, so a Harness must stay
// where it is and outlive the stores built from it. Doubles write to `calls` in the order they are
// reached, which is what the tests compare, and the VPN double keeps its state in running,
// connectInProgress and abortConnect.
struct Harness {
    TestClock clock;
    QStringList calls;
    // The tunnel: the configuration running, if any; statuses go to the observer.
    std::optional<QByteArray> running;
    // True from the moment the double accepts a connect until that connect gets past its gate or a
    // disconnect clears it. While it is true a further connect returns at once and reports
    // nothing.
    bool connectInProgress = false;
    // A stop that found a connect running: the manager ends that connect instead of finishing it.
    bool abortConnect = false;
    // Empty until something asks for the status stream. Asking again makes a new stream and points
    // the feed at it, so statuses then go to the latest one.
    std::optional<AsyncStream<VpnStatus>::Continuation> statusFeed;
    // The first four are named in the order the connect road meets them: the metric, the
    // configuration fetch, the fetch metric and the manager. analyticsRead lies off that road and
    // holds up the usage cards.
    Gate connectStarted, fetchGate, configFetched, vpnConnect, analyticsRead;
    // Each account's usage record, by account id: its count of successful connections.
    std::map<QString, std::int64_t> succeededByAccount;
    QStringList analyticsReads; // the account each read started for
    // Null means the fetch succeeds. It is thrown after fetchGate, so a test can hold a fetch that
    // is going to fail.
    std::exception_ptr fetchError;
    std::optional<QString> storedKey = QStringLiteral("KEY");
    // Wins over storedKey: the read throws even when a key is set.
    bool keyReadFails = false;
    std::optional<NodesClient::List> cachedNodes;
    std::optional<GeoLocation> geo = GeoLocation{QStringLiteral("203.0.113.9"), QStringLiteral("Norway"), {}, {}, {}};
    std::exception_ptr geoError;
    bool standing = true;
    std::vector<ReviewAskContext> asks;

    Harness()
    {
        for (Gate* g : {&connectStarted, &fetchGate, &configFetched, &vpnConnect, &analyticsRead})
            g->open_ = true;
    }

    // A status sent before anyone observes is dropped, not kept. The first value of a new stream
    // makes up for that by giving the state at that time.
    void status(VpnStatus s)
    {
        if (statusFeed)
            statusFeed->yield(s);
    }

    Dependencies deps()
    {
        auto d = Dependencies::testing();
        d.set(clock.clock());
        // Stays at noon on 1 March 2026 however far the clock is advanced, so connection ages come
        // from the start date a test sets and not from virtual seconds.
        d.set(Date::constant(QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc())));
        d.set(AppStorage::inMemory()); // the sign-in sheet's cooldown
        ConnectionMetricsClient metrics = ConnectionMetricsClient::placeholder();
        metrics.connectStarted = [this]() -> QCoro::Task<void> {
            // Recorded before the gate, here and in the doubles below, so `calls` shows that a
            // step was reached even while it waits.
            calls << QStringLiteral("connectStarted");
            co_await connectStarted.pass();
        };
        metrics.configFetch = [this](bool ok) -> QCoro::Task<void> {
            calls << QStringLiteral("configFetch(%1)").arg(ok);
            co_await configFetched.pass();
        };
        metrics.connectFailed = [this](ConnectFailureReason r) -> QCoro::Task<void> {
            calls << QStringLiteral("connectFailed(%1)").arg(int(r));
            co_return;
        };
        metrics.reconnect = [this]() -> QCoro::Task<void> {
            calls << QStringLiteral("reconnect");
            co_return;
        };
        metrics.connectSucceeded = [this]() -> QCoro::Task<void> {
            calls << QStringLiteral("connectSucceeded");
            co_return;
        };
        // The record of the account current when the read starts, as the ledger follows it.
        metrics.analytics = [this]() -> QCoro::Task<AnalyticsSnapshot> {
            // Taken before the gate: a read that is held up keeps the account it started for, even
            // when the session changes while it waits.
            const QString account = AuthSession::current().accountId.value_or(QString());
            analyticsReads << account;
            co_await analyticsRead.pass();
            AnalyticsSnapshot snapshot = AnalyticsSnapshot::empty();
            // An account without a record answers the empty snapshot instead of failing.
            if (const auto found = succeededByAccount.find(account); found != succeededByAccount.end()) {
                snapshot.since = QDateTime(QDate(2026, 2, 1), QTime(9, 0), QTimeZone::utc());
                snapshot.succeeded = found->second;
            }
            co_return snapshot;
        };
        d.set(metrics);
        TunnelConfigClient tunnel;
        tunnel.fetch = [this](SelectedNode node, DNSPreset preset, bool killSwitch) -> QCoro::Task<FetchedTunnelConfig> {
            // A choice that is not a particular node is written as -1 and a bool as 0 or 1, so an
            // automatic connect with the kill switch off reads "fetch(-1,default,0)".
            calls
                << QStringLiteral("fetch(%1,%2,%3)").arg(node.node() ? node.node()->id : -1).arg(rawValue(preset)).arg(killSwitch);
            co_await fetchGate.pass();
            if (fetchError)
                std::rethrow_exception(fetchError);
            // An automatic choice resolves to node 42, which the tests do not list, so Home has to
            // cope with a node it has no entry for.
            const qint64 id = node.node() ? node.node()->id : 42;
            // The body spells out the settings it was fetched with, for example "ks=1
            // dns=default". Since `running` keeps the body, a test can tell which settings the
            // tunnel really runs on.
            co_return FetchedTunnelConfig{
                SingBoxConfig{QStringLiteral("ks=%1 dns=%2").arg(killSwitch).arg(rawValue(preset)).toUtf8()}, id};
        };
        tunnel.clearCache = [this]() -> QCoro::Task<void> {
            calls << QStringLiteral("clearCache");
            co_return;
        };
        d.set(tunnel);
        VPNManagerClient vpn = VPNManagerClient::placeholder();
        // An accepted connect reports connecting, waits at the gate, then either installs the
        // configuration and reports connected or finds that a stop came in. A refused one leaves
        // the status alone, so a caller that relied on it would wait in vain: reconnects must not
        // overlap the connect before them.
        vpn.connect = [this](SingBoxConfig config, std::stop_token) -> QCoro::Task<void> {
            calls << QStringLiteral("vpn.connect");
            if (connectInProgress)
                co_return; // the manager's in-progress guard
            connectInProgress = true;
            abortConnect = false;
            status(VpnStatus::connecting);
            co_await vpnConnect.pass();
            connectInProgress = false;
            // A stop arrived during the wait. The flag is cleared as it is read, and this connect
            // reports the disconnected that the stop itself did not.
            if (std::exchange(abortConnect, false)) {
                status(VpnStatus::disconnected);
                co_return;
            }
            running = config.raw;
            status(VpnStatus::connected);
        };
        // What is reported depends on the state found. With a tunnel running, disconnecting and
        // disconnected follow at once. With a connect still at its gate just the abort flag is
        // set, and disconnected comes when that connect resumes. With neither, no status is sent.
        vpn.disconnect = [this]() -> QCoro::Task<void> {
            calls << QStringLiteral("vpn.disconnect");
            if (connectInProgress)
                abortConnect = true;
            connectInProgress = false;
            if (running) {
                running.reset();
                status(VpnStatus::disconnecting);
                status(VpnStatus::disconnected);
            }
            co_return;
        };
        vpn.status = [this]() {
            auto [stream, feed] = AsyncStream<VpnStatus>::make();
            statusFeed = feed;
            // The stream opens with the present state, so a store made while `running` is set
            // learns of a tunnel it did not start.
            feed.yield(running ? VpnStatus::connected : VpnStatus::disconnected);
            return stream;
        };
        vpn.connectedDate = []() -> QCoro::Task<std::optional<SecondsDate>> { co_return std::nullopt; };
        vpn.applyRouting = [this]() -> QCoro::Task<void> {
            calls << QStringLiteral("applyRouting");
            co_return;
        };
        vpn.invalidateStoredConfig = [this]() -> QCoro::Task<void> {
            calls << QStringLiteral("invalidateStoredConfig");
            co_return;
        };
        d.set(vpn);
        GeoClient geoClient;
        geoClient.fetch = [this](std::stop_token) -> QCoro::Task<GeoLocation> {
            // Recorded ahead of the failure, so counting "geo" counts failed lookups as well.
            calls << QStringLiteral("geo");
            if (geoError)
                std::rethrow_exception(geoError);
            GeoLocation answer = *geo; // a copy: QCoro moves from what it returns
            co_return answer;
        };
        d.set(geoClient);
        NodesClient nodes = NodesClient::placeholder();
        nodes.cached = [this] { return cachedNodes; };
        d.set(nodes);
        KeychainClient keychain = KeychainClient::placeholder();
        keychain.getActivationKey = [this]() -> std::optional<QString> {
            if (keyReadFails)
                throw std::runtime_error("keyring locked");
            return storedKey;
        };
        d.set(keychain);
        ReviewGateClient gate;
        gate.recordConnect = [this]() -> QCoro::Task<void> {
            calls << QStringLiteral("recordConnect");
            co_return;
        };
        gate.recordConnectFailure = [this]() -> QCoro::Task<void> {
            calls << QStringLiteral("recordConnectFailure");
            co_return;
        };
        gate.hasStanding = [this]() -> QCoro::Task<bool> { co_return standing; };
        // Keeps the context for the test and answers true; the callback it is given is not called.
        gate.askIfReady = [this](ReviewAskContext c, std::function<QCoro::Task<bool>()>) -> QCoro::Task<bool> {
            asks.push_back(c);
            co_return true;
        };
        d.set(gate);
        return d;
    }
};

Node node(qint64 id, const char* country)
{
    Node n;
    n.id = id;
    n.country = QString::fromUtf8(country);
    n.ip = QStringLiteral("198.51.100.%1").arg(id);
    return n;
}

// Signs an account in before the test makes a store, so a tap connects without the sign-in sheet.
// The session is static state shared by the whole process, so the destructor ends it; otherwise
// the next test would start signed in.
class HomeFlow : public ::testing::Test {
protected:
    HomeFlow()
    {
        AuthSession::set(QStringLiteral("token"), QStringLiteral("acct"), QStringLiteral("dev"), QStringLiteral("active"));
    }
    ~HomeFlow() override { AuthSession::end(std::nullopt); }

    // Returns a store that has already appeared: OnAppear starts the observers and the drain
    // delivers their first answers, so launch calls such as the address lookup are in `calls` by
    // then. Tests that count calls clear the list first.
    std::unique_ptr<Store<F>> make(F::State state = {})
    {
        state.serverSelector.isWindowVisible = false; // no latency probes here
        auto store = std::make_unique<Store<F>>(std::move(state), h.deps());
        store->send(F::OnAppear{});
        test::drainEvents();
        return store;
    }
    // One button does both jobs: a tap connects when disconnected and stops when connecting or
    // connected. Tests therefore have to keep track of which state they tap in.
    void tap(Store<F>& store)
    {
        store.send(F::Button{ButtonFeature::ButtonTapped{}});
        test::drainEvents();
    }

    Harness h;
    LogCapture log;
};

} // namespace

TEST_F(HomeFlow, ConnectCountsStopsAndShowsTheNode)
{
    // Node 7 is listed while the fetch answers node 42, so after connecting the address has to
    // come from the lookup and not from the list.
    h.cachedNodes = NodesClient::List{{node(7, "Norway")}, std::nullopt};
    auto store = make();
    EXPECT_EQ(store->state().displayLocation, QStringLiteral("Norway"));
    EXPECT_EQ(store->state().displayIP, QStringLiteral("203.0.113.9"));
    h.calls.clear();
    tap(*store);
    // The whole list is compared, so an extra call fails as surely as a missing one. The fetch is
    // counted before the manager is asked to connect, and the success is recorded after the new
    // address lookup has begun.
    EXPECT_EQ(h.calls, (QStringList{QStringLiteral("connectStarted"), QStringLiteral("fetch(-1,default,0)"),
                                    QStringLiteral("configFetch(1)"), QStringLiteral("vpn.connect"), QStringLiteral("geo"),
                                    QStringLiteral("connectSucceeded"), QStringLiteral("recordConnect")}));
    EXPECT_EQ(store->state().button.vpnState, VPNState::connected);
    EXPECT_EQ(store->state().resolvedNodeId, 42);
    EXPECT_EQ(store->state().networkStatus.status, NetworkStatusState::protected_);
    EXPECT_EQ(store->state().displayIP, QStringLiteral("203.0.113.9")) << "automatic, node 42 unlisted: the exit address";
    h.clock.advance(1s);
    test::drainEvents();
    EXPECT_EQ(store->state().networkStatus.elapsedSeconds, 1);
    tap(*store);
    EXPECT_FALSE(h.running);
    EXPECT_EQ(store->state().button.vpnState, VPNState::disconnected);
    EXPECT_EQ(store->state().networkStatus.status, NetworkStatusState::unprotected);
    EXPECT_EQ(h.clock.pendingSleepers(), 0) << "nothing ticks while disconnected";
}

// The cards show the current account's usage. Another account signed in while Home shows (no new
// appearance, no activation of the panel) reloads them at once; a read of the first account still
// under way then never lands; a renewed session of the same account reads nothing.
TEST_F(HomeFlow, TheCardsFollowTheCurrentAccount)
{
    // The two counts differ so that the final figure tells whose record the cards show.
    h.succeededByAccount = {{QStringLiteral("acct"), 11}, {QStringLiteral("second"), 3}};
    auto store = make();
    EXPECT_EQ(store->state().analytics.snapshot.succeeded, 11);

    h.analyticsReads.clear();
    // Just the token differs here; the account id is the same, so no read is due.
    AuthSession::set(QStringLiteral("renewed"), QStringLiteral("acct"), QStringLiteral("dev"), QStringLiteral("active"));
    test::drainEvents();
    EXPECT_TRUE(h.analyticsReads.isEmpty());

    // Closed now so that the first account's read has noted its account and is still waiting when
    // the session changes.
    h.analyticsRead.reset();
    store->send(F::RefreshGeo{}); // the panel became active: a read of the first account starts
    test::drainEvents();
    AuthSession::set(QStringLiteral("token2"), QStringLiteral("second"), QStringLiteral("dev2"), QStringLiteral("active"));
    test::drainEvents();
    // Both names are there although neither read has finished, because the account is noted ahead
    // of the gate. The change of session alone started the second read.
    EXPECT_EQ(h.analyticsReads, (QStringList{QStringLiteral("acct"), QStringLiteral("second")}));
    h.analyticsRead.open();
    test::drainEvents();
    EXPECT_EQ(store->state().analytics.snapshot.succeeded, 3);
    EXPECT_TRUE(store->state().analytics.hasLoaded);
}

TEST_F(HomeFlow, NoSessionAndNoKeyOpensTheSignInSheet)
{
    AuthSession::end(std::nullopt);
    // A missing key and a key that cannot be read must lead to the same place: the sheet, with the
    // wish to connect kept in pendingConnect and no step of the connect road begun.
    for (const bool readFails : {false, true}) {
        SCOPED_TRACE(readFails);
        h.storedKey.reset();
        h.keyReadFails = readFails;
        auto store = make();
        h.calls.clear();
        tap(*store);
        EXPECT_EQ(store->state().button.vpnState, VPNState::disconnected);
        EXPECT_TRUE(store->state().pendingConnect);
        ASSERT_TRUE(store->state().login);
        EXPECT_EQ(store->state().login->mode, WelcomeMode::loginGate);
        EXPECT_TRUE(h.calls.isEmpty());
    }
    h.keyReadFails = false;
    // There is still no session here, so the stored key alone has to be enough for the connect.
    h.storedKey = QStringLiteral("KEY");
    auto store = make();
    tap(*store);
    EXPECT_FALSE(store->state().login);
    EXPECT_EQ(store->state().button.vpnState, VPNState::connected) << "a stored key connects without the sheet";
}

// With the kill switch on, a transport failure is shown as a lockout, since the service could not
// be reached at all. A refusal with a reason of its own, such as a full server or a suspended
// account, keeps its text and is no lockout even then.
TEST_F(HomeFlow, FailedFetchCountsAndShowsItsNotice)
{
    const struct {
        const char* name;
        std::exception_ptr error;
        bool killSwitch;
        QString text;
        bool lockout;
    } rows[] = {
        {"transport", std::make_exception_ptr(TunnelConfigError(TunnelConfigErrorCase::transport)), false,
         QStringLiteral("Check your connection"), false},
        {"transport, kill switch", std::make_exception_ptr(TunnelConfigError(TunnelConfigErrorCase::transport)), true,
         HomeFeature::killSwitchLockoutText(), true},
        {"full, kill switch", std::make_exception_ptr(TunnelConfigError(TunnelConfigErrorCase::nodeFull)), true,
         QStringLiteral("This server is full.\nChoose Auto-select or another server"), false},
        {"suspended, kill switch", std::make_exception_ptr(AuthError::accountSuspended()), true,
         QStringLiteral("This account is suspended. Contact support."), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        h.fetchError = r.error;
        F::State state;
        // Set before the store exists, so the first fetch already sees it and it does not arrive
        // as a change that would call for a reconnect.
        state.appSettings.update([&](AppSettings& s) { s.killSwitch = r.killSwitch; });
        auto store = make(state);
        h.calls.clear();
        tap(*store);
        EXPECT_FALSE(h.calls.contains(QStringLiteral("vpn.connect")));
        // The 0 here is the bool for a failed fetch; in the next line it is the number of the
        // failure reason, which is the same for the four rows.
        EXPECT_TRUE(h.calls.contains(QStringLiteral("configFetch(0)")));
        EXPECT_TRUE(h.calls.contains(QStringLiteral("connectFailed(0)")));
        EXPECT_TRUE(h.calls.contains(QStringLiteral("recordConnectFailure")));
        // The expectation hangs on the row's name: just the row starting with "suspended" is to
        // throw away the stored configuration, so renaming it changes what is checked.
        EXPECT_EQ(h.calls.contains(QStringLiteral("invalidateStoredConfig")), QString::fromUtf8(r.name).startsWith(u"suspended"));
        EXPECT_EQ(store->state().button.vpnState, VPNState::disconnected);
        EXPECT_EQ(store->state().networkStatus.connectionError, r.text);
        EXPECT_EQ(store->state().networkStatus.isKillSwitchLockout, r.lockout);
    }
}

// A Stop at each suspension of the connect road: the tunnel never ends up running.
TEST_F(HomeFlow, StopAtEverySuspensionLeavesTheTunnelDown)
{
    // One gate is closed per round and opening it leaves it open, so the following rounds get past
    // it and stop at the next point on the road.
    Gate* gates[] = {&h.connectStarted, &h.fetchGate, &h.configFetched, &h.vpnConnect};
    for (Gate* gate : gates) {
        gate->reset();
        auto store = make();
        log.clear();
        tap(*store);
        EXPECT_EQ(store->state().button.vpnState, VPNState::connecting);
        tap(*store); // Stop
        // Opened after the Stop, so the held step resumes into a road that has been called off. At
        // the last gate it is the double's abort flag that keeps the configuration from being
        // installed.
        gate->open();
        test::drainEvents();
        EXPECT_FALSE(h.running);
        EXPECT_EQ(store->state().button.vpnState, VPNState::disconnected);
        if (gate == &h.fetchGate) {
            EXPECT_TRUE(
                log.contains(QStringLiteral("home: connectEffect — cancelled before connect, tunnel not started (T-CFG-60)")));
        }
        // The harness is shared by the rounds. Were this left true, the double would skip the next
        // round's connect as already in progress.
        h.connectInProgress = false;
    }
}

// A kill-switch change at each suspension of the connect road: the tunnel ends up on the new settings.
TEST_F(HomeFlow, KillSwitchChangeAtEverySuspensionEndsOnTheNewSettings)
{
    Gate* gates[] = {&h.connectStarted, &h.fetchGate, &h.configFetched, &h.vpnConnect};
    for (Gate* gate : gates) {
        SCOPED_TRACE(gate == &h.vpnConnect ? "at the VPN manager" : "before the hand-over");
        gate->reset();
        auto store = make();
        tap(*store);
        // No action is sent by the test: the store has to notice the change in the settings itself
        // while its connect is held.
        store->state().appSettings.update([](AppSettings& s) { s.killSwitch = true; });
        test::drainEvents();
        gate->open();
        test::drainEvents();
        ASSERT_TRUE(h.running);
        // The configuration fetched first says ks=0, so ks=1 shows that the tunnel was brought up
        // from a fetch made after the change.
        EXPECT_EQ(*h.running, QByteArray("ks=1 dns=default"));
        EXPECT_EQ(store->state().button.vpnState, VPNState::connected);
        EXPECT_FALSE(store->state().pendingReconnect);
        // Ends the round with the tunnel down. The harness is kept, and a `running` left set would
        // be reported to the next store as connected, turning its first tap into a stop.
        store->send(F::Button{ButtonFeature::ButtonTapped{}});
        test::drainEvents();
        store->state().appSettings.update([](AppSettings& s) { s.killSwitch = false; });
        test::drainEvents();
    }
}

// Handed over, and the manager has reported nothing yet: the change must stop and start again,
// not replace a fetch that is over (the manager would skip the replacement as in progress).
TEST_F(HomeFlow, KillSwitchChangeAfterTheHandOverBeforeAnyStatus)
{
    h.vpnConnect.reset();
    F::State state;
    state.serverSelector.isWindowVisible = false;
    Store<F> store(std::move(state), h.deps()); // no observer: no status ever arrives
    store.send(F::Button{ButtonFeature::ButtonTapped{}});
    // True without draining events: with the other gates open, the road runs from the tap to the
    // manager's gate without giving up control.
    EXPECT_TRUE(store.state().connectHandedOver);
    store.state().appSettings.update([](AppSettings& s) { s.killSwitch = true; });
    // Sent by hand, because this store was not given OnAppear and so does not follow the settings.
    store.send(F::KillSwitchChanged{true});
    test::drainEvents();
    h.vpnConnect.open();
    test::drainEvents();
    ASSERT_TRUE(h.running);
    EXPECT_EQ(*h.running, QByteArray("ks=1 dns=default"));
    EXPECT_FALSE(store.state().pendingReconnect);
    // The tunnel runs, but without an observer the double's connected was dropped, so the button
    // still shows the last thing the store itself did.
    EXPECT_EQ(store.state().button.vpnState, VPNState::connecting);
}

TEST_F(HomeFlow, ReconnectWhileConnectedStopsThenStartsAgain)
{
    auto store = make();
    tap(*store);
    h.calls.clear();
    store->state().appSettings.update([](AppSettings& s) { s.dnsPreset = DNSPreset::adblock; });
    test::drainEvents();
    // Just the first two calls are compared: the reconnect is counted and the old tunnel stopped
    // before anything is fetched for the new one.
    EXPECT_EQ(h.calls.mid(0, 2), (QStringList{QStringLiteral("reconnect"), QStringLiteral("vpn.disconnect")}));
    ASSERT_TRUE(h.running);
    EXPECT_EQ(*h.running, QByteArray("ks=0 dns=adblock"));
    // Turning the kill switch off and changing only haptics reconnect nothing.
    h.calls.clear();
    // The tunnel is up, so an unwanted reconnect would show up at once as calls.
    store->state().appSettings.update([](AppSettings& s) { s.haptics = !s.haptics; });
    test::drainEvents();
    EXPECT_TRUE(h.calls.isEmpty());
}

// A reconnect whose new configuration is refused ends down with no status change after the old
// tunnel's: the address is looked up again and lands, rather than scrambling for good.
TEST_F(HomeFlow, AFailedReconnectLooksTheAddressUpAgain)
{
    auto store = make();
    tap(*store);
    ASSERT_EQ(store->state().button.vpnState, VPNState::connected);
    // Set once the tunnel is up, so the first connect succeeds and the reconnect's fetch is the
    // one refused.
    h.fetchError = std::make_exception_ptr(TunnelConfigError(TunnelConfigErrorCase::nodeUnavailable));
    h.calls.clear();
    store->state().appSettings.update([](AppSettings& s) { s.dnsPreset = DNSPreset::adblock; });
    test::drainEvents();
    EXPECT_FALSE(h.running);
    EXPECT_EQ(store->state().button.vpnState, VPNState::disconnected);
    EXPECT_EQ(h.calls.count(QStringLiteral("geo")), 1) << h.calls.join(u' ').toStdString();
    EXPECT_EQ(store->state().displayIP, QStringLiteral("203.0.113.9"));
    EXPECT_EQ(store->state().networkStatus.connectionError, QStringLiteral("Selected server is unavailable"));

    // A refused connect from a known address looks nothing up.
    h.calls.clear();
    // Disconnected by now, so this tap is a fresh connect, refused with the same error. The
    // address is already known and stays as it is.
    tap(*store);
    EXPECT_FALSE(h.calls.contains(QStringLiteral("geo")));
}

TEST_F(HomeFlow, ReachabilitySequences)
{
    using O = ControlPlaneOutcome;
    const auto outcome = [](Store<F>& s, O o) {
        s.send(F::ControlPlaneOutcomeReported{o});
        test::drainEvents();
    };
    auto store = make();
    tap(*store);
    ASSERT_EQ(store->state().networkStatus.status, NetworkStatusState::protected_);
    log.clear();
    // The streak goes 1, 0, 1: one answer that reached the service starts the count over, so
    // failures have to follow each other to matter.
    outcome(*store, O::unreachable);
    outcome(*store, O::reached);
    outcome(*store, O::unreachable);
    EXPECT_EQ(store->state().controlPlaneFailureStreak, 1);
    EXPECT_EQ(store->state().networkStatus.status, NetworkStatusState::protected_);
    // The streak goes to 2 and then 3. The contradiction between a tunnel that is up and a service
    // out of reach is logged once, not again for the failure that follows.
    outcome(*store, O::unreachable);
    outcome(*store, O::unreachable);
    EXPECT_EQ(store->state().controlPlaneFailureStreak, 3);
    EXPECT_EQ(store->state().networkStatus.status, NetworkStatusState::noSignal);
    EXPECT_EQ(log.messages(QStringLiteral("home")).filter(QStringLiteral("CONTRADICTION")).size(), 1);
    outcome(*store, O::reached);
    EXPECT_EQ(store->state().networkStatus.status, NetworkStatusState::protected_);

    // Stop from no signal: the next connect asks the service afresh.
    outcome(*store, O::unreachable);
    // Two failures in a row are enough for no signal, so the Stop below leaves from that state and
    // marks the cached configuration to be dropped.
    outcome(*store, O::unreachable);
    tap(*store);
    EXPECT_TRUE(store->state().dropsCachedConfigOnConnect);
    h.calls.clear();
    tap(*store);
    // The cache has to be cleared before the fetch, or the fetch could answer with the
    // configuration that had just stopped working.
    EXPECT_EQ(h.calls.mid(0, 2), (QStringList{QStringLiteral("connectStarted"), QStringLiteral("clearCache")}));
}

TEST_F(HomeFlow, ReachabilityAtLaunch)
{
    for (const bool tunnelUp : {true, false}) {
        SCOPED_TRACE(tunnelUp);
        // Sets the tunnel up without a connect, as if it had been running before the application
        // started; the status stream opens with it.
        h.running = tunnelUp ? std::optional<QByteArray>("ks=0") : std::nullopt;
        h.geoError = std::make_exception_ptr(GeoError::unreachable()); // the launch lookup fails too
        F::State state;
        state.serverSelector.isWindowVisible = false;
        Store<F> store(std::move(state), h.deps());
        // Reported before the store knows whether the tunnel is up. They are counted all the same,
        // and the first status decides what they mean: with a tunnel they contradict it, without
        // one the streak goes back to 0.
        store.send(F::ControlPlaneOutcomeReported{ControlPlaneOutcome::unreachable});
        store.send(F::ControlPlaneOutcomeReported{ControlPlaneOutcome::unreachable});
        EXPECT_EQ(store.state().controlPlaneFailureStreak, 2);
        log.clear();
        store.send(F::OnAppear{}); // the observer delivers the first status
        test::drainEvents();
        if (tunnelUp) {
            // The card was still reading the connection date when the contradiction came: it
            // takes no signal once protected, with one log line.
            EXPECT_EQ(store.state().networkStatus.status, NetworkStatusState::noSignal);
            EXPECT_EQ(log.messages(QStringLiteral("home")).filter(QStringLiteral("CONTRADICTION")).size(), 1);
            store.send(F::ControlPlaneOutcomeReported{ControlPlaneOutcome::reached});
            EXPECT_EQ(store.state().networkStatus.status, NetworkStatusState::protected_);
        } else {
            EXPECT_EQ(store.state().controlPlaneFailureStreak, 0);
        }
        // The harness serves the next round too, so the failure is taken away again.
        h.geoError = nullptr;
    }
}

TEST_F(HomeFlow, ReviewMomentAfterAUserConnect)
{
    auto store = make();
    tap(*store);
    EXPECT_TRUE(h.asks.empty());
    // The review moment comes three seconds after the connect, measured on the virtual clock, so
    // nothing is asked until the test advances it. Asking also disarms the moment.
    h.clock.advance(3s);
    test::drainEvents();
    ASSERT_EQ(h.asks.size(), 1u);
    EXPECT_TRUE(h.asks[0].isSignedIn);
    EXPECT_TRUE(h.asks[0].isHomeClear);
    EXPECT_FALSE(store->state().reviewArmedByConnect);

    // A surface connect records the connect but never asks.
    tap(*store);
    h.calls.clear();
    store->send(F::SurfaceConnectRequested{});
    test::drainEvents();
    h.clock.advance(3s);
    test::drainEvents();
    EXPECT_TRUE(h.calls.contains(QStringLiteral("recordConnect")));
    EXPECT_EQ(h.asks.size(), 1u);

    // A sheet during the wait withdraws the moment; no standing asks nothing.
    tap(*store);
    tap(*store);
    store->send(F::SettingsTapped{});
    h.clock.advance(3s);
    test::drainEvents();
    EXPECT_EQ(h.asks.size(), 1u);
    store->send(F::SettingsDismissed{});
    tap(*store);
    // Changed while the tunnel is down, so the next tap is an undisturbed user connect that lacks
    // nothing but standing.
    h.standing = false;
    tap(*store);
    h.clock.advance(3s);
    test::drainEvents();
    EXPECT_EQ(h.asks.size(), 1u);
}

TEST_F(HomeFlow, StopAfterHalfAnHourArmsTheMoment)
{
    // One second either side of the limit: 1799 seconds is 29 minutes 59 seconds and asks nothing,
    // 1800 is exactly half an hour and does ask.
    for (const qint64 seconds : {1799, 1800}) {
        SCOPED_TRACE(seconds);
        h.asks.clear();
        auto store = make();
        tap(*store);
        // Lets the connect's own moment come and go, and the clear below forgets it, so an ask
        // counted later can come from the Stop alone.
        h.clock.advance(3s);
        test::drainEvents();
        h.asks.clear();
        // Moves the start of the connection back instead of advancing the clock, since the date is
        // fixed at noon. For 1800 seconds the connection began at 11:30:00, for 1799 at 11:30:01.
        store->send(F::NetworkStatus{NetworkStatusFeature::SetStatus{
            NetworkStatusState::protected_, QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc()).addSecs(-seconds)}});
        tap(*store);
        h.clock.advance(3s);
        test::drainEvents();
        EXPECT_EQ(h.asks.size(), seconds >= 1800 ? 1u : 0u);
    }
}

TEST_F(HomeFlow, ConnectedShowsTheStoredNodeOrTheChoice)
{
    const struct {
        const char* name;
        std::optional<qint64> stored;
        std::optional<Node> choice;
        QString ip;
    } rows[] = {
        {"node 7 listed", 7, std::nullopt, QStringLiteral("198.51.100.7")},
        {"9 missing, choice 3", 9, node(3, "Chile"), QStringLiteral("198.51.100.3")},
        {"automatic, none", std::nullopt, std::nullopt, QStringLiteral("\u2014")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        F::State s;
        s.storedNodeId = r.stored;
        // Id 7 appears twice with different countries, to show that the first entry found is used.
        s.serverSelector.nodes = {node(7, "Norway"), node(7, "Duplicate"), node(3, "Chile")};
        if (r.choice)
            s.serverSelector.selectedNode = SelectedNode::node(*r.choice);
        s.button.vpnState = VPNState::connected;
        h.calls.clear();
        // Called on a bare state with no store around it, so what is checked is this function's
        // work and not that of later actions or lookups.
        home::syncVPNState(s, h.deps());
        EXPECT_EQ(s.displayIP, r.ip);
        EXPECT_EQ(s.serverSelector.connectedNodeId, r.stored);
        if (r.stored == 7) {
            EXPECT_EQ(s.displayLocation, QStringLiteral("Norway")) << "the first match";
        }
    }
}

TEST_F(HomeFlow, SettingsSyncReportsInOrder)
{
    F::State state;
    Effect<F::Action> sync = home::appSettingsSyncEffect(state);
    std::vector<F::Action> sent;
    auto registry = std::make_shared<EffectRegistry>();
    std::stop_source stop;
    // Started by hand with a context of the test's own, so the actions land in `sent` and no
    // reducer acts on them.
    auto task = sync.start({[&](F::Action a) { sent.push_back(std::move(a)); }, stop.get_token(), registry, {}});
    test::drainEvents();
    EXPECT_TRUE(sent.empty()) << "the first value is never reported";
    // The kill switch is written first, but one update makes one change: the reports come in the
    // sync's own order, the DNS preset before the kill switch.
    state.appSettings.update([](AppSettings& s) {
        s.killSwitch = true;
        s.dnsPreset = DNSPreset::family;
    });
    test::drainEvents();
    EXPECT_TRUE((sent == std::vector<F::Action>{F::DnsPresetChanged{}, F::KillSwitchChanged{true}}));
    sent.clear();
    // Three updates, one report: haptics are not followed here, and choosing node 7 a second time
    // changes nothing.
    state.appSettings.update([](AppSettings& s) { s.haptics = false; });
    state.appSettings.update([](AppSettings& s) { s.defaultServer = DefaultServerSelection::node(7); });
    state.appSettings.update([](AppSettings& s) { s.defaultServer = DefaultServerSelection::node(7); });
    test::drainEvents();
    EXPECT_TRUE((sent == std::vector<F::Action>{F::DefaultServerChanged{DefaultServerSelection::node(7)}}));
    // The effect would go on waiting for settings. It is stopped, and the loop drained, while
    // `sent`, which its callback refers to, still exists.
    stop.request_stop();
    registry->cancel(F::appSettingsSyncId);
    test::drainEvents();
}

TEST_F(HomeFlow, SavedServerResetsOnce)
{
    F::State state;
    state.appSettings.set([] {
        AppSettings s;
        s.defaultServer = DefaultServerSelection::node(12);
        s.savedServerResetDone = false;
        return s;
    }());
    state.serverSelector.selectedNode = SelectedNode::node(node(12, "Peru"));
    // Returns the id it cleared, here 12, and resets both the stored default and the selection on
    // screen. Leaving out either would bring the old server back.
    EXPECT_EQ(home::resetSavedServerOnce(state), 12);
    EXPECT_TRUE(log.contains(QStringLiteral("home: saved server reset to Auto once (T-NODES-16), cleared node 12")));
    EXPECT_TRUE(state.appSettings.get().defaultServer.isFastest());
    EXPECT_TRUE(state.serverSelector.selectedNode.isAutoSelect());
    log.clear();
    // The first call marked the reset as done in the settings, so a second one returns nothing and
    // logs nothing, and a server chosen later is left alone.
    EXPECT_EQ(home::resetSavedServerOnce(state), std::nullopt);
    EXPECT_TRUE(log.messages(QStringLiteral("home")).isEmpty());
}

TEST_F(HomeFlow, ViewModelEmitsOnlyWhatATickChanges)
{
    auto store = make();
    tap(*store);
    // Made after the connect has settled, so the counters below start from a quiet view and see
    // just the tick.
    HomeViewModel model(*store);
    int seconds = 0, text = 0, title = 0, ip = 0;
    QObject::connect(&model, &HomeViewModel::elapsedSecondsChanged, [&] { ++seconds; });
    QObject::connect(&model, &HomeViewModel::elapsedTextChanged, [&] { ++text; });
    QObject::connect(&model, &HomeViewModel::buttonTitleChanged, [&] { ++title; });
    QObject::connect(&model, &HomeViewModel::displayIPChanged, [&] { ++ip; });
    h.clock.advance(1s);
    test::drainEvents();
    EXPECT_EQ(seconds, 1);
    EXPECT_EQ(text, 1);
    EXPECT_EQ(title, 0);
    EXPECT_EQ(ip, 0);
    EXPECT_EQ(model.buttonTitle(), QStringLiteral("Stop"));
    // A repeated status changes nothing the view shows, so the view model announces nothing: every
    // property reads as before, the connection's clock included.
    const auto shown = [&model] {
        QVariantList values;
        const QMetaObject* meta = model.metaObject();
        // Starts at propertyOffset to read the view model's own properties and leave out those
        // inherited from QObject.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
            values << meta->property(i).read(&model);
        return values;
    };
    const QVariantList before = shown();
    store->send(F::Button{ButtonFeature::SystemStatusChanged{VpnStatus::connected}});
    test::drainEvents();
    EXPECT_EQ(shown(), before);
    // The 2 is the tick's one change of seconds and one of text, so the repeated status added
    // nothing.
    EXPECT_EQ(seconds + text + title + ip, 2);
}

// The real VPN manager (its core over the service doubles): a kill switch turned on after the
// hand-over stops while the first connect still waits on the tunnel service for its put. The core
// skips a connect while one runs, so the new connect must reach it only once the first returned.
TEST_F(HomeFlow, AReconnectWaitsForTheInterruptedConnectOfTheRealManager)
{
    QTemporaryDir dir;
    VpnServiceDouble service;
    test::TunnelControlDouble channel;
    // Holds the core's first put, which keeps the first connect unfinished inside the core while
    // the settings change.
    channel.hold = QStringLiteral("put");
    F::State state;
    state.serverSelector.isWindowVisible = false;
    auto core = std::make_shared<VPNCore>(VPNCore::Environment{
        .preferences = service.preferences(),
        .connection = service.connection(),
        .control = channel.channel(),
        .clock = h.clock.clock(),
        .activate = []() -> QCoro::Task<SystemExtensionActivationResult> { co_return SystemExtensionActivationResult::completed; },
        .container = dir.path(),
    });
    // Home's other clients remain the harness's doubles; the VPN client alone is replaced by one
    // over the real core.
    Dependencies deps = h.deps();
    deps.set(VPNManagerClient::make(core, {
                                              .settings = [settings = state.appSettings] { return settings.get(); },
                                              .accountId = [] { return std::optional<QString>(QStringLiteral("acct")); },
                                              .container = dir.path(),
                                          }));
    Store<F> store(std::move(state), deps);
    store.send(F::OnAppear{});
    test::drainEvents();
    tap(store);
    ASSERT_TRUE(store.state().connectHandedOver);
    ASSERT_EQ(channel.calls, std::vector<QString>{QStringLiteral("put")});

    store.state().appSettings.update([](AppSettings& s) { s.killSwitch = true; });
    test::drainEvents();
    // Stopping does not end the held connect, so a reconnect sent now would meet a busy core and
    // be skipped.
    EXPECT_TRUE(core->isConnecting()); // the first connect still waits for its put
    channel.release();
    // Goes on in steps of 100 ms, for at most 600 of them or one virtual minute, and drains after
    // each so that a wait begun by one step can run out in a later one. It leaves early once
    // connected.
    for (int i = 0; i < 600 && store.state().button.vpnState != VPNState::connected; ++i) {
        h.clock.advance(100ms);
        test::drainEvents();
    }
    EXPECT_EQ(store.state().button.vpnState, VPNState::connected);
    EXPECT_EQ(service.currentStatus(), VpnStatus::connected);
    // One put from each connect, the first with the old setting and the second with the new one.
    // Together with the missing log line this shows that the second connect reached the core after
    // the first had returned.
    EXPECT_EQ(channel.putKillSwitch, (std::vector<bool>{false, true}));
    EXPECT_FALSE(log.contains(QStringLiteral("vpn: connect skipped — call already in progress (F-2 guard)")));
}
