/*
 * Exercises the tunnel host against temporary folders: starting and stopping from a stored
 * configuration record, publishing status and diagnostic events, choosing a folder for the user
 * who put the configuration, and handing usage counts to a background fold. A test puts a record
 * on disk or over the bus, starts the host and reads back what landed in the folders. Tests that
 * need a caller call resume() first and use two session bus connections in one process; the
 * TunnelServiceProcessTest cases run the service in its own process. Clocks, caller identity and
 * fold runners are injected through Options. Hosts are destroyed before their named bus
 * connections are dropped.
 */
#include "tunnel_host.h"

#include "shared/sing_box_config.h"

#include <QCoroTask>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "support/file_helpers.h"
#include "support/installed_layout.h"
#include "support/test_support.h"
#include "tunnel_service_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <pwd.h>
#include <semaphore>
#include <sys/stat.h>
#include <unistd.h>

using namespace halvo;
using halvo::test::TunnelServiceProcessTest;
namespace Cache = halvo::TunnelConfigCache;

namespace {

// A whole number of seconds: toSecsSinceEpoch() gives exactly 1700000000, which the file ages
// below are counted back from.
const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);

QString selfExecutable()
{
    return std::get<QString>(LocalChannel::executableOf(static_cast<std::uint32_t>(::getpid())));
}

// Blocks until the task ends and returns its result, so test bodies can call the coroutine API in
// straight lines. An error thrown by the task comes out of this call, which the refusal test below
// relies on.
template<typename T>
T wait(QCoro::Task<T>&& task)
{
    return test::run(std::move(task));
}

// The bus's look-up of a caller, with its user id replaced by `uid` as it is at each call.
LocalChannel::CredentialsLookup callerAs(const QDBusConnection& bus, const std::uint32_t& uid)
{
    // `uid` is held by reference and read when the bus answers, so a test can become another user
    // between two calls by assigning its variable. That variable has to outlive the host given
    // this look-up.
    return [&uid, lookup = LocalChannel::credentialsLookup(bus)](const QString& sender, LocalChannel::CredentialsAnswer answer) {
        lookup(sender, [&uid, answer](std::optional<LocalChannel::PeerCredentials> peer) {
            // A caller the bus can't identify is passed on as nullopt; no identity is made up for
            // it.
            if (peer)
                peer->uid = uid;
            answer(peer);
        });
    };
}

} // namespace

TEST(TunnelHost, AStartRunsTheRecordAndKeepsDiagnosticsAndTheSurfaceSnapshot)
{
    QTemporaryDir records;
    QTemporaryDir shared;
    TunnelHost::Options options;
    options.recordFolder = records.path();
    options.sharedFolder = shared.path();
    options.now = [] { return t0; };
    // resume() is not called here: start() and stop() work from the record and the folders without
    // it.
    TunnelHost host(std::move(options));

    const auto refused = host.start(std::nullopt);
    EXPECT_EQ(refused.outcome, Cache::ReadOutcome(Cache::Refused{Cache::Refusal::absent, Cache::NotNeeded{}}));
    // The refusal is logged as an event, checked at the end, but leaves the diagnostics state as
    // it was before any start.
    EXPECT_EQ(host.diagnosticsState(), TunnelDiagnostics::State{});

    // The content is 29 bytes long, which is the 29 expected in the diagnostics state below;
    // `true` comes back from start() as the kill switch.
    Cache::put(R"({"inbounds":[{"type":"tun"}]})", true, QByteArray(32, 'a'), 1000, records.path());
    const auto started = host.start(QVariantMap{{QStringLiteral("ignored"), true}});
    EXPECT_TRUE(started.killSwitch);
    EXPECT_TRUE(started.optionsIgnored);
    EXPECT_EQ(host.diagnosticsState(), (TunnelDiagnostics::State{true, t0, 29}));
    EXPECT_EQ(VPNSurfaceState::read(shared.path())->status, VPNSurfaceStatus::connected);
    EXPECT_EQ(VPNSurfaceState::read(shared.path())->connectedSince, t0);

    host.stop();
    // Stopping clears the running flag but keeps the last session's start time and size, while the
    // surface snapshot drops its connectedSince.
    EXPECT_EQ(host.diagnosticsState(), (TunnelDiagnostics::State{false, t0, 29}));
    EXPECT_EQ(VPNSurfaceState::read(shared.path())->status, VPNSurfaceStatus::disconnected);
    EXPECT_EQ(VPNSurfaceState::read(shared.path())->connectedSince, std::nullopt);

    QStringList events;
    for (const auto& e : TunnelDiagnostics::readEvents(shared.path()))
        events << e.event;
    // In order of recording: two events from the refused start, two from the one that ran, one
    // from stop().
    EXPECT_EQ(events,
              (QStringList{QStringLiteral("start-requested"), QStringLiteral("start-refused-missing-config"),
                           QStringLiteral("start-requested"), QStringLiteral("start-succeeded"), QStringLiteral("stopped")}));
}

