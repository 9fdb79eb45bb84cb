/*
 * Runs VPNCore against doubles of the profile service and the tunnel control channel, on a virtual
 * clock, and checks what it leaves behind: the stored profile, the calls recorded by both doubles,
 * marker files and log lines. A test wraps an operation in test::Running, then drains events or
 * advances the clock to move it along. To act in the middle of an operation, a test names a call
 * to be held, drains events until the operation is parked there, changes something, and releases
 * it. The parameterized suites share the same fixture and compare the end state with a table row.
 */
#include "services/vpn/vpn_core.h"
#include "services/vpn/vpn_manager_client.h"

#include "services/networking/run_task.h"
#include "shared/halvo_log.h"
#include "store/wakeup.h"
#include "support/test_support.h"
#include "support/tunnel_control_double.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "test_names.h"

#include <gtest/gtest.h>

#include <deque>

namespace halvo {
namespace {

using namespace std::chrono_literals;
using Status = VpnStatus;

// The one account these tests act for. Rows that need the extension to hold this user's config put
// the hash of this string in the channel's state, so the two must stay in step.
const QString account = QStringLiteral("account-1");

using ChannelDouble = test::TunnelControlDouble;

// Owns the doubles and the core under test. The operations run as coroutines on this thread's
// event loop, so nothing moves unless a test drains events, advances the clock or waits for a
// result.
class VPNCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The activation callback reads the member when it is called, not when the core is built,
        // so a test can still change the result after SetUp and before its connect.
        core = std::make_shared<VPNCore>(VPNCore::Environment{
            .preferences = service.preferences(),
            .connection = service.connection(),
            .control = channel.channel(),
            .clock = clock.clock(),
            .activate = [this]() -> QCoro::Task<SystemExtensionActivationResult> { co_return activation; },
            .container = dir.path(),
        });
    }
    void TearDown() override
    {
        // Lets work still waiting on the clock or the event loop run out while the core and the
        // doubles exist. Some tests drop a task without waiting for it, and its coroutine would
        // otherwise outlive the objects it uses.
        clock.run();
        test::drainEvents();
    }

    // The defaults describe the plain case: no kill switch and auto-connect on launch, so a
    // successful connect is expected to arm on-demand at its end.
    QCoro::Task<void> connect(bool killSwitch = false, AutoConnectMode mode = AutoConnectMode::onLaunch)
    {
        return core->connect(SingBoxConfig{"{}"}, killSwitch, mode, {}, account);
    }
    // Advances virtual time poll by poll until the task ends (or the budget runs out).
    template<class T>
    void runUntilDone(test::Running<T>& running, std::chrono::milliseconds budget = 60s)
    {
        // The default budget of 60 s is 600 steps, twice the length of the 30 s start watch, and
        // costs no real time. Running out of budget is not reported here; the test notices it by
        // the result it reads next. Events are drained after each step so that a coroutine woken
        // by the clock gets to its next wait before time moves again.
        for (auto spent = 0ms; !running.done() && spent < budget; spent += 100ms) {
            clock.advance(100ms);
            test::drainEvents();
        }
    }
    // Turns the expected exception into a value that can be compared. A task that ends normally
    // gives nullopt, while an exception of another type passes through and fails the test, so a
    // wrong kind of error is not mistaken for success. It takes the task's result, so it stands in
    // for get() and is not combined with it.
    template<class E, class T>
    std::optional<E> failure(test::Running<T>& running)
    {
        try {
            running.get();
        } catch (const E& e) {
            return e;
        }
        return std::nullopt;
    }
    // The expected lines hold characters outside ASCII, such as the dash and the arrow, so they
    // have to be decoded as UTF-8.
    bool logged(const char* line) const { return capture.contains(QString::fromUtf8(line)); }
    // Looks in the same directory that the core was given as its container, so it sees the marker
    // files the core writes and removes.
    bool marker(const QString& name) const { return QFile::exists(QDir(dir.path()).filePath(name)); }
    // Places a profile directly in the service double, as if it had been there before the core
    // started. This leaves no entry in service.calls, so call lists in the tests begin with the
    // core's own loadAll. Despite the name, passing false for armed installs the profile with
    // on-demand off, though its rule for any interface stays.
    void installArmedProfile(Status status, bool armed = true)
    {
        VpnProfile p;
        p.id = QStringLiteral("profile-1");
        p.providerBundleIdentifier = TunnelExtensionConstants::bundleIdentifier();
        p.enabled = true;
        p.onDemandEnabled = armed;
        p.onDemandRules = {{VpnProfile::Interface::any}};
        service.stored = p;
        service.setStatus(status);
    }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // core goes before the channel, service, clock and directory that its environment was built
    // from.
    QTemporaryDir dir;
    TestClock clock;
    VpnServiceDouble service;
    ChannelDouble channel;
    SystemExtensionActivationResult activation = SystemExtensionActivationResult::completed;
    std::shared_ptr<VPNCore> core;
    LogCapture capture;
};

// The kill switch outranks the mode: with it on, even AutoConnectMode::off yields a rule for any
// interface. With it off, the mode decides: no rule, any interface, or Wi-Fi alone.
TEST(VPNCoreRules, OnDemandRulesFollowKillSwitchAndMode)
{
    using I = VpnProfile::Interface;
    // Reduces the rules to their interface types, so the comparisons check number, order and type
    // and nothing else of a rule.
    const auto rules = [](AutoConnectMode mode, bool ks) {
        std::vector<I> out;
        for (const auto& rule : VPNCore::onDemandRules(mode, ks))
            out.push_back(rule.interfaceTypeMatch);
        return out;
    };
    for (const auto mode : {AutoConnectMode::off, AutoConnectMode::onLaunch, AutoConnectMode::onUntrustedWifi})
        EXPECT_EQ(rules(mode, true), std::vector<I>{I::any});
    EXPECT_EQ(rules(AutoConnectMode::off, false), std::vector<I>{});
    EXPECT_EQ(rules(AutoConnectMode::onLaunch, false), std::vector<I>{I::any});
    EXPECT_EQ(rules(AutoConnectMode::onUntrustedWifi, false), std::vector<I>{I::wifi});
}

// The plain successful connect. The first save installs the profile, load reads it back, start
// brings the session up, and the second save arms on-demand once the start watch has seen the
// session hold. A session that fails early is thus not restarted by on-demand. The two call lists
// are separate, so this test does not pin the order of a service call against a channel call.
TEST_F(VPNCoreTest, ConnectSavesPutsStartsWatchesAndArms)
{
    test::Running<void> running(connect());
    runUntilDone(running);
    running.get();
    EXPECT_EQ(service.calls, (std::vector<QString>{"loadAll", "save", "load", "start", "save"}));
    EXPECT_EQ(channel.calls, (std::vector<QString>{"put", "state"}));
    ASSERT_TRUE(service.stored);
    EXPECT_TRUE(service.stored->onDemandEnabled);
    EXPECT_EQ(service.stored->localizedDescription, QStringLiteral("Halvo"));
    // The marker stands for an arming still to be done. Here the arming took place, so a leftover
    // file would make a later step arm again.
    EXPECT_FALSE(marker(AppGroup::onDemandRearmPendingFileName));
    EXPECT_TRUE(logged("vpn: on-demand armed — the extension holds this account's config (connect) (T-MAC-26h)"));
    EXPECT_FALSE(core->isConnecting());
}

