// The install feature on TestStore: the phase per decision, the one start, retries, a failed copy
// and an older copy that does not quit; success asks the application to end once.
#include "features/setup/mac_install_feature.h"
#include "platform/app_lifecycle.h"
#include "platform/installer.h"
#include "shared/halvo_log.h"
#include "store/clock.h"
#include "store/wakeup.h"
#include "support/file_helpers.h"
#include "support/test_store.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;
namespace L = AppInstallLocation;
using F = MacInstallFeature;

namespace {

// A bring-forward that is recorded at once and answers when the test wakes it.
QCoro::Task<void> awaitAnswer(QStringList* activated, QString bundle, std::shared_ptr<Wakeup> answer)
{
    // A QCoro task starts running when it is called, so the bundle is noted during the call
    // itself, before the first suspension. The pointer has to outlive the coroutine.
    activated->append(bundle);
    co_await WakeupAwaiter(answer, {});
}

// Works on a real temporary folder, while everything that concerns processes, volumes and quitting
// is a closure over the fixture. The closures read the fields when called, so a test can change
// "running" in the middle of a wait. A test that swaps a closure after building its store sets the
// installer on the store again.
class InstallFeature : public ::testing::Test {
protected:
    InstallFeature()
    {
        EXPECT_TRUE(root.isValid());
        source = root.path() + QStringLiteral("/image/Halvo");
        apps = root.path() + QStringLiteral("/Applications");
        // The build to install is 7. Tests put 6 at the target for an older copy and 7 for the
        // same build.
        EXPECT_TRUE(test::writeFile(source + QStringLiteral("/bundle-info.json"),
                                    R"({"identifier":"app.halvo.Halvo","buildVersion":"7"})"));
        EXPECT_TRUE(test::writeFile(source + QStringLiteral("/bin/halvo"), "stub"));
        // No bus connection has the name "none", so both connections are unconnected and the tests
        // need no running bus. The file operations that are not replaced below still work on the
        // temporary folder.
        installer = Installer::over(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")),
                                    QStringLiteral("app.halvo.Halvo"));
        installer.arguments = [this] { return QStringList{QStringLiteral("-HalvoInstallDirectory"), apps}; };
        installer.bundlePath = [this] { return source; };
        installer.processId = [] { return std::int64_t(4242); };
        installer.runningCopy = [this](const QString&) { return running; };
        // Tied to the same field as runningCopy: resetting "running" makes the copy both absent
        // and ended, so the two answers cannot disagree.
        installer.hasEnded = [this](const RunningCopy&) { return !running; };
        // Completes at once without touching "running", so the request alone ends nothing and the
        // test decides when the other copy goes.
        installer.askToQuit = [](QString, RunningCopy) -> QCoro::Task<void> { co_return; };
        installer.volumeOf = [](const QString&) { return std::optional<QString>(); };
        installer.launch = [this](const QString& bundle, const QStringList& arguments) {
            launched << bundle;
            launchArguments = arguments;
        };
    }

    Dependencies deps()
    {
        Dependencies d = Dependencies::testing();
        d.set(installer);
        // Counted instead of stored as a flag, so a second request to end would show up as 2.
        d.set(AppLifecycle{[this] { ++terminated; }});
        d.set(clock.clock());
        return d;
    }
    L::Facts gathered(bool installedRunning = false) const
    {
        // The running flag is passed in and not read from "running", so a test with a running copy
        // has to set both, as the brought-forward test does with RunningCopy{77, 1} and
        // gathered(true).
        return L::Facts::current(source, apps, installedRunning, false, installer);
    }
    // Writes the version file alone, without bin/halvo. Finding that executable at the target
    // later therefore proves that the copy was replaced.
    void installOlder() const { test::writeFile(apps + QStringLiteral("/Halvo/bundle-info.json"), R"({"buildVersion":"6"})"); }

    QTemporaryDir root;
    QString source, apps;
    Installer installer;
    std::optional<RunningCopy> running;
    QStringList launched;
    QStringList launchArguments;
    int terminated = 0;
    TestClock clock;
};

} // namespace

