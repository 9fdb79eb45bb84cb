// The permissions flow: when it is presented, what it records, and the tunnel service's
// activation phases.
#include "features/setup/mac_setup_feature.h"
#include "services/vpn/system_extension_client.h"
#include "services/vpn/vpn_manager_client.h"
#include "shared/halvo_log.h"
#include "store/clock.h"
#include "store/store.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

using namespace halvo;
using F = MacSetupFeature;
namespace Phase = MacExtensionPhase;
using Step = MacSetupStep;
using P = MacSetupProgress;

namespace {

// Its what() text, "Permission denied", is what OpenAtLoginAndContinue expects to find in both
// loginItemError and the log line.
struct LoginItemFailure : std::runtime_error {
    LoginItemFailure() : std::runtime_error("Permission denied") {}
};

using Answer = std::optional<SystemExtensionActivationResult>; // none: the request fails

// The system as the set-up sees it: stored progress, the login item, activation answers.
struct FakeSystem {
    // Both input and output: loadProgress hands out a copy and saveProgress overwrites one step's
    // entry. Tests seed it before Launched and read it back afterwards to see what was recorded.
    std::map<Step, P> stored;
    MacLoginItemStatus login = MacLoginItemStatus::notEnabled;
    // An empty value makes registerLoginItem throw. A set value is returned and also becomes
    // login, so later status reads agree with it.
    std::optional<MacLoginItemStatus> registerGives = MacLoginItemStatus::enabled;
    int activations = 0;
    int openedExtensionSettings = 0;
    int openedLoginItems = 0;
    // Activation answers wait for the test: a result, or none for a failed request, which throws this.
    std::pair<AsyncStream<Answer>, AsyncStream<Answer>::Continuation> answers = AsyncStream<Answer>::make();
    // Held as an exception_ptr so a test can swap in another exception type. It is read when the
    // answer arrives, so a replacement has to be in place before the test yields none.
    std::exception_ptr refusal = std::make_exception_ptr(std::runtime_error("The request was refused"));
    // In each pair, first is the reading end and second is the end the test yields into. The
    // dependencies move first out, so only second is of use to a test once the feature has
    // subscribed.
    std::pair<AsyncStream<VpnStatus>, AsyncStream<VpnStatus>::Continuation> statuses = AsyncStream<VpnStatus>::make();
    std::pair<AsyncStream<bool>, AsyncStream<bool>::Continuation> actives = AsyncStream<bool>::make();
};

// Takes the shared_ptr by value so that the coroutine frame owns a reference. The fake therefore
// stays alive while a request is suspended, waiting for the test's answer.
QCoro::Task<SystemExtensionActivationResult> awaitAnswer(std::shared_ptr<FakeSystem> system)
{
    const auto result = co_await system->answers.first.next();
    // There are two levels of optional: the outer one is empty when the stream has finished, the
    // inner one when the test yielded none. Both end as a thrown refusal, so finishing the stream
    // also releases a waiting request.
    if (!result || !*result)
        std::rethrow_exception(system->refusal);
    co_return **result;
}

Dependencies setupDependencies(const std::shared_ptr<FakeSystem>& system, const TestClock& clock)
{
    MacSetupClient client;
    client.activateExtension = [system] {
        // Counted at the call, before any answer exists, so a request still waiting is included.
        // The lambda is not itself a coroutine; it passes its pointer on to awaitAnswer, whose
        // frame then keeps its own copy.
        ++system->activations;
        return awaitAnswer(system);
    };
    client.openExtensionSettings = [system] { ++system->openedExtensionSettings; };
    client.loginItemStatus = [system] { return system->login; };
    client.registerLoginItem = [system] {
        if (!system->registerGives)
            throw LoginItemFailure();
        system->login = *system->registerGives;
        return system->login;
    };
    client.openLoginItemsSettings = [system] { ++system->openedLoginItems; };
    client.loadProgress = [system] { return system->stored; };
    client.saveProgress = [system](Step step, P progress) { system->stored[step] = progress; };

    VPNManagerClient vpn = VPNManagerClient::placeholder();
    // Moving the stream out means one FakeSystem can serve only one subscriber. A second call
    // would get a moved-from stream, which is why each store in these tests is given a fresh
    // system. The activity stream below works the same way.
    vpn.status = [system] { return std::move(system->statuses.first); };
    Dependencies deps = Dependencies::testing();
    deps.set(client);
    deps.set(vpn);
    deps.set(ApplicationActivity{[system] { return std::move(system->actives.first); }});
    // Timers run on the test's clock, so a recheck comes due when the test calls advance and not
    // through real time passing.
    deps.set(clock.clock());
    return deps;
}

// Pending is the state that brings the set-up forward at launch. Steps marked later still count as
// unfinished but do not present it, as PutOffStepsStayPendingUntilResumed shows.
const std::map<Step, P> allPending{
    {Step::networkExtension, P::pending}, {Step::vpnConfiguration, P::pending}, {Step::openAtLogin, P::pending}};

} // namespace