// With the kill switch on, the extension has to confirm it before the profile is touched. The
// empty call list shows that not even loadAll ran, so a missing reply leaves the system as it was.
TEST_F(VPNCoreTest, AnUnconfirmedKillSwitchSavesNothing)
{
    channel.killSwitchFailure = TunnelControlError::noReply();
    test::Running<void> running(connect(true));
    EXPECT_EQ(failure<TunnelControlError>(running), TunnelControlError::noReply());
    EXPECT_FALSE(service.stored);
    EXPECT_TRUE(service.calls.empty());
}

// An activation that still waits for the user's approval ends the connect with an error instead of
// leaving it pending. The connecting flag has to be cleared on this path too, or the core would go
// on reporting a connect that is over.
TEST_F(VPNCoreTest, AnApprovalStillOwedEndsTheConnect)
{
    activation = SystemExtensionActivationResult::awaitingApproval;
    test::Running<void> running(connect());
    EXPECT_TRUE(failure<SystemExtensionActivationError>(running));
    EXPECT_FALSE(core->isConnecting());
}

// Status 3 is connected. The kill switch is still sent, because that step comes before the profile
// is loaded; after loadAll the guard ends the connect without an error, so there is no save, put
// or start to disturb the running session.
TEST_F(VPNCoreTest, ATunnelAlreadyUpIsLeftAlone)
{
    installArmedProfile(Status::connected);
    test::Running<void> running(connect(true));
    running.get();
    EXPECT_TRUE(logged("vpn: connect skipped — tunnel already at status 3 (F-2 guard)"));
    EXPECT_EQ(service.calls, std::vector<QString>{"loadAll"});
    EXPECT_EQ(channel.calls, std::vector<QString>{"killSwitchOn"});
}

// The kill switch value in the put follows the profile as read back, not the argument of connect.
// Holding load opens the gap between the core's save and its read-back, where the test plays a
// second writer: connect was called with false, yet the put carries true.
TEST_F(VPNCoreTest, TheReadBackForcesThePutsKillSwitch)
{
    service.holdCalls = QStringLiteral("load");
    test::Running<void> running(connect(false));
    test::drainEvents();
    service.stored->includeAllNetworks = true; // another writer
    // The name is cleared before the release, since a later call of the same name would be held
    // again and the connect would not end.
    service.holdCalls.clear();
    service.release();
    runUntilDone(running);
    running.get();
    EXPECT_EQ(channel.putKillSwitch, std::vector<bool>{true});
    EXPECT_TRUE(logged("vpn: config put — the profile read back enforces includeAllNetworks (another writer), so the put says Kill "
                       "Switch on (T-MAC-26h)"));
}

// The connect is parked in its first save when the Stop arrives. The Stop finishes while that save
// is still held, so it does not wait for the connect. Once released, the connect finds that a
// teardown was requested, ends without an error, sends nothing to the extension and drops the
// marker, so nothing arms on-demand later.
TEST_F(VPNCoreTest, AStopDuringTheSaveDropsTheIntentAndPutsNothing)
{
    service.holdCalls = QStringLiteral("save");
    test::Running<void> running(connect());
    test::drainEvents();
    test::Running<void> stop(core->disconnect());
    stop.get();
    service.holdCalls.clear();
    service.release();
    running.get();
    EXPECT_TRUE(logged("vpn: config put skipped — teardown requested or profile changed mid-connect, the held on-demand intent "
                       "dropped (F1 guard, T-MAC-26c)"));
    EXPECT_TRUE(channel.calls.empty());
    EXPECT_FALSE(marker(AppGroup::onDemandRearmPendingFileName));
}

// A connect that arrives while a teardown saves the profile: a Stop's is waited for, so a Connect
// tapped right after a Stop is not lost; any other (a sign-out or deletion removing the profile, a
// suspension's clean-up, a disarm) ends it, so the tunnel never comes back up with the record the
// teardown took down, also when that teardown begins while the connect waits for a Stop.
enum class Teardown { stop, removeProfile, invalidateStoredConfig, disarmOnDemand, launchReconciliation };
// What the teardown, and the connect if it went on, leave of the installed profile.
enum class Left { removed, disarmed, armed };

// One teardown with a connect arriving in the middle of it. The call lists cover both operations
// together, in the order the doubles recorded them.
struct TeardownRow {
    const char* name;
    Teardown teardown;
    Status status; // of the tunnel as the teardown begins
    bool armed;
    bool signOutWhileWaiting; // a removal begins while the connect waits for the stop
    // Whether the connect goes on to start the tunnel. It also gives the expected final status,
    // and whether the connect may already be over while the teardown's save is held.
    bool starts;
    std::vector<QString> serviceCalls;
    std::vector<QString> channelCalls;
    Left profile;
};

class VPNCoreTeardownTest : public VPNCoreTest, public ::testing::WithParamInterface<TeardownRow> {
protected:
    // Passes on the core's own task and is not a coroutine itself. The disarm and the launch
    // reconciliation are the same method, told apart by its first argument.
    QCoro::Task<void> begin(Teardown teardown)
    {
        switch (teardown) {
        case Teardown::stop: return core->disconnect();
        case Teardown::removeProfile: return core->removeProfile();
        case Teardown::invalidateStoredConfig: return core->invalidateStoredConfig(account);
        case Teardown::disarmOnDemand: return core->disarmOnDemand(false, account);
        case Teardown::launchReconciliation: return core->disarmOnDemand(true, account);
        }
        // Reached by no enumerator; it gives the function a return value on the path after a
        // switch without a default.
        return core->disconnect();
    }
};

// The teardown is parked in its save before the connect begins, so the two surely overlap. A
// connect that meets a Stop is still waiting after 300 ms; one that meets another teardown has
// ended by then, although that teardown has not. The save is then released and both run to their
// end.
TEST_P(VPNCoreTeardownTest, AConnectWaitsOnlyForAStop)
{
    const TeardownRow& row = GetParam();
    installArmedProfile(row.status, row.armed);
    service.holdCalls = QStringLiteral("save");
    test::Running<void> teardown(begin(row.teardown));
    test::drainEvents();
    test::Running<void> running(connect());
    std::optional<test::Running<void>> signOut;
    if (row.signOutWhileWaiting) {
        clock.advance(300ms);
        test::drainEvents();
        EXPECT_FALSE(running.done()) << row.name << ": it waits for the stop";
        // The removal starts while the Stop's save is still held. The waiting connect has to
        // notice it and end within the next 300 ms, without waiting for the Stop to finish.
        signOut.emplace(core->removeProfile());
    }
    clock.advance(300ms);
    test::drainEvents();
    EXPECT_EQ(running.done(), !row.starts) << row.name;
    // Checked in both directions: the waiting line has to appear for a Stop and has to be absent
    // for the other teardowns.
    EXPECT_EQ(logged("vpn: connect — waiting for the stop in progress to end (T-CFG-47)"), row.teardown == Teardown::stop)
        << row.name;
    service.holdCalls.clear();
    service.release();
    // The teardowns are finished before the connect, which may depend on the Stop's end. Getting
    // each result also shows that neither the teardown nor the connect ended in an exception.
    runUntilDone(teardown);
    teardown.get();
    if (signOut) {
        runUntilDone(*signOut);
        signOut->get();
    }
    runUntilDone(running);
    running.get();
    EXPECT_EQ(logged("vpn: connect skipped — teardown in progress (T-CFG-47)"), !row.starts) << row.name;
    EXPECT_EQ(service.calls, row.serviceCalls) << row.name;
    EXPECT_EQ(channel.calls, row.channelCalls) << row.name;
    switch (row.profile) {
    case Left::removed: EXPECT_FALSE(service.stored) << row.name; break;
    case Left::disarmed:
    case Left::armed:
        // Asserted rather than expected, because the next line reads through the optional, which
        // is undefined when it is empty.
        ASSERT_TRUE(service.stored) << row.name;
        EXPECT_EQ(service.stored->onDemandEnabled, row.profile == Left::armed) << row.name;
        break;
    }
    EXPECT_EQ(service.currentStatus(), row.starts ? Status::connected : Status::disconnected) << row.name;
}

