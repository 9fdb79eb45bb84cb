/*
 * Sends actions to the network configuration feature and checks the stored settings, the
 * kill-switch question and how often the VPN applier runs. OnAppear starts a loop that watches the
 * auto-connect mode and the kill switch; a change to either comes back as
 * ConnectivitySettingsChanged, and that action starts one apply. The test and the store hold
 * handles to one shared settings value, so a test can write like another holder and can read what
 * the feature stored. The last test leaves the feature out and checks the applier's own behaviour
 * when its caller stops waiting.
 */
#include "features/network_configuration/network_configuration_feature.h"
#include "features/network_configuration/vpn_settings_applier.h"
#include "shared/cancellation.h"
#include "store/wakeup.h"
#include "store/store.h"
#include "network_configuration_states.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <memory>

using namespace halvo;
using namespace halvo::test;
using F = NetworkConfigurationFeature;

namespace {

// Applies the test counts; each waits until the test lets it end (or is cancelled).
struct ApplierDouble {
    // The counters are shared pointers because the closure made in applier() takes its own copies;
    // the test reads the same numbers after the applier has moved into the store's dependencies.
    std::shared_ptr<int> started = std::make_shared<int>(0);
    std::shared_ptr<int> finished = std::make_shared<int>(0);
    bool fails = false;

    VPNSettingsApplier applier() const
    {
        // The failure flag is copied here, so a test has to set it before it calls applier(); a
        // later change would not reach the closure.
        return VPNSettingsApplier{[started = started, finished = finished, fails = fails](std::stop_token) -> QCoro::Task<void> {
            ++*started;
            ++*finished;
            // Both counts have gone up by now, so an apply that fails still counts as started.
            if (fails)
                throw std::runtime_error("the profile could not be saved");
            // This keyword is what makes the lambda a coroutine; without it the body would have to
            // build and return a task itself.
            co_return;
        }};
    }
};

// Starts from default settings, so a case names only what differs. The parameter is a plain
// function pointer, which accepts lambdas without captures only.
AppSettings with(void (*edit)(AppSettings&))
{
    AppSettings s;
    edit(s);
    return s;
}

} // namespace