TEST(TunnelHost, ASecondServiceLeavesTheRunningOnesSnapshotAlone)
{
    QTemporaryDir records;
    QTemporaryDir shared;
    // Each host gets a connection of its own: connectToBus hands back the same connection for a
    // repeated name, and the two hosts would then look like one peer to the bus.
    const auto hostOn = [&](const QString& connectionName) {
        TunnelHost::Options options;
        options.bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        options.recordFolder = records.path();
        options.sharedFolder = shared.path();
        options.now = [] { return t0; };
        return std::make_unique<TunnelHost>(std::move(options));
    };
    auto running = hostOn(QStringLiteral("first-service"));
    ASSERT_TRUE(running->resume());
    EXPECT_EQ(VPNSurfaceState::read(shared.path())->status, VPNSurfaceStatus::disconnected);
    // Written by hand in place of a real session. It differs from the disconnected snapshot a
    // successful resume() writes, so an overwrite by the second host would show.
    VPNSurfaceState connected = VPNSurfaceState::empty();
    connected.status = VPNSurfaceStatus::connected;
    connected.connectedSince = t0;
    connected.capturedAt = t0;
    VPNSurfaceState::write(connected, shared.path());

    auto second = hostOn(QStringLiteral("second-service"));
    EXPECT_FALSE(second->resume());
    EXPECT_EQ(VPNSurfaceState::read(shared.path()), connected);

    second.reset();
    running.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("first-service"));
    QDBusConnection::disconnectFromBus(QStringLiteral("second-service"));
}

// Writes killed half-way leave temporary files beside the shared files; a starting service
// removes those older than a minute and leaves younger ones, which a write may still own.
TEST(TunnelHost, StartingSweepsAbandonedTemporaryFilesBesideTheSharedFiles)
{
    QTemporaryDir records;
    QTemporaryDir shared;
    const double start = static_cast<double>(t0.toSecsSinceEpoch());
    // The cases straddle the one-minute limit: 61 and 120 seconds are swept, 30 is kept. The
    // vpn-profile file is an hour old and still kept, so age alone doesn't condemn a file; its
    // name matters too.
    const struct {
        QString name;
        double age;
        bool kept;
    } files[] = {
        {QStringLiteral("vpn-surface-state.json.tmp-a1"), 120, false},
        {QStringLiteral("diagnostic-events.tmp-b2"), 61, false},
        {QStringLiteral("diagnostic-events.tmp-c3"), 30, true},
        {QStringLiteral("vpn-profile.json.tmp-d4"), 3600, true},
    };
    // Ages count back from t0, not from the real clock, because the host takes the time from its
    // injected now(): age 61 gives a change time of 1699999939.
    for (const auto& f : files)
        ASSERT_TRUE(test::writeFileChangedAt(QDir(shared.path()).filePath(f.name), "x", start - f.age));
    TunnelHost::Options options;
    options.bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("sweeping-service"));
    options.recordFolder = records.path();
    options.sharedFolder = shared.path();
    options.now = [] { return t0; };
    auto host = std::make_unique<TunnelHost>(std::move(options));
    ASSERT_TRUE(host->resume());
    for (const auto& f : files)
        EXPECT_EQ(QFileInfo::exists(QDir(shared.path()).filePath(f.name)), f.kept) << f.name.toStdString();
    host.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("sweeping-service"));
}

namespace {

// Uses lstat, so a link is described itself and not its target. The struct starts zeroed: for a
// path that can't be read the mode is 0, which fails the comparisons with 0700 below.
struct stat statOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

} // namespace