// The three booleans of a row are, in order: armed, sign-out while waiting, starts. In the first
// row the list splits after "stop": loadAll, save and stop belong to the Stop, and save, load,
// start, save to the connect, which needs no second loadAll because the profile is cached by then.
// In the second row the connect adds nothing: the second save and the remove are the removal's.
// The launch reconciliation sends no revoke, since the extension double holds no config by default
// and there is nothing to discard.
INSTANTIATE_TEST_SUITE_P(Teardowns, VPNCoreTeardownTest,
                         ::testing::Values(TeardownRow{"a stop alone",
                                                       Teardown::stop,
                                                       Status::connected,
                                                       false,
                                                       false,
                                                       true,
                                                       {"loadAll", "save", "stop", "save", "load", "start", "save"},
                                                       {"put", "state"},
                                                       Left::armed},
                                           TeardownRow{"a stop, then a sign out while the connect waits",
                                                       Teardown::stop,
                                                       Status::connected,
                                                       false,
                                                       true,
                                                       false,
                                                       {"loadAll", "save", "save", "stop", "remove"},
                                                       {"state", "revoke"},
                                                       Left::removed},
                                           TeardownRow{"a sign out, tunnel up",
                                                       Teardown::removeProfile,
                                                       Status::connected,
                                                       true,
                                                       false,
                                                       false,
                                                       {"loadAll", "save", "remove"},
                                                       {"state", "revoke"},
                                                       Left::removed},
                                           TeardownRow{"a sign out, tunnel down",
                                                       Teardown::removeProfile,
                                                       Status::disconnected,
                                                       true,
                                                       false,
                                                       false,
                                                       {"loadAll", "save", "remove"},
                                                       {"state", "revoke"},
                                                       Left::removed},
                                           TeardownRow{"a suspension's clean up",
                                                       Teardown::invalidateStoredConfig,
                                                       Status::disconnected,
                                                       true,
                                                       false,
                                                       false,
                                                       {"loadAll", "save"},
                                                       {"state", "revoke"},
                                                       Left::disarmed},
                                           TeardownRow{"a disarm",
                                                       Teardown::disarmOnDemand,
                                                       Status::disconnected,
                                                       true,
                                                       false,
                                                       false,
                                                       {"loadAll", "save"},
                                                       {"state", "revoke"},
                                                       Left::disarmed},
                                           TeardownRow{"the launch reconciliation",
                                                       Teardown::launchReconciliation,
                                                       Status::disconnected,
                                                       true,
                                                       false,
                                                       false,
                                                       {"loadAll", "save"},
                                                       {"state"},
                                                       Left::disarmed}),
                         [](const auto& info) { return test::rowName(info); });

// A start whose session does not reach connected within the watch. The outcome depends on the
// status at the end of the watch and on the kill switch.
struct NotUpRow {
    const char* name;
    bool killSwitch;
    // The statuses the service double goes through on start. Ending the list at connecting keeps
    // the session there until the test or a stop changes it.
    std::vector<Status> startSteps;
    std::optional<Status> laterStatus; // set after the first poll
    bool throwsNotConnected;
    const char* line;
};

class VPNCoreNotUpTest : public VPNCoreTest, public ::testing::WithParamInterface<NotUpRow> {};

// Plays a start that stays short of connected and runs the clock through the whole watch. In the
// three rows the intent marker has to be gone afterwards, so a failed start does not lead to a
// later arming.
TEST_P(VPNCoreNotUpTest, EndsAsTheStatusSays)
{
    const NotUpRow& row = GetParam();
    service.startSteps = row.startSteps;
    // Gives a stop a way to end, so that the branches which bring the session down see it reach
    // disconnected.
    service.stopSteps = {Status::disconnecting, Status::disconnected};
    test::Running<void> running(connect(row.killSwitch));
    test::drainEvents();
    // The later status comes after one poll, so the watch has seen connecting first and the
    // session counts as one that started and went down, not as one that had yet to begin.
    if (row.laterStatus) {
        clock.advance(100ms);
        test::drainEvents();
        service.setStatus(*row.laterStatus);
    }
    runUntilDone(running);
    const auto error = failure<MacOSOwnStartError>(running);
    EXPECT_EQ(error.has_value(), row.throwsNotConnected) << row.name;
    if (error) {
        EXPECT_EQ(error->kind(), MacOSOwnStartError::Case::notConnected);
    }
    EXPECT_TRUE(logged(row.line)) << row.name;
    EXPECT_FALSE(marker(AppGroup::onDemandRearmPendingFileName));
}

// With the kill switch off, a session that went down by itself ends the connect without an error,
// as nothing is left to clean up. One stuck in connecting is stopped and reported. Under the kill
// switch the same "down again" status is reported as well, because the profile would otherwise
// hold the computer offline.
INSTANTIATE_TEST_SUITE_P(
    Branches, VPNCoreNotUpTest,
    ::testing::Values(NotUpRow{"down again",
                               false,
                               {Status::connecting},
                               Status::disconnected,
                               false,
                               "vpn: own start — the session did not reach connected in time and is down; on-demand not armed, the "
                               "intent dropped (T-MAC-26g)"},
                      NotUpRow{"stuck connecting",
                               false,
                               {Status::connecting},
                               std::nullopt,
                               true,
                               "vpn: own start — the session did not reach connected in time and is still not down (status 2); "
                               "brought down, so it does not sit in Starting, the intent dropped (T-MAC-26hb)"},
                      NotUpRow{"kill switch",
                               true,
                               {Status::connecting},
                               Status::disconnected,
                               true,
                               "vpn: own start — the session did not reach connected in time under the Kill Switch; brought down, "
                               "so the computer is not held offline, the intent dropped (T-MAC-26g)"}),
    [](const auto& info) { return test::rowName(info); });

// Reaching connected is not enough; the session has to stay there for a while before on-demand is
// armed. Five polls, 0.5 s, put the test inside that hold. The drop to disconnected then has to
// surface as leftConnected, not as notConnected, which is the error for a session that did not
// come up.
TEST_F(VPNCoreTest, ASessionThatLeavesConnectedBeforeArmingIsBroughtDown)
{
    test::Running<void> running(connect());
    for (int i = 0; i < 5; ++i) {
        clock.advance(100ms);
        test::drainEvents();
    }
    service.setStatus(Status::disconnected);
    runUntilDone(running);
    EXPECT_EQ(failure<MacOSOwnStartError>(running), MacOSOwnStartError(MacOSOwnStartError::Case::leftConnected));
    EXPECT_TRUE(logged("vpn: own start brought down by this app, a start then a stop — left connected before arming (T-MAC-26h)"));
}