TEST(MacSetupFeature, AFreshInstallWalksTheServiceThroughItsPhases)
{
    auto system = std::make_shared<FakeSystem>();
    system->stored = allPending;
    TestClock clock;
    LogCapture log;
    test::TestStore<F> store({}, setupDependencies(system, clock));
    store.send(F::Launched{}, [](F::State& s) {
        s.didLaunch = true;
        s.progress = allPending;
        s.isPresented = true;
    });
    // A repeated launch must change nothing. didLaunch is already true, and the status stream has
    // already been handed to the first subscription.
    store.send(F::Launched{});
    system->statuses.second.yield(VpnStatus::invalid);
    store.receive(F::VpnStatusChanged{VpnStatus::invalid}, [](F::State& s) { s.isProfileInstalled = false; });
    EXPECT_TRUE(store.state().hasPendingSteps());

    store.send(F::ExtensionTapped{}, [](F::State& s) {
        s.extensionPhase = Phase::Activating{};
        s.isCheckingExtension = true;
    });
    // Tapping again while a request is running must not start another, so the count below stays at
    // 1.
    store.send(F::ExtensionTapped{});
    EXPECT_EQ(system->activations, 1);

    // Waiting for approval: settings open once, one timer re-asks every 3 s.
    system->answers.second.yield(SystemExtensionActivationResult::awaitingApproval);
    store.receive(F::ActivationFinished{SystemExtensionActivationResult::awaitingApproval, {}}, [](F::State& s) {
        s.isCheckingExtension = false;
        s.extensionPhase = Phase::WaitingForApproval{};
    });
    clock.advance(std::chrono::seconds(3));
    store.receive(F::RecheckTick{}, [](F::State& s) { s.isCheckingExtension = true; });
    // The second identical answer changes only the checking flag. Settings open on entering the
    // waiting phase, not on each answer, so the counter stays at 1 however often the recheck
    // repeats.
    system->answers.second.yield(SystemExtensionActivationResult::awaitingApproval);
    store.receive(F::ActivationFinished{SystemExtensionActivationResult::awaitingApproval, {}},
                  [](F::State& s) { s.isCheckingExtension = false; });
    EXPECT_EQ(system->openedExtensionSettings, 1);

    // An error while waiting is only logged; the application turning active tries again.
    clock.advance(std::chrono::seconds(3));
    store.receive(F::RecheckTick{}, [](F::State& s) { s.isCheckingExtension = true; });
    // None makes awaitAnswer throw the refusal, whose text arrives as the action's detail. The
    // phase stays WaitingForApproval here, whereas the same failure during Activating leads to
    // Failed.
    system->answers.second.yield(std::nullopt);
    store.receive(F::ActivationFinished{std::nullopt, QStringLiteral("The request was refused")},
                  [](F::State& s) { s.isCheckingExtension = false; });
    EXPECT_TRUE(log.contains(QStringLiteral("setup: extension activation failed (The request was refused)")));
    // Becoming active asks again at once: the clock has not moved since the last tick, so this
    // request cannot come from the timer.
    system->actives.second.yield(true);
    store.receive(F::AppBecameActive{}, [](F::State& s) { s.isCheckingExtension = true; });
    system->answers.second.yield(SystemExtensionActivationResult::completed);
    // Completion returns the phase to Intro and records the step as done. The set-up stays
    // presented because the other two steps are still pending.
    store.receive(F::ActivationFinished{SystemExtensionActivationResult::completed, {}}, [](F::State& s) {
        s.isCheckingExtension = false;
        s.extensionPhase = Phase::Intro{};
        s.progress[Step::networkExtension] = P::done;
    });
    EXPECT_EQ(system->stored[Step::networkExtension], P::done);
    // The four requests are the tap, the two recheck ticks and the one made on becoming active.
    // The ignored second tap adds none.
    EXPECT_EQ(system->activations, 4);
    // The timer stopped with the result.
    clock.advance(std::chrono::seconds(30));
    // The status and activity streams are never finished, so their subscriptions are still running
    // here and have to be set aside explicitly.
    store.skipInFlightEffects();
}