TEST(TunnelHostFolders, TheStateFolderIsCreatedWithItsParentsAndMadePrivate)
{
    QTemporaryDir tmp;
    const QString state = QDir(tmp.path()).filePath(QStringLiteral("var/lib/halvo-tunnel"));
    EXPECT_EQ(TunnelHost::privateFolder(state), state);
    EXPECT_EQ(statOf(state).st_mode & 07777, 0700u);
    ::chmod(QFile::encodeName(state).constData(), 0755);
    // An existing folder that was opened up to 0755 is accepted and tightened back to 0700 rather
    // than refused.
    EXPECT_EQ(TunnelHost::privateFolder(state), state);
    EXPECT_EQ(statOf(state).st_mode & 07777, 0700u);

    // A link at the name, or a folder someone else owns, is not the service's.
    const QString link = QDir(tmp.path()).filePath(QStringLiteral("link"));
    // The link's target is a folder just accepted twice, so it is the link itself that causes the
    // refusal.
    QFile::link(state, link);
    EXPECT_EQ(TunnelHost::privateFolder(link), std::nullopt);
    const QString foreign = QDir(tmp.path()).filePath(QStringLiteral("foreign"));
    QDir().mkpath(foreign);
    // Giving a folder to another user needs root or the right to change owners; without it the
    // test stops here instead of going on with a folder that is still its own.
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 4242, 4242), 0);
    EXPECT_EQ(TunnelHost::privateFolder(foreign), std::nullopt);
}

TEST(TunnelHostFolders, EachUserGetsAFolderOnlyThatUserCanEnter)
{
    QTemporaryDir tmp;
    const QString runtime = QDir(tmp.path()).filePath(QStringLiteral("run"));
    const auto folder = TunnelHost::openUserFolder(runtime, 4242);
    ASSERT_EQ(folder, runtime + QStringLiteral("/4242"));
    EXPECT_EQ(statOf(*folder).st_uid, 4242u);
    EXPECT_EQ(statOf(*folder).st_mode & 07777, 0700u);
    // The parent stays enterable at 0755, or user 4242 could not reach the 0700 folder below it;
    // only the parent's owner can write there.
    EXPECT_EQ(statOf(runtime).st_mode & 07777, 0755u);
    EXPECT_EQ(TunnelHost::openUserFolder(runtime, 4242), folder);

    // A link or a file at a user's name is refused, and what it points at is untouched.
    const QString elsewhere = QDir(tmp.path()).filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    QFile::link(elsewhere, runtime + QStringLiteral("/4343"));
    EXPECT_EQ(TunnelHost::openUserFolder(runtime, 4343), std::nullopt);
    // The test runs as root, so the folder it made belongs to 0; changing the owner through the
    // link would have made this 4343.
    EXPECT_EQ(statOf(elsewhere).st_uid, 0u);
    QFile(runtime + QStringLiteral("/4444")).open(QIODevice::WriteOnly);
    EXPECT_EQ(TunnelHost::openUserFolder(runtime, 4444), std::nullopt);

    // A runtime folder others could write to cannot keep a user's folder in place.
    ::chmod(QFile::encodeName(runtime).constData(), 0777);
    // The same user and folder were accepted above. Only the parent's mode has changed: 0777
    // without the sticky bit lets others rename or replace its entries.
    EXPECT_EQ(TunnelHost::openUserFolder(runtime, 4242), std::nullopt);
}

TEST(TunnelHost, InstalledItSharesItsFilesWithThePutterOfTheConfigurationOnly)
{
    QTemporaryDir records;
    QTemporaryDir runtime;
    const QString self = std::get<QString>(LocalChannel::executableOf(static_cast<std::uint32_t>(::getpid())));
    QDBusConnection serviceBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("installed-service"));
    QDBusConnection callerBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("installed-caller"));
    std::uint32_t callerUid = 4343;
    {
        TunnelHost::Options options;
        options.bus = serviceBus;
        options.recordFolder = records.path();
        options.userFolder = [&](std::uint32_t uid) { return TunnelHost::openUserFolder(runtime.path(), uid); };
        options.peerCheck = executableRequirement(self);
        options.callerIdentity = callerAs(serviceBus, callerUid);
        options.now = [] { return t0; };

        // Holding no one's configuration, it shares nothing.
        {
            // The options are copied, not moved, as the second host below uses them again. The
            // block ends this host first, because resume() fails while another service is running
            // on the same bus.
            TunnelHost idle(options);
            ASSERT_TRUE(idle.resume());
            idle.start(std::nullopt);
            EXPECT_EQ(idle.sharedFolder(), std::nullopt);
            // openUserFolder creates the folder it is asked for, so an empty directory means that
            // even the start led to no user's folder.
            EXPECT_TRUE(QDir(runtime.path()).isEmpty());
        }

        // A record put earlier by user 4242: the snapshot goes to that user's folder.
        Cache::put("{}", false, QByteArray(32, 'a'), 4242, records.path());
        TunnelHost host(options);
        ASSERT_TRUE(host.resume());
        const QString first = runtime.path() + QStringLiteral("/4242");
        EXPECT_EQ(host.sharedFolder(), first);
        EXPECT_EQ(VPNSurfaceState::read(first)->status, VPNSurfaceStatus::disconnected);

        // User 4343 puts: from then on the files go to 4343's folder.
        TunnelControlConnection connection(callerBus, self);
        // The user id isn't an argument of put(): the service takes it from callerIdentity, which
        // answers 4343 here. The successful result is 0.
        EXPECT_EQ(wait(connection.put("{}", false, TunnelControl::accountHash(QStringLiteral("b")))), 0);
        const QString second = runtime.path() + QStringLiteral("/4343");
        EXPECT_EQ(host.sharedFolder(), second);
        host.start(std::nullopt);
        EXPECT_EQ(VPNSurfaceState::read(second)->status, VPNSurfaceStatus::connected);
        EXPECT_EQ(TunnelDiagnostics::readEvents(second).size(), 2u);
        EXPECT_EQ(statOf(second).st_uid, 4343u);
        // The earlier owner's folder keeps its last snapshot and receives nothing from 4343's
        // session.
        EXPECT_EQ(VPNSurfaceState::read(first)->status, VPNSurfaceStatus::disconnected);
        EXPECT_TRUE(TunnelDiagnostics::readEvents(first).empty());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("installed-service"));
    QDBusConnection::disconnectFromBus(QStringLiteral("installed-caller"));
}