// Reads come at 0 s, 0.1 s, ...: the 300th at 29.9 s, after 299 intervals.
TEST_F(VPNCoreTest, TheWatchTakesAConnectionAtItsThreeHundredthRead)
{
    // Installed with on-demand off, and connected below with mode off, so arming plays no part and
    // the watch can be called on its own.
    installArmedProfile(Status::disconnected, false);
    // The returned task is dropped on purpose. A QCoro coroutine starts at once and goes on after
    // its task object is gone, so running the clock and draining events brings this connect to its
    // end.
    core->connect(SingBoxConfig{"{}"}, false, AutoConnectMode::off, {}, account); // caches the profile
    clock.run();
    test::drainEvents();
    const VpnManagerRef profile = core->manager();
    ASSERT_TRUE(profile);
    // With 298 steps the watch has read 299 times, at 0 s to 29.8 s, and its 300th read at 29.9 s
    // still finds the connection. With 299 steps the 300th read has already seen connecting, so a
    // connection made after it is too late.
    for (const int connectAt : {298, 299}) {
        // The round before leaves the status at connected, which the new watch would take at its
        // first read, so the status is put back.
        service.setStatus(Status::connecting);
        const std::int64_t epoch = core->startEpoch();
        test::Running<StartWatchResult> watch(core->watchStart(profile, epoch, false, {}));
        for (int i = 0; i < connectAt; ++i) {
            clock.advance(100ms);
            test::drainEvents();
        }
        service.setStatus(Status::connected);
        runUntilDone(watch);
        EXPECT_EQ(watch.get(), connectAt == 298 ? StartWatchResult::heldConnected : StartWatchResult::notUpInTime) << connectAt;
    }
}

// Two watches on one connected profile. The first sees connected turn to reasserting in the middle
// of its hold and still reports heldConnected, so a brief renegotiation does not bring a good
// session down. The second is interrupted by a disconnect and reports stoodDown, a result of its
// own that is neither success nor failure of the start.
TEST_F(VPNCoreTest, ReassertingDuringTheHoldStillCountsAndAStopStandsTheWatchDown)
{
    installArmedProfile(Status::disconnected, false);
    core->connect(SingBoxConfig{"{}"}, false, AutoConnectMode::off, {}, account);
    clock.run();
    test::drainEvents();
    const VpnManagerRef profile = core->manager();
    service.setStatus(Status::connected);
    // The epoch is read at the moment the watch begins, which ties the watch to the start that is
    // current then. A value read earlier could belong to a start that is already over.
    test::Running<StartWatchResult> held(core->watchStart(profile, core->startEpoch(), true, {}));
    clock.advance(500ms);
    test::drainEvents();
    service.setStatus(Status::reasserting);
    runUntilDone(held);
    EXPECT_EQ(held.get(), StartWatchResult::heldConnected);

    test::Running<StartWatchResult> stood(core->watchStart(profile, core->startEpoch(), true, {}));
    // The task is dropped, but the disconnect runs as far as it can at once, so the watch finds it
    // at its next poll.
    core->disconnect();
    runUntilDone(stood);
    EXPECT_EQ(stood.get(), StartWatchResult::stoodDown);
}

// The caller's stop reaches the start watch through the manager's connect: a session stuck in
// connecting is left to the caller's stop, not watched for 30 s and brought down.
TEST_F(VPNCoreTest, TheCallersStopStandsTheStartWatchDown)
{
    // The session stays in connecting, so without the caller's stop the watch would run its full
    // 30 s.
    service.startSteps = {Status::connecting};
    // Goes through the client instead of the core, because the stop token is handed over there.
    // The settings callback turns auto-connect on, which gives the connect an intent to keep.
    const VPNManagerClient client = VPNManagerClient::make(core, {.settings =
                                                                      [] {
                                                                          AppSettings settings;
                                                                          settings.autoConnect = AutoConnectMode::onLaunch;
                                                                          return settings;
                                                                      },
                                                                  .accountId = [] { return std::optional<QString>(account); },
                                                                  .container = dir.path()});
    std::stop_source caller;
    test::Running<void> running(client.connect(SingBoxConfig{"{}"}, caller.get_token()));
    // One second is well inside the 30 s watch, so the connect is surely polling when the stop is
    // requested.
    clock.advance(1s);
    test::drainEvents();
    caller.request_stop();
    test::drainEvents();
    // One more poll interval is enough for the connect to end. A stop noticed at the end of the
    // watch alone would fail the assertion below.
    clock.advance(100ms);
    test::drainEvents();
    ASSERT_TRUE(running.done());
    // A connect cancelled by its caller ends without an error. Unlike a start that failed, it
    // keeps the intent, because nothing has shown that the session is bad.
    running.get();
    EXPECT_TRUE(logged("vpn: on-demand held — the start's watch stood down (another profile step, a cancelled Connect); the intent "
                       "is kept (T-MAC-26g)"));
    EXPECT_EQ(std::count(service.calls.begin(), service.calls.end(), QStringLiteral("start")), 1);
}

// An account suspended while a connect runs: the connect gives way, the disarm and revoke run.
class VPNCoreInvalidationTest : public VPNCoreTest, public ::testing::WithParamInterface<const char*> {};

// The parameter says where the connect is when the invalidation arrives: in the profile save, in
// the config put, or in the start watch. In each case the connect must end without an error and
// without arming, and the profile must finish disarmed with a revoke sent.
TEST_P(VPNCoreInvalidationTest, TheConnectGivesWayAndTheRevokeIsSent)
{
    const QString where = QString::fromLatin1(GetParam());
    if (where == QStringLiteral("save"))
        service.holdCalls = where;
    else if (where == QStringLiteral("put"))
        channel.hold = where;
    test::Running<void> running(connect());
    test::drainEvents();
    // The watch has no call to hold, so the clock brings the connect there: after one second the
    // session is up but not yet armed.
    if (where == QStringLiteral("watch")) {
        clock.advance(1s);
        test::drainEvents();
    }
    test::Running<void> invalidation(core->invalidateStoredConfig(account));
    test::drainEvents();
    service.holdCalls.clear();
    // Both doubles are released whatever the parameter, as at most one of them holds a call.
    service.release();
    channel.release();
    runUntilDone(running);
    runUntilDone(invalidation);
    running.get();
    invalidation.get();
    EXPECT_TRUE(
        logged("vpn: stored-config invalidation during a connect — the connect gives way, disarming and revoking (R-EDE-17)"));
    EXPECT_FALSE(logged("vpn: on-demand armed — the extension holds this account's config (connect) (T-MAC-26h)"));
    EXPECT_NE(std::find(channel.calls.begin(), channel.calls.end(), QStringLiteral("revoke")), channel.calls.end());
    // A connect interrupted before its put must not send the config afterwards, or the extension
    // would hold again what the revoke has just discarded.
    if (where == QStringLiteral("save")) {
        EXPECT_EQ(std::find(channel.calls.begin(), channel.calls.end(), QStringLiteral("put")), channel.calls.end());
    }
    if (where == QStringLiteral("put")) {
        // The revoke waited for the put in flight.
        const auto put = std::find(channel.calls.begin(), channel.calls.end(), QStringLiteral("put"));
        // The order matters: a revoke that overtook the put would leave the config in place. The
        // comparison also covers a missing put, since its iterator would be the end and could not
        // be less than the revoke's.
        const auto revoke = std::find(channel.calls.begin(), channel.calls.end(), QStringLiteral("revoke"));
        EXPECT_LT(put, revoke);
        EXPECT_TRUE(logged("vpn: config revoke waiting on the config put in flight (T-MAC-26h)"));
    }
    ASSERT_TRUE(service.stored);
    EXPECT_FALSE(service.stored->onDemandEnabled);
}

INSTANTIATE_TEST_SUITE_P(During, VPNCoreInvalidationTest, ::testing::Values("save", "put", "watch"));