TEST(MacSetupFeature, AConnectedFirstStatusRecordsAndHides)
{
    auto system = std::make_shared<FakeSystem>();
    system->stored = allPending;
    // Set before launch, so Launched itself reads the status and marks openAtLogin done. The
    // set-up is still presented at that point because two steps remain pending.
    system->login = MacLoginItemStatus::enabled;
    TestClock clock;
    test::TestStore<F> store({}, setupDependencies(system, clock));
    store.send(F::Launched{}, [](F::State& s) {
        s.didLaunch = true;
        s.progress = allPending;
        s.progress[Step::openAtLogin] = P::done;
        s.loginItemStatus = MacLoginItemStatus::enabled;
        s.isPresented = true;
    });
    // A connected tunnel proves that both the service and the profile work, so one status
    // completes two steps. With openAtLogin already done nothing is left, and the set-up hides
    // itself.
    system->statuses.second.yield(VpnStatus::connected);
    store.receive(F::VpnStatusChanged{VpnStatus::connected}, [](F::State& s) {
        s.isProfileInstalled = true;
        s.progress[Step::networkExtension] = P::done;
        s.progress[Step::vpnConfiguration] = P::done;
        s.isPresented = false;
    });
    EXPECT_FALSE(store.state().hasPendingSteps());
    // Recorded for good: a later invalid status leaves the step done and the set-up hidden.
    system->statuses.second.yield(VpnStatus::invalid);
    store.receive(F::VpnStatusChanged{VpnStatus::invalid}, [](F::State& s) { s.isProfileInstalled = false; });
    // Comparing the whole map also catches a step that was never saved or was set back. The extra
    // parentheses keep the macro from splitting the argument at the commas inside the braces.
    EXPECT_EQ(
        system->stored,
        (std::map<Step, P>{{Step::networkExtension, P::done}, {Step::vpnConfiguration, P::done}, {Step::openAtLogin, P::done}}));
    store.skipInFlightEffects();
}

TEST(MacSetupFeature, PutOffStepsStayPendingUntilResumed)
{
    auto system = std::make_shared<FakeSystem>();
    system->stored = {{Step::networkExtension, P::later}, {Step::vpnConfiguration, P::later}, {Step::openAtLogin, P::later}};
    TestClock clock;
    test::TestStore<F> store({}, setupDependencies(system, clock));
    // No isPresented change is expected: steps marked later are loaded as they are, and
    // hasPendingSteps still reports them.
    store.send(F::Launched{}, [&](F::State& s) {
        s.didLaunch = true;
        s.progress = system->stored;
    });
    EXPECT_TRUE(store.state().hasPendingSteps());
    store.send(F::PanelVisibilityChanged{false});
    // Resuming only shows the set-up again. The steps keep their later mark until something
    // completes them.
    store.send(F::ResumeTapped{}, [](F::State& s) { s.isPresented = true; });
    store.skipInFlightEffects();
}