// The installed pair in miniature: the service binary in its own process, the application's call
// layer in this one, on the private session bus, sharing one folder.
TEST_F(TunnelServiceProcessTest, TheApplicationPutsAndReadsBackThroughTheService)
{
    startService(selfExecutable());
    TunnelControlConnection connection(QDBusConnection::sessionBus(), serviceExecutable);
    const QByteArray account = TunnelControl::accountHash(QStringLiteral("account"));
    EXPECT_EQ(wait(connection.put("{}", false, account)), 0);
    EXPECT_EQ(wait(connection.state()), (TunnelControl::State{true, account, true}));

    QFile record(Cache::recordURL(shared.path()));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    // Read from the file the service wrote, not over the bus: the recorded putter is this
    // process's user id, though put() was given none.
    EXPECT_EQ(Cache::read(record.readAll())->putter, ::getuid());
    EXPECT_EQ(VPNSurfaceState::read(shared.path())->status, VPNSurfaceStatus::disconnected);
}

TEST_F(TunnelServiceProcessTest, TheServiceRefusesAnyOtherProgram)
{
    // The call layer is the same as above, but the service is told to serve a path this test
    // doesn't run from.
    startService(QStringLiteral("/usr/bin/halvo"));
    TunnelControlConnection connection(QDBusConnection::sessionBus(), serviceExecutable);
    try {
        wait(connection.revoke());
        ADD_FAILURE() << "the call was served";
    } catch (const LocalChannelError& e) {
        EXPECT_EQ(e.value, LocalChannelError::Case::accessDenied);
    }
}

TEST(TunnelHost, TheEngineCacheFileIsTheOneTheOwnersApplicationNames)
{
    QTemporaryDir records;
    QTemporaryDir data;
    const test::InstalledLayout installed(data.path());
    TunnelHost::Options options;
    options.recordFolder = records.path();
    // Neither look-up yields anything, so the paths below can't come from a user folder or a
    // caller; the record's putter decides.
    options.userFolder = [](std::uint32_t) { return std::nullopt; };
    options.callerIdentity = [](const QString&, LocalChannel::CredentialsAnswer) {};
    TunnelHost host(std::move(options));
    EXPECT_EQ(host.engineCacheFile(), QString()) << "no one's configuration is held";

    // Held for this user: the file this user's application names, below the home the system
    // gives, whatever XDG_DATA_HOME says.
    const QByteArray account(32, 'a');
    // The puts in this test go straight to the record folder, past the host, and the same host's
    // answer follows them without a restart.
    Cache::put("{}", false, account, ::getuid(), records.path());
    const QString home = QFile::decodeName(::getpwuid(::getuid())->pw_dir);
    EXPECT_EQ(host.engineCacheFile(), home + QStringLiteral("/.local/share/group.app.halvo.Halvo/cache.db"));
    EXPECT_EQ(SingBoxConfigStrip::cacheFileURL(), host.engineCacheFile());

    // Held for another user: that user's; for a user the system does not know: none.
    if (const passwd* nobody = ::getpwnam("nobody")) {
        Cache::put("{}", false, account, nobody->pw_uid, records.path());
        EXPECT_EQ(host.engineCacheFile(),
                  QFile::decodeName(nobody->pw_dir) + QStringLiteral("/.local/share/group.app.halvo.Halvo/cache.db"));
    }
    // An id taken to have no account: without a home to build on, the answer is empty instead of a
    // path guessed from elsewhere.
    Cache::put("{}", false, account, 4242424, records.path());
    EXPECT_EQ(host.engineCacheFile(), QString());

    // Both processes in one shared folder (the demo, the tests): that folder's.
    qputenv("HALVO_APP_GROUP_DIR", "/srv/shared");
    // The record still belongs to the unknown user 4242424, so the variable takes precedence over
    // the owner: what was empty a moment ago is now a path.
    EXPECT_EQ(host.engineCacheFile(), QStringLiteral("/srv/shared/cache.db"));
    EXPECT_EQ(SingBoxConfigStrip::cacheFileURL(), QStringLiteral("/srv/shared/cache.db"));
}