// Follows a revoke over two runs. The first cannot be delivered; the disarm still ends without an
// error, but leaves a marker file that records the debt. The launch reconciliation finds the
// marker, sends the revoke again and removes the file once the extension has confirmed it.
TEST_F(VPNCoreTest, AnUnconfirmedRevokeIsOwedAndPaidAtLaunch)
{
    installArmedProfile(Status::disconnected, false);
    channel.revokeFailure = TunnelControlError::unreachable(4099);
    test::Running<void> disarm(core->disarmOnDemand(false, account));
    disarm.get();
    EXPECT_TRUE(marker(AppGroup::tunnelConfigRevokeOwedFileName));
    EXPECT_TRUE(logged("vpn: config revoke — not confirmed (no listener, refused or interrupted, XPC code 4099); owed, the next "
                       "launch sends it again (invalidation, already off) (T-MAC-26h)"));

    channel.revokeFailure.reset();
    test::Running<void> launch(core->disarmOnDemand(true, account));
    launch.get();
    EXPECT_FALSE(marker(AppGroup::tunnelConfigRevokeOwedFileName));
    EXPECT_TRUE(logged("vpn: config revoke confirmed — the extension discarded this user's config (launch, owed) (T-MAC-26h)"));
}

// What the extension answers at launch and what should become of an armed profile. The intent is
// the marker that asks for on-demand to be armed again after a later connect.
struct LaunchRow {
    const char* name;
    TunnelControl::State state;
    bool failState;
    bool staysArmed;
    bool intent;
    bool owed = false; // a revoke is owed, and sending it again fails
};

class VPNCoreLaunchTest : public VPNCoreTest, public ::testing::WithParamInterface<LaunchRow> {};

// The profile is armed and the tunnel down in every row, so the outcome follows from the
// extension's answer and the owed revoke alone.
TEST_P(VPNCoreLaunchTest, DecidesByWhatTheExtensionHolds)
{
    const LaunchRow& row = GetParam();
    installArmedProfile(Status::disconnected);
    channel.state = row.state;
    if (row.failState)
        channel.stateFailure = TunnelControlError::noReply();
    // Sets up the debt as an earlier run would have left it. The new attempt is refused, so the
    // marker has to survive; with a revoke that succeeded it would be removed.
    if (row.owed) {
        ASSERT_TRUE(AppGroup::setTunnelConfigRevokeOwed(true, dir.path()));
        channel.revokeFailure = TunnelControlError::refused(3);
    }
    test::Running<void> launch(core->disarmOnDemand(true, account));
    launch.get();
    EXPECT_EQ(service.stored->onDemandEnabled, row.staysArmed) << row.name;
    EXPECT_EQ(marker(AppGroup::onDemandRearmPendingFileName), row.intent) << row.name;
    EXPECT_EQ(marker(AppGroup::tunnelConfigRevokeOwedFileName), row.owed) << row.name;
}

// The profile stays armed unless the extension surely has nothing to run for it. An empty
// extension disarms and keeps the intent. A failed state request, a reply without an account and a
// hash that is not this account's leave it armed. An owed revoke outweighs the matching hash: the
// held config is one to be discarded, so the profile is disarmed and no intent is kept.
INSTANTIATE_TEST_SUITE_P(
    Holds, VPNCoreLaunchTest,
    ::testing::Values(LaunchRow{"ours", {true, TunnelControl::accountHash(account), true}, false, true, false},
                      LaunchRow{"no account in the reply", {true, std::nullopt, true}, false, true, false},
                      LaunchRow{"empty", {false, std::nullopt, false}, false, false, true},
                      LaunchRow{"foreign", {true, QByteArray(32, 'x'), false}, false, true, false},
                      LaunchRow{"unknown", {}, true, true, false},
                      LaunchRow{"revoke owed", {true, TunnelControl::accountHash(account), true}, false, false, false, true}),
    [](const auto& info) { return test::rowName(info); });

// The same empty reply as in the table above, which would disarm and write the intent marker. Here
// a Stop runs while the launch step waits for that reply, so the decision rests on an outdated
// view and is dropped. The absent marker shows that the launch step did not act after the Stop.
TEST_F(VPNCoreTest, ALaunchDecisionGivesWayToAStopDuringTheStateRead)
{
    installArmedProfile(Status::disconnected);
    channel.state = {false, std::nullopt, false};
    channel.hold = QStringLiteral("state");
    test::Running<void> launch(core->disarmOnDemand(true, account));
    test::drainEvents();
    test::Running<void> stop(core->disconnect());
    test::drainEvents();
    channel.release();
    launch.get();
    stop.get();
    EXPECT_TRUE(logged("vpn: on-demand disarm — another profile step ran while the extension was asked; left to it (T-MAC-26h)"));
    EXPECT_FALSE(marker(AppGroup::onDemandRearmPendingFileName));
}

// A settings change, the state it meets, and the profile expected afterwards. startFollows tells
// the core that the caller is about to start the tunnel.
struct ApplyRow {
    const char* name;
    bool killSwitch;
    AutoConnectMode mode;
    Status status;
    bool startFollows;
    bool held; // the extension holds this account's config
    bool saved;
    bool armed;
    bool intent;
};

class VPNCoreApplyTest : public VPNCoreTest, public ::testing::WithParamInterface<ApplyRow> {};

// The profile begins with on-demand and includeAllNetworks off, so a value that is on afterwards
// was put there by applySettings.
TEST_P(VPNCoreApplyTest, BringsTheProfileInLine)
{
    const ApplyRow& row = GetParam();
    installArmedProfile(row.status, false);
    if (row.held)
        channel.state = {true, TunnelControl::accountHash(account), true};
    test::Running<void> apply(core->applySettings(row.killSwitch, row.mode, row.startFollows, account));
    apply.get();
    // Saved means exactly one save: a row that expects one also fails when the core writes the
    // profile twice.
    const bool saved = std::count(service.calls.begin(), service.calls.end(), QStringLiteral("save")) == 1;
    EXPECT_EQ(saved, row.saved) << row.name;
    EXPECT_EQ(service.stored->onDemandEnabled, row.armed) << row.name;
    // Compared after a save alone. A change that was held back leaves the old value, which differs
    // from the requested one in the rows that turn the kill switch on without saving.
    if (saved) {
        EXPECT_EQ(service.stored->includeAllNetworks, row.killSwitch) << row.name;
    }
    EXPECT_EQ(marker(AppGroup::onDemandRearmPendingFileName), row.intent) << row.name;
}

// Turning the kill switch on is saved if the tunnel is down and either a start follows or
// auto-connect is on; otherwise the profile is left as it is. When it is saved it is also armed,
// even with mode off. Auto-connect without a held config saves the profile disarmed and leaves the
// intent marker, since arming would start a tunnel that has nothing to run.
INSTANTIATE_TEST_SUITE_P(
    Postures, VPNCoreApplyTest,
    ::testing::Values(
        ApplyRow{"all off", false, AutoConnectMode::off, Status::disconnected, false, true, true, false, false},
        ApplyRow{"auto on held", false, AutoConnectMode::onLaunch, Status::disconnected, false, true, true, true, false},
        ApplyRow{"auto on nothing held", false, AutoConnectMode::onLaunch, Status::disconnected, false, false, true, false, true},
        ApplyRow{"ks on tunnel up", true, AutoConnectMode::off, Status::connected, false, true, false, false, false},
        ApplyRow{"ks on down no start", true, AutoConnectMode::off, Status::disconnected, false, true, false, false, false},
        ApplyRow{"ks on down start follows", true, AutoConnectMode::off, Status::disconnected, true, true, true, true, false},
        ApplyRow{"ks on down auto", true, AutoConnectMode::onUntrustedWifi, Status::invalid, false, true, true, true, false}),
    [](const auto& info) { return test::rowName(info); });

