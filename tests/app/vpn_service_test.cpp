/*
 * Runs the client side of the VPN role against a real service process on the session bus. The
 * fixture starts the service with this test program as the allowed caller, then opens a link that
 * yields the preferences, for profiles, and the connection, for starting, stopping and status.
 * Status changes come back as D-Bus signals and reach `seen` only while the event loop runs, so
 * tests wait for them before comparing. Later suites put VPNCore, the activator and the
 * diagnostics collection on top of the same link. The service and the test share one folder, which
 * lets a test place or delete the service's files directly.
 */
#include "platform/vpn_preferences.h"
#include "services/diagnostics/diagnostics_client.h"
#include "shared/tunnel_config_cache.h"
#include "shared/tunnel_control.h"
#include "support/test_support.h"
#include "tunnel_service_process.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace halvo;

namespace {

// Looks the path up by process id through LocalChannel, so that the service is given this very
// program as its allowed caller.
QString selfExecutable()
{
    return std::get<QString>(LocalChannel::executableOf(static_cast<std::uint32_t>(::getpid())));
}

// The id stays unset: saving a profile without one creates it and fills the id in, while an id the
// service does not know is refused.
VpnProfile profile()
{
    VpnProfile p;
    p.localizedDescription = QStringLiteral("Halvo VPN");
    p.providerBundleIdentifier = QStringLiteral("app.halvo.tunnel");
    p.serverAddress = QStringLiteral("Halvo");
    p.enabled = true;
    p.includeAllNetworks = true;
    p.onDemandRules = {{VpnProfile::Interface::wifi}};
    return p;
}

// Gives nullopt when the task succeeds. Only VpnError is caught, so an exception of another type
// still fails the test.
std::optional<VpnError> failure(QCoro::Task<void> task)
{
    try {
        test::run(std::move(task));
    } catch (const VpnError& e) {
        return e;
    }
    return std::nullopt;
}

class VpnServiceTest : public test::TunnelServiceProcessTest {
protected:
    void SetUp() override
    {
        startService(selfExecutable());
        std::tie(preferences, connection) = VpnServiceLink::over(QDBusConnection::sessionBus(), serviceExecutable);
        // From here on each change is appended in order of arrival, including those caused by a
        // VPNCore built on this connection.
        stopObserving = connection.observe([this](const VpnStatusChange& change) { seen.push_back(change.status); });
    }
    void TearDown() override
    {
        // Ends the observation before the service is stopped, as the callback holds `this` and the
        // shutdown must not add to `seen`.
        stopObserving();
        TunnelServiceProcessTest::TearDown();
    }
    // Runs the event loop until `count` changes arrived (the guard only ends a broken test).
    void awaitChanges(std::size_t count)
    {
        // `count` is the total held in `seen`, not the number of further changes, so successive
        // steps wait for 2, 4 and 6. Running out of time is not reported here; the caller's
        // comparison of `seen` shows what is missing.
        QElapsedTimer guard;
        guard.start();
        while (seen.size() < count && guard.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // Returns the same object that was saved, which by then carries the id the service assigned.
    VpnManagerRef saved()
    {
        auto manager = std::make_shared<VpnManager>(VpnManager{profile()});
        test::run(preferences.save(manager));
        return manager;
    }

    VpnPreferences preferences;
    VpnConnection connection;
    std::function<void()> stopObserving;
    std::vector<VpnStatus> seen;
};

TEST_F(VpnServiceTest, SavesAndReloadsTheProfileAsNewObjects)
{
    EXPECT_TRUE(test::run(preferences.loadAll()).empty());
    const VpnManagerRef manager = saved();
    EXPECT_FALSE(manager->profile.id.isEmpty());
    const auto all = test::run(preferences.loadAll());
    ASSERT_EQ(all.size(), 1u);
    // Compares the pointers, while the next line compares the contents: loading makes a new object
    // with an equal profile.
    EXPECT_NE(all[0], manager);
    EXPECT_EQ(all[0]->profile, manager->profile);

    // Reading back refreshes the same object.
    auto edited = std::make_shared<VpnManager>(*manager);
    // Saving a copy leaves `manager` with the old setting, so only the load that follows can turn
    // it on there.
    edited->profile.onDemandEnabled = true;
    test::run(preferences.save(edited));
    test::run(preferences.load(manager));
    EXPECT_TRUE(manager->profile.onDemandEnabled);

    // The profile outlives the service.
    stopService();
    // The new process gets the same shared folder, and the link is opened afresh, so the profile
    // read below comes from what the first service stored.
    startService(selfExecutable());
    std::tie(preferences, connection) = VpnServiceLink::over(QDBusConnection::sessionBus(), serviceExecutable);
    EXPECT_EQ(test::run(preferences.loadAll()).at(0)->profile, edited->profile);
}

TEST_F(VpnServiceTest, StartsWhenTheRecordIsThereAndStops)
{
    const VpnManagerRef manager = saved();
    // No tunnel config has been cached yet. The start call itself still succeeds; the failure
    // shows only as connecting followed by disconnected.
    test::run(connection.start(manager));
    awaitChanges(2);
    EXPECT_EQ(seen, (std::vector<VpnStatus>{VpnStatus::connecting, VpnStatus::disconnected}));
    EXPECT_EQ(connection.status(manager), VpnStatus::disconnected);

    // Writes the record straight into the shared folder under the test's own user id, without a
    // call to the service. The same start now ends in connected.
    TunnelConfigCache::put(R"({"inbounds":[{"type":"tun"}]})", false, QByteArray(32, 'a'), ::getuid(), shared.path());
    test::run(connection.start(manager));
    awaitChanges(4);
    EXPECT_EQ(connection.status(manager), VpnStatus::connected);
    EXPECT_TRUE(connection.connectedDate(manager));

    // There is no task to wait for here; the outcome arrives as the two changes disconnecting and
    // disconnected, which bring the total to 6.
    connection.stop(manager);
    awaitChanges(6);
    EXPECT_EQ(seen, (std::vector<VpnStatus>{VpnStatus::connecting, VpnStatus::disconnected, VpnStatus::connecting,
                                            VpnStatus::connected, VpnStatus::disconnecting, VpnStatus::disconnected}));
    EXPECT_FALSE(connection.connectedDate(manager));
}

TEST_F(VpnServiceTest, SignalsFromAnyoneButTheServiceAreIgnored)
{
    const VpnManagerRef manager = saved();
    // Path, interface, signal name and profile id are those of a real status signal; only the
    // sender differs, being the test's own connection. Had it been accepted, `seen` would hold an
    // entry ahead of connecting.
    QDBusMessage forged = QDBusMessage::createSignal(VpnService::objectPath, VpnService::interfaceName(),
                                                     VpnService::statusChangedSignal);
    forged << manager->profile.id << qint64(3) << 0.0;
    QDBusConnection::sessionBus().send(forged);
    test::run(connection.start(manager)); // its own signals come after the forged one
    awaitChanges(2);
    EXPECT_EQ(seen, (std::vector<VpnStatus>{VpnStatus::connecting, VpnStatus::disconnected}));
}

TEST_F(VpnServiceTest, UnknownProfilesAndMalformedDocumentsAreRefused)
{
    auto stranger = std::make_shared<VpnManager>(VpnManager{profile()});
    stranger->profile.id = QStringLiteral("not-there");
    EXPECT_EQ(failure(connection.start(stranger)), VpnError::refused(VpnService::ErrorCode::configurationUnknown));
    EXPECT_EQ(failure(preferences.save(stranger)), VpnError::refused(VpnService::ErrorCode::configurationUnknown));
    // Called on the channel directly, because the preferences build the document from a profile
    // and could not send a cut-off one. The error is therefore a LocalChannelError with the bare
    // D-Bus error name, not a VpnError.
    try {
        test::run(callLocalChannel(QDBusConnection::sessionBus(), TunnelControl::machServiceName(), VpnService::objectPath,
                                   VpnService::interfaceName(), QStringLiteral("Save"), {QStringLiteral("{")}, serviceExecutable));
        ADD_FAILURE() << "a malformed profile was saved";
    } catch (const LocalChannelError& e) {
        EXPECT_EQ(e.payload(), VpnService::errorNamePrefix() + QStringLiteral("1"));
    }
}

// Not based on VpnServiceTest, whose SetUp would already start the service with this program
// allowed.
class RefusedVpnServiceTest : public test::TunnelServiceProcessTest {};

TEST_F(RefusedVpnServiceTest, AnotherProgramIsRefused)
{
    // The allowed caller is a path other than this test's, which makes the test itself the program
    // to be refused.
    startService(QStringLiteral("/usr/bin/halvo"));
    auto [preferences, connection] = VpnServiceLink::over(QDBusConnection::sessionBus(), serviceExecutable);
    try {
        test::run(preferences.loadAll());
        ADD_FAILURE() << "the call was served";
    } catch (const VpnError& e) {
        EXPECT_EQ(e, VpnError(VpnError::Case::channel, static_cast<std::int64_t>(LocalChannelError::Case::accessDenied)));
    }
}

} // namespace

#include "services/networking/run_task.h"
#include "services/vpn/tunnel_config_client.h"
#include "services/vpn/vpn_core.h"
#include "shared/halvo_log.h"
#include "store/cancellation.h"
#include "support/fake_service.h"

#include <QDir>
#include <QFile>

namespace {

// Runs the event loop, moving virtual time on by one poll whenever something sleeps on it, until
// the task has ended.
template<class T>
T drive(QCoro::Task<T> task, TestClock& clock)
{
    // Two times run side by side: the service answers in real time, while the task's sleeps end
    // only as the test clock is moved. A one-second sleep takes ten turns of 100 ms each and so
    // passes quickly. With nothing asleep the clock stands still, so waiting for a reply does not
    // by itself use up virtual time.
    test::Running<T> running(std::move(task));
    QElapsedTimer guard;
    guard.start();
    while (!running.done() && guard.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (clock.pendingSleepers() > 0)
            clock.advance(std::chrono::milliseconds(100));
    }
    return running.get();
}

// The core's profile steps and status stream against the real service.
class VpnCoreOnServiceTest : public VpnServiceTest {
protected:
    // The core shares the fixture's preferences and connection, so tests can check its work
    // through them and through `seen`. Its container is the folder the service uses.
    std::unique_ptr<VPNCore> makeCore()
    {
        return std::make_unique<VPNCore>(VPNCore::Environment{
            .preferences = preferences,
            .connection = connection,
            // The channel's time limits on the real clock: only the watch's polls move with the test.
            .control = TunnelControlChannel::make(
                TunnelControlCalls::over(TunnelControlConnection(QDBusConnection::sessionBus(), serviceExecutable)),
                Clock::liveValue()),
            .clock = clock.clock(),
            .activate = []() -> QCoro::Task<SystemExtensionActivationResult> {
                // The fixture has the service running already, so there is nothing left to
                // activate.
                co_return SystemExtensionActivationResult::completed;
            },
            .container = shared.path(),
        });
    }
    // Like saved(), but with the provider identifier taken from TunnelExtensionConstants, for the
    // tests that use the profile through a VPNCore.
    VpnManagerRef savedOurs()
    {
        auto manager = std::make_shared<VpnManager>(VpnManager{profile()});
        manager->profile.providerBundleIdentifier = TunnelExtensionConstants::bundleIdentifier();
        test::run(preferences.save(manager));
        return manager;
    }
    // Runs the event loop until `done` holds (the guard only ends a broken test).
    static bool waitUntil(const std::function<bool()>& done)
    {
        QElapsedTimer guard;
        guard.start();
        while (!done() && guard.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Asks once more after the loop, so a condition met during the last turn still counts.
        return done();
    }

    // Virtual time for the core, moved on by drive(). A core step that sleeps would not finish
    // under a plain test::run.
    TestClock clock;
    LogCapture log;
};

TEST_F(VpnCoreOnServiceTest, FetchesFromTheServiceConnectsAndDisconnects)
{
    test::FakeService api;
    ASSERT_TRUE(api.isRunning());
    // The session is told to accept the fake service's own key and trust anchors, as its
    // certificate has no other backing.
    PinnedSession::Configuration pins;
    pins.pinnedKeyHashes = {api.leafPin()};
    pins.extraTrustAnchors = api.trustAnchors();
    pins.clock = Clock::liveValue();
    PinnedSession session(pins);
    const QString accountId = QStringLiteral("account-1");
    // `send` refers to `session`, which must therefore outlive the fetch.
    const AuthenticatedRequest http{
        .send = [&session](URLRequest request) { return session.cappedData(std::move(request), apiResponseCap); },
        .accountId = [accountId] { return std::optional<QString>(accountId); },
    };
    const FetchedTunnelConfig fetched = test::run(
        TunnelConfigClient::make(api.url(), http, Date::liveValue()).fetch(SelectedNode::autoSelect(), DNSPreset::default_, false));
    EXPECT_EQ(fetched.selectedNodeId, 21) << "automatic selection: the node the catalogue recommends";

    const auto core = makeCore();
    drive(core->connect(fetched.config, false, AutoConnectMode::onLaunch, {}, accountId), clock);
    ASSERT_TRUE(core->manager());
    EXPECT_EQ(connection.status(core->manager()), VpnStatus::connected);
    EXPECT_TRUE(test::run(core->connectedDate()));
    // Connecting with onLaunch also arms on-demand in the stored profile.
    EXPECT_TRUE(test::run(preferences.loadAll()).at(0)->profile.onDemandEnabled);

    drive(core->disconnect(), clock);
    // disconnect() may return before the service has reported the end, so the last changes are
    // waited for.
    awaitChanges(4);
    EXPECT_EQ(seen, (std::vector<VpnStatus>{VpnStatus::connecting, VpnStatus::connected, VpnStatus::disconnecting,
                                            VpnStatus::disconnected}));
    // A stop has to disarm the profile as well, or the next network change matching a rule would
    // bring the tunnel back up.
    EXPECT_FALSE(test::run(preferences.loadAll()).at(0)->profile.onDemandEnabled);

    // Stop and, before the service has answered, Connect: the stop shows at once, and the connect
    // waits for it to land and brings the tunnel up again.
    drive(core->connect(fetched.config, false, AutoConnectMode::onLaunch, {}, accountId), clock);
    // Dropped so that the final comparison covers just the second stop and the reconnect.
    seen.clear();
    drive(core->disconnect(), clock);
    // At once no longer up; the service's own report may already have landed on a busy machine.
    const VpnStatus afterStop = connection.status(core->manager());
    EXPECT_TRUE(afterStop == VpnStatus::disconnecting || afterStop == VpnStatus::disconnected) << int(afterStop);
    drive(core->connect(fetched.config, false, AutoConnectMode::onLaunch, {}, accountId), clock);
    EXPECT_EQ(connection.status(core->manager()), VpnStatus::connected);
    // Disconnected before connecting shows that the connect let the stop finish first.
    EXPECT_EQ(seen, (std::vector<VpnStatus>{VpnStatus::disconnecting, VpnStatus::disconnected, VpnStatus::connecting,
                                            VpnStatus::connected}));
}


TEST_F(VpnCoreOnServiceTest, AStatusStreamFollowsTheServiceThroughARestart)
{
    const VpnManagerRef manager = savedOurs();
    TunnelConfigCache::put(R"({"inbounds":[{"type":"tun"}]})", false, QByteArray(32, 'a'), ::getuid(), shared.path());
    test::run(connection.start(manager));
    awaitChanges(2);

    const auto core = makeCore();
    std::vector<VpnStatus> got;
    std::stop_source reading;
    // The stream, the target and the token are passed as parameters, which a coroutine keeps in
    // its own frame. The loop ends when the stream does, or with CancellationError once the token
    // is stopped.
    const auto read = [](AsyncStream<VpnStatus> stream, std::vector<VpnStatus>* out, std::stop_token token) -> QCoro::Task<void> {
        try {
            while (const auto status = co_await stream.next(token))
                out->push_back(*status);
        } catch (const CancellationError&) {
        }
    };
    // The task is not awaited: it runs up to its first wait and goes on from the event loop, so
    // `got` has to stay alive until the reader is stopped at the end of the test.
    read(core->status(), &got, reading.get_token());
    ASSERT_TRUE(waitUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got.front(), VpnStatus::connected);

    // The service goes away while connected: the stream says disconnected, and so does the mirror.
    stopService();
    EXPECT_TRUE(waitUntil([&] { return got.back() == VpnStatus::disconnected; }));
    EXPECT_EQ(connection.status(manager), VpnStatus::disconnected);

    // A new service starts the tunnel through another client, maybe before this one follows it.
    startService(selfExecutable());
    // A second, independent link. The first one sent no start, so it can learn of this tunnel only
    // from the new service.
    auto [otherPreferences, other] = VpnServiceLink::over(QDBusConnection::sessionBus(), serviceExecutable);
    test::run(other.start(manager));
    EXPECT_TRUE(waitUntil([&] { return got.back() == VpnStatus::connected; }));
    EXPECT_EQ(connection.status(manager), VpnStatus::connected);

    // From then on the new service's own signals count.
    other.stop(manager);
    EXPECT_TRUE(waitUntil([&] { return got.back() == VpnStatus::disconnected; }));
    // Lets the reader end while `got` and the core still exist; draining the events gives it the
    // turn it needs for that.
    reading.request_stop();
    test::drainEvents();
}

TEST_F(VpnCoreOnServiceTest, RemovalAndALostProfileFile)
{
    const auto core = makeCore();
    savedOurs();
    // No config was ever put in this test, which is why the expected log line speaks of a
    // confirmed revoke with nothing held.
    test::run(core->removeProfile());
    EXPECT_TRUE(test::run(preferences.loadAll()).empty());
    EXPECT_TRUE(
        log.contains(QStringLiteral("vpn: config revoke confirmed — the extension held no config (removeProfile) (T-MAC-26h)")));

    // The service loses its state file under a cached profile: nothing is left to change, and
    // nothing fails.
    savedOurs();
    // No tunnel is up, so there is no date, but the call leaves the core holding the profile, as
    // the next line checks. That cached profile is what the removal of the file then makes stale.
    ASSERT_FALSE(test::run(core->connectedDate()));
    ASSERT_TRUE(core->manager());
    ASSERT_TRUE(QFile::remove(QDir(shared.path()).filePath(QStringLiteral("vpn-profile.json"))));
    test::run(core->applySettings(false, AutoConnectMode::onLaunch, false, std::nullopt));
    EXPECT_TRUE(log.contains(QStringLiteral("vpn: applySettings skipped — no installed profile")));
    test::run(core->removeProfile());
    for (const auto& line : log.messages())
        EXPECT_FALSE(line.contains(QStringLiteral("SECURITY")) || line.contains(QStringLiteral("NEVPNError 6:")))
            << line.toStdString();
    // Removing a profile whose file has gone still clears the core's cached manager.
    EXPECT_FALSE(core->manager());
}

} // namespace

#include "platform/extension_activator.h"
#include "services/vpn/system_extension_client.h"

namespace {

TEST_F(VpnServiceTest, ARunningServiceCountsAsActivated)
{
    // Session bus connections are passed in, as that is where the fixture's service owns its name;
    // with it running, activation has to complete.
    const auto activator = ExtensionActivator::over(QDBusConnection::sessionBus(), QDBusConnection::sessionBus(),
                                                    TunnelControl::machServiceName(), QStringLiteral("halvo-tunnel.service"));
    EXPECT_EQ(test::run(runSystemExtensionActivation(TunnelExtensionConstants::bundleIdentifier(), activator)),
              SystemExtensionActivationResult::completed);
}

} // namespace

TEST_F(VpnServiceTest, TheRunningTunnelAnswersTheDiagnosticsMessage)
{
    auto manager = std::make_shared<VpnManager>(VpnManager{profile()});
    manager->profile.providerBundleIdentifier = TunnelExtensionConstants::bundleIdentifier();
    test::run(preferences.save(manager));
    const auto state = TunnelDiagnostics::State::decode(
        test::run(connection.sendProviderMessage(manager, TunnelDiagnostics::stateKey.toUtf8())));
    ASSERT_TRUE(state);
    // The service process answers although no tunnel was started; `running` speaks of the tunnel,
    // not of the process.
    EXPECT_FALSE(state->running);
    // A message the service does not know gets an empty reply, whereas a profile id it does not
    // know, tried next, is an error.
    EXPECT_TRUE(test::run(connection.sendProviderMessage(manager, QByteArray("something else"))).isEmpty());

    auto stranger = std::make_shared<VpnManager>(*manager);
    stranger->profile.id = QStringLiteral("not-the-profile");
    EXPECT_THROW(test::run(connection.sendProviderMessage(stranger, TunnelDiagnostics::stateKey.toUtf8())), VpnError);

    // This clock is never moved on, so the collection has to finish without any virtual time
    // passing.
    TestClock clock;
    const DiagnosticsTunnel tunnel = test::run(DiagnosticsCollection::collectTunnel(preferences, connection, clock.clock(), {}));
    EXPECT_TRUE(tunnel.profileInstalled);
    EXPECT_EQ(tunnel.connectionStatus, QStringLiteral("disconnected"));
    // The collection must arrive at the same state that was decoded by hand above.
    EXPECT_EQ(tunnel.extensionState, state);
}