TEST(MacSetupFeature, OpenAtLoginAndContinue)
{
    auto system = std::make_shared<FakeSystem>();
    system->stored = allPending;
    TestClock clock;
    LogCapture log;
    test::TestStore<F> store({}, setupDependencies(system, clock));
    store.send(F::Launched{}, [](F::State& s) {
        s.didLaunch = true;
        s.progress = allPending;
        s.isPresented = true;
    });

    system->registerGives.reset();
    // The exception's text becomes loginItemError, while the login item status and the step's
    // progress stay as they were.
    store.send(F::LoginItemTapped{}, [](F::State& s) { s.loginItemError = QStringLiteral("Permission denied"); });
    EXPECT_TRUE(log.contains(QStringLiteral("setup: open at login failed (Permission denied)")));

    // Registration now succeeds but still needs the user. The old error is cleared and the login
    // items settings open without a further tap, giving the count of 1. The step stays pending
    // because only an enabled item completes it.
    system->registerGives = MacLoginItemStatus::requiresApproval;
    store.send(F::LoginItemTapped{}, [](F::State& s) {
        s.loginItemError.reset();
        s.loginItemStatus = MacLoginItemStatus::requiresApproval;
    });
    EXPECT_EQ(system->openedLoginItems, 1);
    EXPECT_EQ(system->stored[Step::openAtLogin], P::pending);
    store.send(F::OpenLoginItemsTapped{});
    EXPECT_EQ(system->openedLoginItems, 2);

    // The user approved it meanwhile: showing the panel reads it and records it.
    system->login = MacLoginItemStatus::enabled;
    store.send(F::PanelVisibilityChanged{true}, [](F::State& s) {
        s.loginItemStatus = MacLoginItemStatus::enabled;
        s.progress[Step::openAtLogin] = P::done;
    });

    // A failed request, then Continue: the rest is put off, the failure forgotten.
    store.send(F::ExtensionTapped{}, [](F::State& s) {
        s.extensionPhase = Phase::Activating{};
        s.isCheckingExtension = true;
    });
    system->answers.second.yield(std::nullopt);
    store.receive(F::ActivationFinished{std::nullopt, QStringLiteral("The request was refused")}, [](F::State& s) {
        s.isCheckingExtension = false;
        s.extensionPhase = Phase::Failed{QStringLiteral("The request was refused")};
    });
    // Only unfinished steps are put off: openAtLogin was recorded as done above and keeps that
    // mark, in the state and in storage.
    store.send(F::ContinueTapped{}, [](F::State& s) {
        s.progress[Step::networkExtension] = P::later;
        s.progress[Step::vpnConfiguration] = P::later;
        s.isPresented = false;
        s.extensionPhase = Phase::Intro{};
    });
    EXPECT_EQ(system->stored[Step::openAtLogin], P::done);
    store.skipInFlightEffects();
}