// The first call is parked in its save, so the other two have to queue behind it. Three saves show
// that calls are neither merged nor dropped, although the third asks for the same settings as the
// first; the last caller's settings are therefore the ones that remain.
TEST_F(VPNCoreTest, AppliesRunOneAfterAnother)
{
    installArmedProfile(Status::disconnected, false);
    service.holdCalls = QStringLiteral("save");
    test::Running<void> first(core->applySettings(false, AutoConnectMode::off, false, account));
    test::drainEvents();
    test::Running<void> second(core->applySettings(false, AutoConnectMode::onLaunch, false, account));
    test::Running<void> third(core->applySettings(false, AutoConnectMode::off, false, account));
    test::drainEvents();
    EXPECT_TRUE(logged("vpn: applySettings waiting on in-flight applySettings (T-CFG-43)"));
    service.holdCalls.clear();
    service.release();
    first.get();
    second.get();
    third.get();
    EXPECT_EQ(std::count(service.calls.begin(), service.calls.end(), QStringLiteral("save")), 3);
}

// Walks one core through the three answers in order: no profile, a profile while the extension
// holds no config, and both present. The first two errors differ, so a caller can tell what is
// lacking. The last case sends no config itself and relies on what the extension already holds for
// this account.
TEST_F(VPNCoreTest, StartInstalledRefusals)
{
    test::Running<void> nothing(core->startInstalled(account));
    EXPECT_EQ(failure<VPNStartError>(nothing), VPNStartError(VPNStartError::Case::notInstalled));
    installArmedProfile(Status::disconnected, false);
    test::Running<void> empty(core->startInstalled(account));
    EXPECT_EQ(failure<VPNStartError>(empty), VPNStartError(VPNStartError::Case::noStoredConfig));
    channel.state = {true, TunnelControl::accountHash(account), true};
    test::Running<void> started(core->startInstalled(account));
    started.get();
    EXPECT_EQ(service.currentStatus(), Status::connected);
}

// A new stream gives a value at once, so a reader need not wait for a change: invalid while no
// profile is installed, otherwise the profile's current status. Later changes follow; 2 in the log
// line is connecting.
TEST_F(VPNCoreTest, TheStatusStreamStartsWithTheCurrentStatusAndFollowsTheProfile)
{
    AsyncStream<VpnStatus> none = core->status();
    EXPECT_EQ(test::run(none.next()), Status::invalid);
    installArmedProfile(Status::disconnected, false);
    // A second core, which has not looked for a profile yet. It gets no activation callback, as
    // nothing here connects with it.
    VPNCore fresh(
        VPNCore::Environment{service.preferences(), service.connection(), channel.channel(), clock.clock(), {}, dir.path()});
    AsyncStream<VpnStatus> stream = fresh.status();
    EXPECT_EQ(test::run(stream.next()), Status::disconnected);
    service.setStatus(Status::connecting);
    EXPECT_EQ(test::run(stream.next()), Status::connecting);
    EXPECT_TRUE(logged("vpn: status → 2"));
}

// The stream is destroyed while the core still waits for loadAll, before it can observe the
// profile. When the load ends, the core must see that the stream is gone and register nothing, or
// an observer would remain with no reader.
TEST_F(VPNCoreTest, AStreamDroppedBeforeItsObserverIsRegisteredLeavesNoObserver)
{
    installArmedProfile(Status::disconnected, false);
    service.holdCalls = QStringLiteral("loadAll");
    {
        AsyncStream<VpnStatus> dropped = core->status();
        test::drainEvents();
    }
    service.holdCalls.clear();
    service.release();
    test::drainEvents();
    // Shows that the load did finish after the stream was dropped. Without this, the two missing
    // log lines below could simply mean that nothing had run yet.
    ASSERT_TRUE(core->manager());
    service.setStatus(Status::connecting);
    EXPECT_FALSE(logged("vpn: status observer started — current=1"));
    EXPECT_FALSE(logged("vpn: status → 2"));
}

// The stream begins without a profile and has to find the one installed later. Three statuses come
// about before the next read, and the reader gets them one by one in order: the changes are queued
// and not reduced to the latest.
TEST_F(VPNCoreTest, TheStatusStreamTakesUpAProfileInstalledAfterItStarted)
{
    AsyncStream<VpnStatus> stream = core->status();
    EXPECT_EQ(test::run(stream.next()), Status::invalid);
    installArmedProfile(Status::disconnected, false); // another writer installs it
    service.setStatus(Status::connecting);
    service.setStatus(Status::connected);
    EXPECT_EQ(test::run(stream.next()), Status::disconnected);
    EXPECT_EQ(test::run(stream.next()), Status::connecting);
    EXPECT_EQ(test::run(stream.next()), Status::connected);
    ASSERT_TRUE(core->manager());
    EXPECT_EQ(core->manager()->profile.id, QStringLiteral("profile-1"));
}