TEST_F(InstallFeature, MovesRelaunchesAndEndsOnce)
{
    // Started from a read-only image: the installed copy is told to eject it.
    const QString image = root.path() + QStringLiteral("/image");
    // Both closures have to be in place before the store is built, because gathered() reads the
    // facts from the installer and deps() hands it over.
    installer.isOnReadOnlyVolume = [](const QString&) { return true; };
    installer.volumeOf = [image](const QString&) { return std::optional<QString>(image); };
    test::TestStore<F> store(F::State::initial(gathered()), deps());
    // Nothing is installed yet, so the first flag is false; the read-only source makes the second
    // true.
    EXPECT_EQ(store.state().decision, L::Decision(L::MoveAndRelaunch{false, true}));
    store.send(F::OnAppear{}, [](F::State& s) { s.didStart = true; });
    // The second appearance expects no state change: didStart is already set, so the copy and the
    // launch do not run again.
    store.send(F::OnAppear{});
    store.finish();
    EXPECT_EQ(launched, QStringList{apps + QStringLiteral("/Halvo")});
    // The install folder is passed on first, then the volume to eject and the process id 4242 from
    // the fixture, which the installed copy can wait for before it ejects.
    EXPECT_EQ(launchArguments, QStringList({QStringLiteral("-HalvoInstallDirectory"), apps, QStringLiteral("-HalvoEjectVolume"),
                                            image, QStringLiteral("-HalvoInstallerPID"), QStringLiteral("4242")}));
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(QFileInfo::exists(apps + QStringLiteral("/Halvo/bin/halvo")));
}