// A refused activation shows the bus error's own message, never its name and step.
TEST(MacSetupFeature, ARefusedActivationShowsTheBusErrorsMessage)
{
    // The second case has an empty message, so the error's name stands in as the detail. The
    // number in the middle appears in neither expected text.
    const struct {
        ExtensionActivator::Failure failure;
        const char* detail;
    } cases[] = {
        {{QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"), 1, QStringLiteral("Unit halvo-tunnel.service not found.")},
         "Unit halvo-tunnel.service not found."},
        {{QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), 2, {}}, "org.freedesktop.DBus.Error.AccessDenied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        auto system = std::make_shared<FakeSystem>();
        // make_exception_ptr keeps the concrete type, so the code that catches it can tell this
        // failure from a plain runtime_error. It is replaced before the tap, ahead of any request.
        system->refusal = std::make_exception_ptr(SystemExtensionActivationFailure(c.failure));
        TestClock clock;
        LogCapture log;
        test::TestStore<F> store({}, setupDependencies(system, clock));
        store.send(F::ExtensionTapped{}, [](F::State& s) {
            s.extensionPhase = Phase::Activating{};
            s.isCheckingExtension = true;
        });
        system->answers.second.yield(std::nullopt);
        const QString detail = QString::fromUtf8(c.detail);
        store.receive(F::ActivationFinished{std::nullopt, detail}, [&](F::State& s) {
            s.isCheckingExtension = false;
            s.extensionPhase = Phase::Failed{detail};
        });
        EXPECT_TRUE(log.contains(QStringLiteral("setup: extension activation failed (%1)").arg(detail)));
    }
}

TEST(MacSetupFeature, ExtensionPhaseTransitions)
{
    using R = SystemExtensionActivationResult;
    const Phase::Phase failed = Phase::Failed{QStringLiteral("x")};
    const struct Row {
        const char* name;
        Phase::Phase from;
        F::Action action;
        Phase::Phase to;
        int activations;
        int opened;
        // Whether exactly one sleeper is left on the clock after the action. Only entering the
        // waiting phase starts the timer. "approval again" begins in that phase without one,
        // because the state is set by hand, and so expects none.
        bool timer;
    } rows[] = {
        {"intro, tapped", Phase::Intro{}, F::ExtensionTapped{}, Phase::Activating{}, 1, 0, false},
        {"failed, tapped", failed, F::ExtensionTapped{}, Phase::Activating{}, 1, 0, false},
        {"activating, tapped", Phase::Activating{}, F::ExtensionTapped{}, Phase::Activating{}, 0, 0, false},
        {"restart, tapped", Phase::RestartRequired{}, F::ExtensionTapped{}, Phase::RestartRequired{}, 0, 0, false},
        {"waiting, tapped", Phase::WaitingForApproval{}, F::ExtensionTapped{}, Phase::WaitingForApproval{}, 0, 1, false},
        {"completed", Phase::Activating{}, F::ActivationFinished{R::completed, {}}, Phase::Intro{}, 0, 0, false},
        {"reboot", Phase::WaitingForApproval{}, F::ActivationFinished{R::willCompleteAfterReboot, {}}, Phase::RestartRequired{}, 0,
         0, false},
        {"approval", Phase::Activating{}, F::ActivationFinished{R::awaitingApproval, {}}, Phase::WaitingForApproval{}, 0, 1, true},
        {"approval again", Phase::WaitingForApproval{}, F::ActivationFinished{R::awaitingApproval, {}}, Phase::WaitingForApproval{},
         0, 0, false},
        {"error", Phase::Activating{}, F::ActivationFinished{std::nullopt, QStringLiteral("e")}, Phase::Failed{QStringLiteral("e")},
         0, 0, false},
        {"error while waiting", Phase::WaitingForApproval{}, F::ActivationFinished{std::nullopt, QStringLiteral("e")},
         Phase::WaitingForApproval{}, 0, 0, false},
        {"tick while waiting", Phase::WaitingForApproval{}, F::RecheckTick{}, Phase::WaitingForApproval{}, 1, 0, false},
        {"tick otherwise", Phase::Intro{}, F::RecheckTick{}, Phase::Intro{}, 0, 0, false},
        {"continue after failure", failed, F::ContinueTapped{}, Phase::Intro{}, 0, 0, false},
        {"resume after failure", failed, F::ResumeTapped{}, Phase::Intro{}, 0, 0, false},
    };
    for (const Row& row : rows) {
        auto system = std::make_shared<FakeSystem>();
        TestClock clock;
        F::State initial;
        initial.extensionPhase = row.from;
        // With every step already done, Continue has nothing to put off and the rows are about the
        // phase alone.
        initial.progress = {{Step::networkExtension, P::done}, {Step::vpnConfiguration, P::done}, {Step::openAtLogin, P::done}};
        // A result normally follows a request, so rows that begin with one also begin with the
        // checking flag raised.
        if (std::holds_alternative<F::ActivationFinished>(row.action))
            initial.isCheckingExtension = true;
        Store<F> store(initial, setupDependencies(system, clock));
        store.send(row.action);
        // Lets the effects started by the action run, so that the counters and the clock's
        // sleepers are settled before they are compared.
        test::drainEvents();
        EXPECT_EQ(store.state().extensionPhase, row.to) << row.name;
        EXPECT_EQ(system->activations, row.activations) << row.name;
        EXPECT_EQ(system->openedExtensionSettings, row.opened) << row.name;
        EXPECT_EQ(clock.pendingSleepers(), row.timer ? 1 : 0) << row.name;
        // Ends any request the row started: awaitAnswer sees the finished stream and throws. This
        // has to follow the checks, since the resulting failure would move an Activating row on to
        // Failed.
        system->answers.second.finish();
        test::drainEvents();
    }
}