// The kill switch's two halves: "on" reaches the extension before the profile is saved; "off"
// after the save, and only when the profile read back no longer enforces includeAllNetworks.
TEST_F(VPNCoreTest, TheKillSwitchReachesTheExtensionOnBeforeTheSaveAndOffAfterIt)
{
    // One save cut into two halves, with the channel calls expected on each side of it.
    const struct {
        const char* name;
        bool killSwitch;
        bool anotherWriterKeepsIt; // saves includeAllNetworks between our save and our read-back
        std::vector<QString> beforeSave;
        std::vector<QString> afterSave;
    } cases[] = {
        {"on", true, false, {"killSwitchOn", "state"}, {}},
        {"off, the read-back agrees", false, false, {"state"}, {"killSwitchOff"}},
        {"off, another writer keeps it on", false, true, {"state"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installArmedProfile(Status::disconnected, false);
        // A new core for each case, so that no profile cached in the case before hides what the
        // service now holds.
        VPNCore fresh(
            VPNCore::Environment{service.preferences(), service.connection(), channel.channel(), clock.clock(), {}, dir.path()});
        channel.calls.clear();
        service.holdCalls = QStringLiteral("save");
        // Auto-connect is on and a start follows, so the kill switch case is not held back and
        // does reach its save.
        test::Running<void> apply(fresh.applySettings(c.killSwitch, AutoConnectMode::onLaunch, true, account));
        test::drainEvents();
        EXPECT_EQ(channel.calls, c.beforeSave);
        channel.calls.clear();
        // The next hold is set before the save is released, so the operation runs on from the save
        // and stops again at its read-back. That gap is where the other writer's change has to
        // fall.
        service.holdCalls = QStringLiteral("load");
        service.release();
        test::drainEvents();
        if (c.anotherWriterKeepsIt)
            service.stored->includeAllNetworks = true;
        service.holdCalls.clear();
        service.release();
        apply.get();
        EXPECT_EQ(channel.calls, c.afterSave);

        // The cached profile carries what was read back, so a later save keeps the other writer's value.
        test::Running<void> stop(fresh.disconnect());
        stop.get();
        // In the third case the core asked for off and the other writer chose on. The disconnect
        // saves the profile again, and the value has to be on still; a cache filled from the
        // core's own request would have turned it off.
        EXPECT_EQ(service.stored->includeAllNetworks, c.killSwitch || c.anotherWriterKeepsIt);
    }
    EXPECT_TRUE(logged("vpn: Kill Switch off — not sent, the profile read back still enforces includeAllNetworks (another "
                       "writer); the extension keeps the gVisor stack (applySettings) (T-MAC-26h)"));
}

// The machine's profile went away under the cached one (another user removed it, the service
// lost its state file), or was replaced by another: every operation loads again once and goes on.
enum class Op { connect, disconnect, apply, invalidate, launch, remove };

// One operation that meets a stale cached profile, with or without another profile in its place.
struct LostRow {
    const char* name;
    Op op;
    std::optional<Status> replacement; // another profile, armed, is installed now, with this status
    // What the service holds afterwards (nothing, or armed or not) and the status it reports.
    std::optional<bool> storedArmed;
    Status status;
    int revokes;
};

class VPNCoreLostProfileTest : public VPNCoreTest, public ::testing::WithParamInterface<LostRow> {};

// Makes the cache stale by having the core load a profile and then taking it out of the service
// behind its back. The operation has to recover by itself: no error reaches the caller.
TEST_P(VPNCoreLostProfileTest, TheOperationLoadsAgainAndGoesOn)
{
    const LostRow& row = GetParam();
    installArmedProfile(Status::disconnected);
    // The lost profile gets an id of its own, so the checks at the end can tell whether it was
    // written back.
    service.stored->id = QStringLiteral("profile-lost");
    ASSERT_FALSE(test::run(core->connectedDate())); // caches the profile
    ASSERT_TRUE(core->manager());
    service.stored.reset();
    if (row.replacement) {
        installArmedProfile(*row.replacement);
        service.stored->id = QStringLiteral("profile-9");
    }
    channel.calls.clear();

    // The lambda is called at once and merely returns the task; it is not a coroutine. That
    // matters because the lambda object is gone after this statement, and a coroutine that used
    // its captures later would read destroyed memory.
    QCoro::Task<void> task = [&]() -> QCoro::Task<void> {
        switch (row.op) {
        case Op::connect: return connect(false, AutoConnectMode::onLaunch);
        case Op::disconnect: return core->disconnect();
        case Op::apply: return core->applySettings(false, AutoConnectMode::onLaunch, false, account);
        case Op::invalidate: return core->disarmOnDemand(false, account);
        case Op::launch: return core->disarmOnDemand(true, account);
        // Removal leaves the switch and is handled by the return below it, which also gives the
        // lambda a result on every path.
        case Op::remove: break;
        }
        return core->removeProfile();
    }();
    test::Running<void> running(std::move(task));
    runUntilDone(running);
    running.get();

    for (const auto& line : capture.messages())
        EXPECT_FALSE(line.contains(QStringLiteral("NEVPNError 6:"))) << line.toStdString();
    // Exactly one reload: none would mean the stale profile was used unnoticed, several would mean
    // the operation kept trying.
    EXPECT_EQ(capture.messages().filter(QStringLiteral("the service no longer holds the cached profile")).size(), 1);
    EXPECT_EQ(service.stored.has_value(), row.storedArmed.has_value());
    if (service.stored && row.storedArmed) {
        // The operation must work on the profile that is installed now, or on a new one, and not
        // bring the lost one back.
        EXPECT_NE(service.stored->id, QStringLiteral("profile-lost"));
        EXPECT_EQ(service.stored->onDemandEnabled, *row.storedArmed);
    }
    EXPECT_EQ(service.currentStatus(), row.status);
    EXPECT_EQ(std::count(channel.calls.begin(), channel.calls.end(), QStringLiteral("revoke")), row.revokes);
    // With nothing installed the stale cache has to be emptied. A connect is the exception, as it
    // creates a new profile and caches that.
    if (!row.replacement && row.op != Op::connect) {
        EXPECT_FALSE(core->manager());
    }
}

// Only connect creates a profile where none is left; the other operations accept its absence.
// Invalidation sends its revoke even then, because the extension may hold a config without a
// profile, while removal revokes only when it finds a profile to remove. In "apply another" the
// profile ends disarmed because the extension holds no config, and its running session is left
// alone.
INSTANTIATE_TEST_SUITE_P(
    Operations, VPNCoreLostProfileTest,
    ::testing::Values(LostRow{"connect creates one", Op::connect, std::nullopt, true, Status::connected, 0},
                      LostRow{"connect takes another", Op::connect, Status::disconnected, true, Status::connected, 0},
                      LostRow{"disconnect nothing", Op::disconnect, std::nullopt, std::nullopt, Status::disconnected, 0},
                      LostRow{"disconnect stops another", Op::disconnect, Status::connected, false, Status::disconnected, 0},
                      LostRow{"apply nothing", Op::apply, std::nullopt, std::nullopt, Status::disconnected, 0},
                      LostRow{"apply another", Op::apply, Status::connected, false, Status::connected, 0},
                      LostRow{"invalidation nothing", Op::invalidate, std::nullopt, std::nullopt, Status::disconnected, 1},
                      LostRow{"invalidation another", Op::invalidate, Status::connected, false, Status::connected, 1},
                      LostRow{"launch nothing", Op::launch, std::nullopt, std::nullopt, Status::disconnected, 0},
                      LostRow{"launch another", Op::launch, Status::disconnected, false, Status::disconnected, 0},
                      LostRow{"removal nothing", Op::remove, std::nullopt, std::nullopt, Status::disconnected, 0},
                      LostRow{"removal another", Op::remove, Status::connected, std::nullopt, Status::disconnected, 1}),
    [](const auto& info) { return test::rowName(info); });

// The safety branches of teardown: removal and its fallback, another user's configuration, the
// launch strip of an earlier build's bytes.
class VPNCoreSafetyTest;

// The callbacks take the test class by reference, for which the declaration above is enough; their
// bodies come after the full class. They arrange the doubles before the operation and, where
// needed, in the middle of it.
struct SafetyRow {
    const char* name;
    std::function<void(VPNCoreSafetyTest&)> arrange;
    std::function<void(VPNCoreSafetyTest&)> midway; // once the operation waits on something arranged
    bool launch;                                    // the launch reconciliation; else removeProfile
    bool throws;
    // Lines that have to be in the log. Others may be there too, so an empty list checks nothing.
    std::vector<const char*> lines;
    std::optional<bool> storedArmed; // nothing installed afterwards when empty
    QStringList keys;                // the stored profile's provider configuration afterwards
    QStringList revokes;             // their step labels, from the log
    bool intent;
};

// The fixture's members are protected, and the callbacks in the rows are plain lambdas outside the
// class, so the members they use are made public here.
class VPNCoreSafetyTest : public VPNCoreTest, public ::testing::WithParamInterface<SafetyRow> {
public:
    using VPNCoreTest::channel;
    using VPNCoreTest::installArmedProfile;
    using VPNCoreTest::service;

    // A profile as earlier builds left it, with the configuration bytes and two more keys.
    void installWithKeys(Status status, bool armed)
    {
        installArmedProfile(status, armed);
        service.stored->providerConfiguration = QJsonObject{{AppGroup::Key::singBoxConfigJSON, QStringLiteral("{}")},
                                                            {AppGroup::Key::macOSAuthenticated, true},
                                                            {AppGroup::Key::configGeneration, 3}};
    }
};

// Arranges the doubles, runs the launch reconciliation or the removal, and then checks the error,
// the log, what is left of the profile, the revokes in order, and the intent marker.
TEST_P(VPNCoreSafetyTest, TeardownKeepsWhatMustStay)
{
    const SafetyRow& row = GetParam();
    row.arrange(*this);
    test::Running<void> running(row.launch ? core->disarmOnDemand(true, account) : core->removeProfile());
    // Brings the operation to the call it is held at, so that the midway callback acts at a known
    // point.
    test::drainEvents();
    if (row.midway)
        row.midway(*this);
    runUntilDone(running);
    EXPECT_EQ(failure<VpnError>(running).has_value(), row.throws);
    for (const char* line : row.lines)
        EXPECT_TRUE(logged(line)) << line;
    ASSERT_EQ(service.stored.has_value(), row.storedArmed.has_value());
    if (service.stored && row.storedArmed) {
        EXPECT_EQ(service.stored->onDemandEnabled, *row.storedArmed);
        QStringList keys = service.stored->providerConfiguration.keys();
        keys.sort();
        EXPECT_EQ(keys, row.keys);
    }
    QStringList revokes;
    // Picks the step label out of a revoke's result line: the last parenthesis before the closing
    // tag. A line ending in "(launch, owed) (T-MAC-26h)" gives "launch, owed", even if an error in
    // parentheses comes earlier in it. The line about waiting for a put has neither "confirmed"
    // nor a dash after "revoke", so it is passed over.
    const QRegularExpression revoke(QStringLiteral("^vpn: config revoke (confirmed|—).*\\(([^()]*)\\) \\(T-MAC-26h\\)$"));
    for (const auto& line : capture.messages()) {
        const auto match = revoke.match(line);
        if (match.hasMatch())
            revokes << match.captured(2);
    }
    EXPECT_EQ(revokes, row.revokes);
    EXPECT_EQ(marker(AppGroup::onDemandRearmPendingFileName), row.intent);
}

const VpnError writeFailed = VpnError::refused(VpnService::ErrorCode::configurationReadWriteFailed);
// In alphabetical order, since the keys read from the profile are sorted before they are compared.
const QStringList allKeys{QStringLiteral("configGeneration"), QStringLiteral("macOSAuthenticated"),
                          QStringLiteral("singBoxConfigJSON")};
// The launch strip takes out the config bytes alone and keeps the other two keys. The fallback of
// a removal takes out all three.
const QStringList strippedKeys{QStringLiteral("configGeneration"), QStringLiteral("macOSAuthenticated")};

// Removal revokes the config first and then removes the profile; if that fails, the fallback
// revokes again, saves the profile disarmed and stripped, and stops the session, yet the error
// still reaches the caller. The launch strip writes nothing while the tunnel is up. When it
// disarms an armed profile it leaves the intent marker, and a profile that was not armed gets
// none.
INSTANTIATE_TEST_SUITE_P(
    Branches, VPNCoreSafetyTest,
    ::testing::Values(
        SafetyRow{"removal",
                  [](VPNCoreSafetyTest& t) { t.installWithKeys(Status::connected, true); },
                  {},
                  false,
                  false,
                  {},
                  std::nullopt,
                  {},
                  {QStringLiteral("removeProfile")},
                  false},
        SafetyRow{"removal fails, the fallback strips and disarms",
                  [](VPNCoreSafetyTest& t) {
                      t.installWithKeys(Status::connected, true);
                      t.service.failNext.emplace(QStringLiteral("remove"), writeFailed);
                  },
                  {},
                  false,
                  true,
                  {"vpn: removeProfile fallback — the profile saved disarmed, without the keys earlier builds saved (T-MAC-26h)",
                   "vpn: removeProfile fallback — the session stopped, the profile left installed (T-MAC-26h)"},
                  false,
                  {},
                  {QStringLiteral("removeProfile"), QStringLiteral("removeProfile.fallback")},
                  false},
        SafetyRow{
            "removal and the fallback save fail",
            [](VPNCoreSafetyTest& t) {
                t.installWithKeys(Status::connected, true);
                // Removal saves once before it removes, so a save failure set up here would hit
                // that first save. Holding remove lets it pass, and the failures are set up
                // midway, when the next save is the fallback's. That is why the profile ends
                // disarmed but with its three keys: the first save took on-demand off, and the one
                // that strips did not land.
                t.service.holdCalls = QStringLiteral("remove");
            },
            [](VPNCoreSafetyTest& t) {
                t.service.failNext.emplace(QStringLiteral("remove"), writeFailed);
                t.service.failNext.emplace(QStringLiteral("save"), writeFailed);
                t.service.holdCalls.clear();
                t.service.release();
            },
            false,
            true,
            {"vpn: SECURITY — profile removal AND the fallback save both failed; the saved profile stays installed and may "
             "stay armed, and a start runs nothing only once the revoke landed. Recover with Settings → Reset VPN "
             "profile, or stop halvo-tunnel.service and delete vpn-profile.json from its state folder (/var/lib/halvo-tunnel).",
             "vpn: removeProfile fallback — the session stopped, the profile left installed (T-MAC-26h)"},
            false,
            allKeys,
            {QStringLiteral("removeProfile"), QStringLiteral("removeProfile.fallback")},
            false},
        SafetyRow{"another user's configuration is kept",
                  [](VPNCoreSafetyTest& t) {
                      t.installArmedProfile(Status::connected);
                      // A hash that is not this account's, together with a revoke reply saying the
                      // config was kept, marks the profile as another user's. The removal then
                      // ends without an error and leaves the profile installed and armed.
                      t.channel.state = {true, QByteArray(32, 'o'), false};
                      t.channel.revokeReply = TunnelControl::RevokeReply::keptAnotherUsers;
                  },
                  {},
                  false,
                  false,
                  {"vpn: the extension's config is another local user's, so this computer's one profile is theirs too — left "
                   "installed, armed and running as it is; nothing of this user's is left to start (removeProfile) (T-MAC-26hb)"},
                  true,
                  {},
                  {QStringLiteral("removeProfile")},
                  false},
        SafetyRow{"launch strip, tunnel up",
                  [](VPNCoreSafetyTest& t) { t.installWithKeys(Status::connected, true); },
                  {},
                  true,
                  false,
                  {"vpn: launch strip — the profile still carries an earlier build's config bytes, tunnel up; left for the next "
                   "launch (T-MAC-26b)"},
                  true,
                  allKeys,
                  {},
                  false},
        SafetyRow{"launch strip of an armed profile",
                  [](VPNCoreSafetyTest& t) { t.installWithKeys(Status::disconnected, true); },
                  {},
                  true,
                  false,
                  {"vpn: launch strip — config bytes an earlier build saved in the VPN profile removed, on-demand off until the "
                   "next Connect (T-MAC-26)"},
                  false,
                  strippedKeys,
                  {},
                  true},
        SafetyRow{"launch strip of a profile not armed",
                  [](VPNCoreSafetyTest& t) { t.installWithKeys(Status::disconnected, false); },
                  {},
                  true,
                  false,
                  {},
                  false,
                  strippedKeys,
                  {},
                  false},
        SafetyRow{"launch strip whose save fails",
                  [](VPNCoreSafetyTest& t) {
                      t.installWithKeys(Status::disconnected, true);
                      // The strip's save is refused, so the stored profile keeps its bytes and
                      // stays armed. The error is passed on and no intent marker is written,
                      // because on-demand was not turned off.
                      t.service.failNext.emplace(QStringLiteral("save"), writeFailed);
                  },
                  {},
                  true,
                  true,
                  {"vpn: launch strip — the save failed; the saved profile may still carry the config bytes an earlier build "
                   "wrote, the next launch tries again (T-MAC-26)"},
                  true,
                  allKeys,
                  {},
                  false}),
    [](const auto& info) { return test::rowName(info); });

} // namespace
} // namespace halvo