TEST_F(InstallFeature, AFailedCopyShowsItsDetailAndDoesNotEnd)
{
    // Set before deps(), so the first attempt already meets the failing copy.
    installer.copyTree = [](const QString&, const QString&) { throw InstallerError(QStringLiteral("No space left on device")); };
    test::TestStore<F> store(F::State::initial(gathered()), deps());
    store.send(F::OnAppear{}, [](F::State& s) { s.didStart = true; });
    store.receive(F::Failed{QStringLiteral("No space left on device")},
                  [](F::State& s) { s.phase = MacInstallPhase::Failed{QStringLiteral("No space left on device")}; });
    EXPECT_EQ(terminated, 0);
    EXPECT_TRUE(launched.isEmpty());

    // Try Again gathers afresh and starts again; this time it works.
    installer.copyTree =
        Installer::over(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")), {}).copyTree;
    // The store was built with the failing copyTree, so the repaired installer has to be set on it
    // before the retry.
    store.dependencies.set(installer);
    // Only the phase changes. didStart stays true and does not hold the retry back, and the
    // decision is the same because the failed copy left nothing installed.
    store.send(F::RetryTapped{}, [](F::State& s) { s.phase = MacInstallPhase::Working{}; });
    store.finish();
    EXPECT_EQ(terminated, 1);
}

// Whatever a step throws ends in the failure with its words, never in a window without buttons.
TEST_F(InstallFeature, AnyErrorOfAStepShowsAsTheFailure)
{
    LogCapture log;
    // Not an InstallerError on purpose: the words of a plain standard exception have to reach the
    // failure phase too.
    installer.copyTree = [](const QString&, const QString&) { throw std::runtime_error("Input/output error"); };
    {
        test::TestStore<F> store(F::State::initial(gathered()), deps());
        store.send(F::OnAppear{}, [](F::State& s) { s.didStart = true; });
        store.receive(F::Failed{QStringLiteral("Input/output error")},
                      [](F::State& s) { s.phase = MacInstallPhase::Failed{QStringLiteral("Input/output error")}; });
        EXPECT_TRUE(log.contains(QStringLiteral("install: failed (Input/output error)")));
    }
    // The same build installed and not running: it is started, and that throws no error type at all.
    ASSERT_TRUE(test::writeFile(apps + QStringLiteral("/Halvo/bundle-info.json"), R"({"buildVersion":"7"})"));
    // An int carries no message, so the feature falls back to "Unknown error".
    installer.launch = [](const QString&, const QStringList&) { throw 42; };
    test::TestStore<F> store(F::State::initial(gathered()), deps());
    // Build 7 is installed and build 7 is the source, so there is nothing to copy and the
    // installed one is opened.
    ASSERT_EQ(store.state().decision, L::Decision(L::OpenInstalled{false}));
    store.send(F::OnAppear{}, [](F::State& s) { s.didStart = true; });
    store.receive(F::Failed{QStringLiteral("Unknown error")},
                  [](F::State& s) { s.phase = MacInstallPhase::Failed{QStringLiteral("Unknown error")}; });
    EXPECT_TRUE(log.contains(QStringLiteral("install: opening the installed copy failed (Unknown error)")));
    EXPECT_EQ(terminated, 0);
}

// The same build installed and running: it is brought forward once its answer is in, nothing is
// started and nothing is passed on.
TEST_F(InstallFeature, ARunningInstalledCopyIsBroughtForward)
{
    ASSERT_TRUE(test::writeFile(apps + QStringLiteral("/Halvo/bundle-info.json"), R"({"buildVersion":"7"})"));
    running = RunningCopy{77, 1};
    QStringList activated;
    auto answer = std::make_shared<Wakeup>();
    // The wake-up is shared: the closure and the suspended coroutine hold the same object that the
    // test wakes further down.
    installer.activate = [&activated, answer](QString bundle) { return awaitAnswer(&activated, std::move(bundle), answer); };
    test::TestStore<F> store(F::State::initial(gathered(true)), deps());
    ASSERT_EQ(store.state().decision, L::Decision(L::OpenInstalled{false}));
    store.send(F::OnAppear{}, [](F::State& s) { s.didStart = true; });
    // Runs the effect as far as the bring-forward, which then hangs on the wake-up. This makes the
    // next two checks meaningful: the request is out, yet the application has not been asked to
    // end.
    test::drainEvents();
    EXPECT_EQ(activated, QStringList{apps + QStringLiteral("/Halvo")});
    EXPECT_EQ(terminated, 0) << "not before the copy has answered";
    answer->wake();
    store.finish();
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(launched.isEmpty());
}

TEST_F(InstallFeature, AnOlderCopyThatDoesNotQuitAsksAgain)
{
    installOlder();
    running = RunningCopy{77, 1};
    test::TestStore<F> store(F::State::initial(gathered(true)), deps());
    // Build 6 is installed and running, so appearing leads to a question instead of a copy;
    // didStart is set all the same.
    store.send(F::OnAppear{}, [](F::State& s) {
        s.didStart = true;
        s.phase = MacInstallPhase::NeedsUser{L::AskReason::installedCopyRunning};
    });
    store.send(F::QuitOlderTapped{}, [](F::State& s) { s.phase = MacInstallPhase::Working{}; });
    // Ten seconds are 100 polls of 100 ms, the whole wait for the older copy. "running" is still
    // set, so the wait gives up.
    clock.advance(std::chrono::seconds(10));
    // The end of the wait comes back as a retry, which gathers the facts again. They have not
    // changed, so the same question returns.
    store.receive(F::RetryTapped{}, [](F::State& s) { s.phase = MacInstallPhase::NeedsUser{L::AskReason::installedCopyRunning}; });

    // Once it has gone, the retry replaces it.
    store.send(F::QuitOlderTapped{}, [](F::State& s) { s.phase = MacInstallPhase::Working{}; });
    running.reset();
    // One poll interval is enough for the wait to notice that the copy has gone.
    clock.advance(std::chrono::milliseconds(100));
    // The fresh facts no longer see a running copy, so the decision becomes a move that replaces.
    // The phase stays Working, since no question is left.
    store.receive(F::RetryTapped{}, [&](F::State& s) {
        s.facts.installedIsRunning = false;
        s.decision = L::MoveAndRelaunch{true, false};
    });
    store.finish();
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(test::readFile(apps + QStringLiteral("/Halvo/bin/halvo")), QByteArray("stub"));
}

TEST_F(InstallFeature, RetryWorksInAnyPhaseAndRevealAndQuitKeepTheState)
{
    // Working, before anything started: the new decision runs here, so nothing starts.
    test::TestStore<F> store(F::State::initial(gathered()), deps());
    const QString placed = apps + QStringLiteral("/Halvo");
    // The application now runs from the install target itself, which is what turns the decision
    // into RunHere.
    installer.bundlePath = [placed] { return placed; };
    test::writeFile(placed + QStringLiteral("/bundle-info.json"), R"({"buildVersion":"7"})");
    store.dependencies.set(installer);
    store.send(F::RetryTapped{}, [&](F::State& s) {
        s.facts = L::Facts::current(placed, apps, false, false, installer);
        s.decision = L::RunHere{};
    });

    QStringList revealed;
    installer.reveal = [&](const QString& item, const QString& folder) { revealed << item << folder; };
    store.dependencies.set(installer);
    // No state change is expected; the effect shows in "revealed", first the item and then its
    // folder.
    store.send(F::RevealTapped{});
    EXPECT_EQ(revealed, QStringList({placed, apps}));
    store.send(F::QuitTapped{});
    // Exactly one, so the retry above did not ask the application to end.
    EXPECT_EQ(terminated, 1);
}