namespace {

using FoldKind = AppGroup::TunnelAnalyticsFold::Kind;

// Fold runners per owner that keep what each fold was given and answer as told (written unless
// told otherwise). They run on the host's fold thread.
struct FoldRecorder {
    std::mutex mutex;
    std::map<std::uint32_t, std::vector<AnalyticsDocument>> deltas;
    // Tests change this without taking the lock, so do it only while no fold is running, before a
    // start() or after awaitFolds().
    std::map<std::uint32_t, FoldKind> outcome;

    // The runners keep `this`, so the recorder must outlive the host that was given them.
    std::function<TunnelAnalyticsHost::Runner(std::optional<std::uint32_t>)> runners()
    {
        return [this](std::optional<std::uint32_t> owner) -> TunnelAnalyticsHost::Runner {
            if (!owner)
                return {};
            // `uid` is copied in, so a runner stays tied to its owner after the host moves on to
            // another.
            return [this, uid = *owner](const TunnelAnalyticsHost::Request& request) -> std::optional<TunnelAnalyticsHost::Report> {
                std::lock_guard lock(mutex);
                deltas[uid].push_back(request.delta);
                const auto told = outcome.find(uid);
                return TunnelAnalyticsHost::Report{QStringLiteral("/folds/%1").arg(uid), false,
                                                   told == outcome.end() ? FoldKind::written : told->second};
            };
        };
    }
    // A count of the `index`th fold of `uid` (0 when it holds none).
    std::int64_t count(std::uint32_t uid, std::size_t index, const QString& key)
    {
        // `index` starts at 0. at() throws when the user has had fewer folds, so assert folds()
        // first.
        std::lock_guard lock(mutex);
        const auto& counters = deltas[uid].at(index).counters;
        const auto it = counters.find(key);
        return it == counters.end() ? 0 : it->second;
    }
    std::size_t folds(std::uint32_t uid)
    {
        std::lock_guard lock(mutex);
        return deltas[uid].size();
    }
};

void awaitFolds(const TunnelHost& host)
{
    // Runs the event loop while waiting, so work a fold hands back to this thread can finish.
    // After 20 seconds it gives up without failing; the assertions that follow show whether the
    // fold was in time.
    QElapsedTimer guard;
    guard.start();
    while (host.folding() && guard.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

TEST(TunnelHostAnalytics, EachOwnersCountsGoToThatOwnersFolderOnly)
{
    namespace Key = AnalyticsLedger::Key;
    QTemporaryDir records;
    QTemporaryDir runtime;
    QDBusConnection serviceBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("owners-service"));
    QDBusConnection callerBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("owners-caller"));
    std::uint32_t callerUid = 4343;
    FoldRecorder folds;
    // Moved on by hand between start() and stop(), since the host reads it through a reference.
    // The sessions therefore last exactly 30 and 45 seconds.
    QDateTime now = t0;
    {
        TunnelHost::Options options;
        options.bus = serviceBus;
        options.recordFolder = records.path();
        options.userFolder = [&](std::uint32_t uid) {
            const QString folder = QDir(runtime.path()).filePath(QString::number(uid));
            QDir().mkpath(folder);
            return std::optional<QString>(folder);
        };
        options.peerCheck = executableRequirement(selfExecutable());
        options.callerIdentity = callerAs(serviceBus, callerUid);
        options.now = [&] { return now; };
        options.analyticsRunner = folds.runners();
        TunnelConfigCache::put("{}", false, QByteArray(32, 'a'), 4242, records.path());
        TunnelHost host(std::move(options));
        ASSERT_TRUE(host.resume());

        // 4242's session: its folder cannot take the counts yet, so they wait.
        folds.outcome[4242] = FoldKind::deferred;
        host.start(std::nullopt);
        now = now.addSecs(30);
        host.stop();
        awaitFolds(host);
        // One fold at the start and one at the stop. Both were answered as deferred, so their
        // counts stay with the host.
        ASSERT_EQ(folds.folds(4242), 2u);

        // 4343 puts and runs a session of its own: none of 4242's counts go with it.
        TunnelControlConnection connection(callerBus, selfExecutable());
        EXPECT_EQ(wait(connection.put("{}", false, TunnelControl::accountHash(QStringLiteral("b")))), 0);
        host.start(std::nullopt);
        now = now.addSecs(45);
        host.stop();
        awaitFolds(host);
        ASSERT_EQ(folds.folds(4343), 2u);
        // Fold 0 comes from the start and carries only this user's own; 2 here would mean that
        // 4242's waiting start had leaked in.
        EXPECT_EQ(folds.count(4343, 0, Key::tunnelStarts), 1);
        EXPECT_EQ(folds.count(4343, 1, Key::protectedSeconds), 45);
        // Fold 0 was written, so its start isn't sent again with the seconds of fold 1.
        EXPECT_EQ(folds.count(4343, 1, Key::tunnelStarts), 0);

        // 4242's next fold carries what waited for it.
        folds.outcome.erase(4242);
        // The look-up sees the new id at the next call, so the put that follows makes 4242 the
        // owner again.
        callerUid = 4242;
        EXPECT_EQ(wait(connection.put("{}", false, TunnelControl::accountHash(QStringLiteral("a")))), 0);
        host.start(std::nullopt);
        awaitFolds(host);
        ASSERT_EQ(folds.folds(4242), 3u);
        // One start left from the deferred session plus the one just made.
        EXPECT_EQ(folds.count(4242, 2, Key::tunnelStarts), 2);
        // The 30 seconds of the first session alone: the clock hasn't moved since the new start,
        // and 4343's 45 aren't mixed in.
        EXPECT_EQ(folds.count(4242, 2, Key::protectedSeconds), 30);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("owners-service"));
    QDBusConnection::disconnectFromBus(QStringLiteral("owners-caller"));
}

TEST(TunnelHostAnalytics, StateIsAnsweredWhileAFoldWaits)
{
    QTemporaryDir records;
    QTemporaryDir shared;
    QDBusConnection serviceBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fold-service"));
    QDBusConnection callerBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fold-caller"));
    // Starts at 0, so the fold blocks until the test releases it.
    std::binary_semaphore release{0};
    std::atomic<bool> foldEnded{false};
    {
        TunnelHost::Options options;
        options.bus = serviceBus;
        options.recordFolder = records.path();
        options.sharedFolder = shared.path();
        options.peerCheck = executableRequirement(selfExecutable());
        options.callerIdentity = LocalChannel::credentialsLookup(serviceBus);
        options.now = [] { return t0; };
        // A fold as slow as a child that takes its time (bounded, so a broken test still ends).
        options.analyticsRunner = [&](std::optional<std::uint32_t>) -> TunnelAnalyticsHost::Runner {
            return [&](const TunnelAnalyticsHost::Request&) -> std::optional<TunnelAnalyticsHost::Report> {
                (void)release.try_acquire_for(std::chrono::seconds(10));
                foldEnded = true;
                return TunnelAnalyticsHost::Report{shared.path(), true, FoldKind::written};
            };
        };
        TunnelConfigCache::put("{}", false, QByteArray(32, 'a'), ::getuid(), records.path());
        TunnelHost host(std::move(options));
        ASSERT_TRUE(host.resume());

        host.start(std::nullopt);
        TunnelControlConnection connection(callerBus, selfExecutable());
        EXPECT_TRUE(wait(connection.state()).held);
        // Checked before the release: had State waited for the fold, the fold would have run out
        // its 10 seconds and set the flag.
        EXPECT_FALSE(foldEnded) << "State waited for the fold";
        release.release();
        // The runner uses this test's variables by reference, so the fold is left to finish before
        // they go.
        awaitFolds(host);
        EXPECT_TRUE(foldEnded);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("fold-service"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fold-caller"));
}