// Each row gives the settings at the start, the actions in order, and then the settings, question
// flag and apply count expected at the end.
TEST(NetworkConfiguration, ActionsWritesAndApplies)
{
    using A = F::Action;
    const struct {
        const char* name;
        AppSettings initial;
        std::vector<A> actions;
        AppSettings stored;
        bool confirming;
        int applies;
    } cases[] = {
        {"another DNS filter: stored, no apply",
         {},
         {F::DnsPresetSelected{DNSPreset::malware}},
         with([](AppSettings& s) { s.dnsPreset = DNSPreset::malware; }),
         false,
         0},
        {"untrusted Wi-Fi: stored, one apply",
         {},
         {F::AutoConnectSelected{AutoConnectMode::onUntrustedWifi}},
         with([](AppSettings& s) { s.autoConnect = AutoConnectMode::onUntrustedWifi; }),
         false,
         1},
        {"the mode already stored: no apply",
         with([](AppSettings& s) { s.autoConnect = AutoConnectMode::onLaunch; }),
         {F::AutoConnectSelected{AutoConnectMode::onLaunch}},
         with([](AppSettings& s) { s.autoConnect = AutoConnectMode::onLaunch; }),
         false,
         0},
        {"flip on: asks, stores nothing", {}, {F::KillSwitchToggled{true}}, {}, true, 0},
        {"flip on, Turn On: stored, one apply",
         {},
         {F::KillSwitchToggled{true}, F::KillSwitchConfirmEnable{}},
         with([](AppSettings& s) { s.killSwitch = true; }),
         false,
         1},
        {"flip on, Cancel: nothing", {}, {F::KillSwitchToggled{true}, F::KillSwitchConfirmDismissed{}}, {}, false, 0},
        {"flip on twice: still asking", {}, {F::KillSwitchToggled{true}, F::KillSwitchToggled{true}}, {}, true, 0},
        {"flip off: stored at once, one apply",
         with([](AppSettings& s) { s.killSwitch = true; }),
         {F::KillSwitchToggled{false}},
         {},
         false,
         1},
        {"flip off while asking: stored, still asking",
         with([](AppSettings& s) { s.killSwitch = true; }),
         {F::KillSwitchToggled{true}, F::KillSwitchToggled{false}},
         {},
         true,
         1},
        {"Turn On without asking: stored",
         {},
         {F::KillSwitchConfirmEnable{}},
         with([](AppSettings& s) { s.killSwitch = true; }),
         false,
         1},
        {"three quick modes: one apply each",
         {},
         {F::AutoConnectSelected{AutoConnectMode::onLaunch}, F::AutoConnectSelected{AutoConnectMode::onUntrustedWifi},
          F::AutoConnectSelected{AutoConnectMode::off}},
         {},
         false,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApplierDouble vpn;
        // The store works on this state or a copy of it, but the settings handle leads to the same
        // value either way, so reading it at the end shows the feature's writes. A fresh state per
        // case keeps one row's settings out of the next.
        const F::State state = configurationState(c.initial);
        TestStore<F> store(state, Dependencies::testing().set(vpn.applier()));
        // Has to come before the actions: the loop it starts is what turns a stored change into an
        // apply.
        store.send(F::OnAppear{});
        for (const auto& action : c.actions) {
            // Only a flip to on raises the question, and only Turn On or Cancel lowers it. A flip
            // to off matches neither branch, which is why "flip off while asking" ends with the
            // question still open.
            store.send(action, [&](F::State& s) {
                if (std::holds_alternative<F::KillSwitchToggled>(action) && std::get<F::KillSwitchToggled>(action).on)
                    s.isPresentingKillSwitchConfirm = true;
                if (std::holds_alternative<F::KillSwitchConfirmEnable>(action)
                    || std::holds_alternative<F::KillSwitchConfirmDismissed>(action))
                    s.isPresentingKillSwitchConfirm = false;
            });
            // Each change of the pair comes back through the sync loop and starts one apply.
            store.skipReceivedActions();
        }
        EXPECT_EQ(state.appSettings.get(), c.stored);
        EXPECT_EQ(store.state().isPresentingKillSwitchConfirm, c.confirming);
        // Changes are counted, not end results: off, onLaunch, onUntrustedWifi and back to off
        // leaves the settings as they began, yet gives three applies, because received actions are
        // worked off after each send.
        EXPECT_EQ(*vpn.started, c.applies);
        // The loop from OnAppear is still waiting at this point and is let go before the store
        // ends.
        store.skipInFlightEffects();
    }
}

TEST(NetworkConfiguration, WritesByAnotherHolderApplyOnlyWhileOpen)
{
    ApplierDouble vpn;
    const F::State state = configurationState();
    {
        // The inner scope ends the store before the last write, while the settings value lives on
        // in the outer state.
        TestStore<F> store(state, Dependencies::testing().set(vpn.applier()));
        store.send(F::OnAppear{});
        // The home feature's kill-switch escape, say: another holder of the same value.
        state.appSettings.update([](AppSettings& s) { s.autoConnect = AutoConnectMode::onLaunch; });
        store.receive(F::ConnectivitySettingsChanged{});
        EXPECT_EQ(*vpn.started, 1);
        // The DNS preset is outside the watched pair, so this write brings no action back and the
        // count stays at 1.
        state.appSettings.update([](AppSettings& s) { s.dnsPreset = DNSPreset::family; });
        EXPECT_EQ(*vpn.started, 1) << "the DNS filter is not the VPN manager's";
        store.send(F::OnAppear{}); // again: one loop, on the pair read now
        // A second loop left over from the repeated OnAppear would report this write twice and
        // take the count to 3 instead of 2.
        state.appSettings.update([](AppSettings& s) { s.killSwitch = true; });
        store.receive(F::ConnectivitySettingsChanged{});
        EXPECT_EQ(*vpn.started, 2);
        store.skipInFlightEffects(); // the module closes: the home feature cancels the loop
    }
    // A real change, since the kill switch was turned on above; a loop still alive would answer
    // it.
    state.appSettings.update([](AppSettings& s) { s.killSwitch = false; });
    // Queued work gets its turn first, otherwise the count would be read before a late apply could
    // show.
    drainEvents();
    EXPECT_EQ(*vpn.started, 2) << "closed: nothing follows the settings here";
}

TEST(NetworkConfiguration, AWriteBeforeTheLoopFirstRunsIsStillApplied)
{
    ApplierDouble vpn;
    const F::State state = configurationState();
    Store<F> store(state, Dependencies::testing().set(vpn.applier()));
    // The write lands in the same turn as the reduced onAppear, before its effect has run at all.
    store.send(F::OnAppear{});
    // The loop must compare against the pair as it was when OnAppear was reduced. If it first read
    // the settings when its effect ran, it would take onUntrustedWifi as its starting point and
    // see no change.
    state.appSettings.update([](AppSettings& s) { s.autoConnect = AutoConnectMode::onUntrustedWifi; });
    drainEvents();
    EXPECT_EQ(*vpn.started, 1);
}

TEST(NetworkConfiguration, AFailedApplyIsSilent)
{
    ApplierDouble vpn;
    // Set before applier() is called on the next line, which copies the flag.
    vpn.fails = true;
    TestStore<F> store(configurationState(), Dependencies::testing().set(vpn.applier()));
    // Sent directly, without OnAppear, so the apply is tested without the loop. No further action
    // is received after it: the failure leaves no trace in the feature.
    store.send(F::ConnectivitySettingsChanged{});
    EXPECT_EQ(*vpn.started, 1);
}

TEST(NetworkConfiguration, ChangedCount)
{
    // The count covers the auto-connect mode, the DNS preset and the kill switch where they differ
    // from the defaults. The last row changes three other settings and still expects 0.
    const struct {
        AppSettings settings;
        int count;
    } cases[] = {
        {{}, 0},
        {with([](AppSettings& s) { s.killSwitch = true; }), 1},
        {with([](AppSettings& s) {
             s.autoConnect = AutoConnectMode::onLaunch;
             s.dnsPreset = DNSPreset::malware;
             s.killSwitch = true;
         }),
         3},
        {with([](AppSettings& s) {
             s.defaultServer = DefaultServerSelection::node(4);
             s.routingMode = RoutingMode::smart;
             s.haptics = false;
         }),
         0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(F::changedCount(c.settings), c.count);
}

namespace {

// The pointers are taken by value so that the coroutine's frame keeps both objects alive while it
// is suspended.
QCoro::Task<void> heldApply(std::shared_ptr<Wakeup> release, std::shared_ptr<bool> finished)
{
    co_await WakeupAwaiter(release, {});
    *finished = true;
}

} // namespace

TEST(NetworkConfiguration, AStoppedWaitLeavesTheManagersApplyRunning)
{
    auto release = std::make_shared<Wakeup>();
    auto finished = std::make_shared<bool>(false);
    // The callback takes no stop token, so a stop reaches the caller's wait but has no way into
    // heldApply.
    const auto applier = VPNSettingsApplier::over([release, finished] { return heldApply(release, finished); });
    std::stop_source stop;
    auto waiting = applier.applySettings(stop.get_token());
    stop.request_stop();
    EXPECT_THROW(run(std::move(waiting)), CancellationError);
    // Still held at the wakeup: cancelling the wait neither finished the apply nor let it run on.
    EXPECT_FALSE(*finished);
    release->wake();
    // The wake alone may only queue the rest of the coroutine; draining lets it reach the line
    // that sets the flag.
    drainEvents();
    EXPECT_TRUE(*finished);
}
