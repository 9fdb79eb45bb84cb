/*
 * Checks that the time and starts a TunnelAnalyticsHost counts between started() and stopped()
 * reach the ledger document on disk exactly once. The host gathers counts in a delta and folds it
 * into that document at both calls; the tests then read the document, or a ConnectionMetricsStore
 * on the same folder. The clock is a variable moved by hand, so the expected seconds are exact.
 * Two tests fold inside the process, through account adoption, a reset and a vanished document.
 * The other two need root and fold through a child acting as another user, the last under mounts
 * and limits derived from the service's unit.
 */
#include "tunnel_analytics_host.h"

#include "services/metrics/connection_metrics_store.h"
#include "shared/analytics_ledger.h"

#include "support/file_helpers.h"
#include "support/service_unit.h"
#include "support/test_user.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo {
namespace {

using namespace AnalyticsLedger;

// The host, the store and the tests share one folder and one clock. `dir` and `now` are declared
// before `host` because its callbacks read them through `this`: members are built in this order
// and destroyed in reverse, so both outlive the host.
struct Session : ::testing::Test {
    QTemporaryDir dir;
    double now = 1717000000;
    TunnelAnalyticsHost host{
        TunnelAnalyticsHost::Options{[this] { return now; }, [] { return QTimeZone::utc(); },
                                     TunnelAnalyticsHost::inProcess([this] { return std::optional<QString>(dir.path()); })}};

    // One complete tunnel session. The clock moves between the two calls, so `seconds` is exactly
    // what the host can measure.
    void session(double seconds)
    {
        host.started();
        now += seconds;
        host.stopped();
    }
    // The application's side of the same ledger. The store's clock reads this fixture's `now`, so
    // it must not outlive the fixture.
    ConnectionMetricsStore app()
    {
        return ConnectionMetricsStore(
            dir.path(), [this] { return now; }, [] { return QTimeZone::utc(); }, false);
    }
};

// Follows the counts through three stages: folded with no account current, taken over by an
// account, then erased by a reset while a session is running.
TEST_F(Session, CountsNeitherLostNorDoubledAcrossAdoptionAndReset)
{
    session(30);
    // No account is current yet, so the first session's counts are expected in the pending folder.
    const QString pending = pendingDirectory(dir.path());
    auto folded = readDocument(tunnelDocumentName, pending, QTimeZone::utc(), now).document;
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->counters.at(Key::protectedSeconds), 30);
    EXPECT_EQ(folded->counters.at(Key::tunnelStarts), 1);
    EXPECT_EQ(folded->revision, 2) << "one fold at the start, one at the stop";

    // The application takes over pending when an account becomes current.
    makeAccountCurrent(QStringLiteral("acct"), dir.path());
    auto store = app();
    session(45);
    // 30 s from before the adoption and 45 s after it make 75, with one start from each session.
    // Losing the pending counts would give 45 and 1; counting them twice would give 105 and 3.
    const auto snapshot = store.analytics();
    EXPECT_EQ(snapshot.protectedSeconds, 75);
    EXPECT_EQ(snapshot.succeeded, 2);

    // The reset falls between the start and the stop, after the start has already been folded. The
    // 10 s that follow belong to the erased session, so the stop must not bring them back.
    host.started();
    store.resetStatistics();
    now += 10;
    host.stopped(); // the erased folder's counts go with it
    EXPECT_EQ(store.analytics().protectedSeconds, 0);
    // A session begun after the reset counts from zero: 5 s and one start, not 15 s and two.
    session(5);
    EXPECT_EQ(store.analytics().protectedSeconds, 5);
    EXPECT_EQ(store.analytics().succeeded, 1);
}

// A document missing from the pending folder means the application has adopted it, not that the
// user erased the statistics. The host therefore keeps its unsaved counts, unlike after the reset
// above.
TEST_F(Session, PendingTakenAwayKeepsTheDelta)
{
    host.started();
    // The removal must succeed, which also proves that started() had already written a document.
    ASSERT_TRUE(QFile::remove(pendingDirectory(dir.path()) + "/" + tunnelDocumentName)); // adopted meanwhile
    now += 20;
    host.stopped(); // reset detected in pending: kept
    // The 20 s are still in the host's memory, because the stop found its earlier document gone
    // and wrote no new one.
    EXPECT_EQ(host.delta().counters.at(Key::protectedSeconds), 20);
    // The clock has not moved since the stop, so the 20 s written now are the kept ones. Revision
    // 1 shows a new document, not a continuation of the removed one.
    host.started(); // written anew
    const auto doc = readDocument(tunnelDocumentName, pendingDirectory(dir.path()), QTimeZone::utc(), now).document;
    EXPECT_EQ(doc->counters.at(Key::protectedSeconds), 20);
    EXPECT_EQ(doc->revision, 1);
}

// The installed service folds as the configuration's owner, never with root's rights.
TEST(TunnelAnalyticsAsUser, FoldsAsTheOwnerAndFollowsNoLink)
{
    // Only root can start a child that switches to another user, so an ordinary run skips this
    // test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a child as another user";
    const QByteArray executable = qgetenv("HALVO_TUNNEL_SERVICE_EXECUTABLE");
    ASSERT_FALSE(executable.isEmpty());
    QTemporaryDir base;
    // QTemporaryDir creates its folder for the owner alone. Without search permission for others,
    // the child could not reach the home folder below it once it has become the user.
    ASSERT_TRUE(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
    const QString home = base.path() + "/home";
    const test::TestUser user(QStringLiteral("halvofold"), home);
    // With uid 0 the fold would keep root's rights and the checks below would prove nothing.
    ASSERT_NE(user.uid, 0u);
    const uid_t uid = user.uid;
    const gid_t gid = user.gid;

    // asUser() is told the user and the program but no folder, so this path has to be the one the
    // child works out for that user.
    const QString container = home + "/.local/share/" + AppGroup::identifier();
    const QString pending = pendingDirectory(container);
    QDir().mkpath(pending);
    // A root-owned file the user points a link at.
    const QString precious = base.path() + "/precious";
    test::writeFile(precious, "root's");
    ASSERT_TRUE(QFile::link(precious, pending + "/" + tunnelDocumentName));
    ASSERT_EQ(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(uid).arg(gid), home}),
              0);
    // lchown changes the link itself and not its target: the link becomes the user's own while
    // `precious` stays root's.
    ASSERT_EQ(::lchown(QFile::encodeName(pending + "/" + tunnelDocumentName).constData(), uid, gid), 0);

    double now = 1717000000;
    TunnelAnalyticsHost host{TunnelAnalyticsHost::Options{[&now] { return now; }, [] { return QTimeZone::utc(); },
                                                          TunnelAnalyticsHost::asUser(uid, QString::fromLocal8Bit(executable))}};
    host.started();
    // The fold at the start meets the link. It must neither write through it, so the target keeps
    // its text, nor replace it, so the link is still there.
    EXPECT_EQ(test::readFile(precious), "root's");
    EXPECT_TRUE(QFileInfo(pending + "/" + tunnelDocumentName).isSymLink());

    // With the link out of the way the next fold can write. The start could not be saved earlier
    // and is still in the delta, so the stop writes both together: 30 s and one start.
    QFile::remove(pending + "/" + tunnelDocumentName);
    now += 30;
    host.stopped();
    const QString written = pending + "/" + tunnelDocumentName;
    struct stat st {};
    // lstat describes the entry itself, so a link could not pass with its target's owner. The
    // user's uid on the file shows that the child wrote it with the user's rights.
    ASSERT_EQ(::lstat(QFile::encodeName(written).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    const auto doc = readDocument(tunnelDocumentName, pending, QTimeZone::utc(), now).document;
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->counters.at(Key::protectedSeconds), 30);
    EXPECT_EQ(doc->counters.at(Key::tunnelStarts), 1);
}

// What the unit's [Service] section does to the fold, mirrored: its file-system view, as mount(8)
// commands run in a mount namespace of its own; its umask; its user, root as this test is (a unit
// that names another user goes to `unknown`); and, through setpriv, its capability bounding set
// and no-new-privileges. A directive neither mirrored nor named in `leftOut` goes to `unknown`.
struct UnitLaunch {
    // Shell lines, run in this order inside the namespace before the program starts.
    QStringList commands;
    QStringList setpriv;
    // Must be empty before the launch is used: a directive listed here has not been mirrored, and
    // a fold that succeeds without it says nothing about the real unit.
    QStringList unknown;
};

// Directives the mirror leaves out, and why each does not bear on the fold (a child that becomes
// the user and reads and writes a few files in that user's home).
const std::map<QString, const char*> leftOut{
    {QStringLiteral("Type"), "how systemd starts the service"},
    {QStringLiteral("BusName"), "how systemd starts the service"},
    {QStringLiteral("ExecStart"), "the test starts the built program"},
    {QStringLiteral("StateDirectory"), "the service's own folder, not the fold's"},
    {QStringLiteral("StateDirectoryMode"), "the service's own folder, not the fold's"},
    {QStringLiteral("RuntimeDirectory"), "the service's own folder, not the fold's"},
    {QStringLiteral("RuntimeDirectoryMode"), "the service's own folder, not the fold's"},
    {QStringLiteral("RuntimeDirectoryPreserve"), "the service's own folder, not the fold's"},
    {QStringLiteral("Environment"), "the fold reads no setting of the service's"},
    {QStringLiteral("ProtectKernelTunables"), "the fold touches no kernel setting (/proc/sys, /sys)"},
    {QStringLiteral("ProtectKernelModules"), "the fold loads no module"},
    {QStringLiteral("ProtectKernelLogs"), "the fold reads no kernel log"},
    {QStringLiteral("ProtectControlGroups"), "the fold touches no control group"},
    {QStringLiteral("ProtectClock"), "the fold sets no clock"},
    {QStringLiteral("ProtectHostname"), "the fold sets no host name"},
    {QStringLiteral("PrivateDevices"), "the fold opens no device"},
    {QStringLiteral("RestrictAddressFamilies"), "the fold opens no socket"},
    {QStringLiteral("IPAddressDeny"), "the fold opens no socket"},
    {QStringLiteral("RestrictNamespaces"), "the fold makes no namespace"},
    {QStringLiteral("LockPersonality"), "system-call filters only systemd applies; the fold's calls are file operations, "
                                        "and setgroups, setresgid and setresuid, all within them"},
    {QStringLiteral("MemoryDenyWriteExecute"), "as LockPersonality"},
    {QStringLiteral("RestrictRealtime"), "as LockPersonality"},
    {QStringLiteral("RestrictSUIDSGID"), "as LockPersonality"},
    {QStringLiteral("SystemCallArchitectures"), "as LockPersonality"},
    {QStringLiteral("SystemCallFilter"), "as LockPersonality"},
};

// Turns the unit's text into a UnitLaunch, one setting at a time. A setting either becomes
// commands, is passed over because setpriv or `leftOut` accounts for it, or lands in `unknown`.
UnitLaunch unitLaunch(const QByteArray& unit)
{
    // Keeps only the folders this machine has. Mounting over a missing one, such as /efi on many
    // machines, would fail, and the script's `set -e` would then end it before the program starts.
    const auto existing = [](const QStringList& paths) {
        QStringList found;
        for (const QString& path : paths)
            if (QFileInfo(path).isDir())
                found << path;
        return found;
    };
    UnitLaunch launch;
    const std::optional<QStringList> bounded = test::setprivOptions(unit);
    if (!bounded)
        launch.unknown << QStringLiteral("CapabilityBoundingSet");
    else
        launch.setpriv = *bounded;
    for (const auto& [key, setting] : test::serviceSettings(unit)) {
        const QString value = setting.toLower();
        const bool on = value == QStringLiteral("yes") || value == QStringLiteral("true");
        if (key == QStringLiteral("ProtectHome")) {
            // `yes` covers each folder with an empty one nobody has permission bits for, `tmpfs`
            // with an empty one that can be listed, and `read-only` leaves the contents visible
            // but fixed. The read-only form first binds the folder onto itself, because a bind
            // remount needs a mount point to act on. Other values, such as `no`, add nothing.
            for (const QString& path : existing({QStringLiteral("/home"), QStringLiteral("/root"), QStringLiteral("/run/user")})) {
                if (on)
                    launch.commands << QStringLiteral("mount -t tmpfs -o mode=000 tmpfs %1").arg(path);
                else if (value == QStringLiteral("read-only"))
                    launch.commands << QStringLiteral("mount --bind %1 %1 && mount -o remount,bind,ro %1").arg(path);
                else if (value == QStringLiteral("tmpfs"))
                    launch.commands << QStringLiteral("mount -t tmpfs -o mode=755 tmpfs %1").arg(path);
            }
        } else if (key == QStringLiteral("PrivateTmp")) {
            if (on)
                for (const QString& path : existing({QStringLiteral("/tmp"), QStringLiteral("/var/tmp")}))
                    launch.commands << QStringLiteral("mount -t tmpfs tmpfs %1").arg(path);
        } else if (key == QStringLiteral("ProtectSystem")) {
            // `strict` has no mirror here: it is recorded as unknown, and the next condition then
            // moves on to the following setting.
            if (value == QStringLiteral("strict"))
                launch.unknown << key + u'=' + value;
            if (!on && value != QStringLiteral("full"))
                continue;
            // `yes` makes these three folders read-only; `full` adds /etc to them.
            QStringList paths{QStringLiteral("/usr"), QStringLiteral("/boot"), QStringLiteral("/efi")};
            if (value == QStringLiteral("full"))
                paths << QStringLiteral("/etc");
            for (const QString& path : existing(paths))
                launch.commands << QStringLiteral("mount --bind %1 %1 && mount -o remount,bind,ro %1").arg(path);
        } else if (key == QStringLiteral("UMask")) {
            // A umask set in the shell survives exec, so it still applies to the program that
            // setpriv starts.
            launch.commands << QStringLiteral("umask %1").arg(value);
        } else if (key != QStringLiteral("NoNewPrivileges") && key != QStringLiteral("CapabilityBoundingSet")
                   && !leftOut.contains(key)) {
            launch.unknown << key;
        }
    }
    return launch;
}

// The installed service's fold, run under the restrictions its unit sets, into a home folder below
// /home: what the unit lets it do for a real user.
TEST(TunnelAnalyticsAsUser, FoldsIntoTheOwnersHomeUnderTheUnitsRestrictions)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a mount namespace and start a child as another user";
    // Root alone is not enough, since a container may forbid new mount namespaces. Running `true`
    // in one tests this before anything is set up.
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "this machine cannot make a mount namespace";
    const QByteArray unit = test::readFile(qEnvironmentVariable("HALVO_TUNNEL_UNIT"));
    ASSERT_FALSE(unit.isEmpty());
    const UnitLaunch launch = unitLaunch(unit);
    // Ends the test before any mount is made when the unit holds something the mirror does not
    // cover, so a directive added to the unit has to be mirrored or given a reason in `leftOut`.
    ASSERT_TRUE(launch.unknown.isEmpty()) << "the unit sets what this test neither makes nor names: "
                                          << launch.unknown.join(u' ').toStdString();

    // This test's stand-in for the machine's /home, with a user whose home is in it.
    QTemporaryDir base;
    ASSERT_TRUE(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
    const QString homes = base.path() + "/home";
    const QString name = QStringLiteral("halvounit%1").arg(::getpid());
    // The account's home is recorded as /home/<name>, while the folder itself is made under
    // `homes`. The two become the same place only inside the namespace, where the script binds
    // `homes` onto /home.
    const test::TestUser user(QStringLiteral("halvounit"), QStringLiteral("/home/") + name);
    ASSERT_NE(user.uid, 0u);
    const uid_t uid = user.uid;
    ASSERT_TRUE(QDir().mkpath(homes + "/" + name));
    // The folder was just created by root, so without this the user could not write into it.
    ASSERT_EQ(::chown(QFile::encodeName(homes + "/" + name).constData(), uid, user.gid), 0);
    // The service's program where the unit's mounts leave it in sight, whatever folder the build
    // lies in (/tmp, which PrivateTmp hides, included): in the stand-in, as /home/halvo-tunnel.
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("HALVO_TUNNEL_SERVICE_EXECUTABLE"), homes + "/halvo-tunnel"));

    // The service's child, started as the service starts it, in a namespace made as the unit's.
    const QString script = base.path() + "/fold-as-the-unit";
    const QByteArray lines = "#!/bin/sh\n"
                             "if [ -z \"$IN_UNIT_NAMESPACE\" ]; then\n"
                             "  export IN_UNIT_NAMESPACE=1\n"
                             "  exec unshare -m --propagation private \"$0\" \"$@\"\n"
                             "fi\n"
                             "set -e\n"
                             "mount --bind '"
                           + QFile::encodeName(homes) + "' /home\n" + launch.commands.join(u'\n').toUtf8() + "\nexec setpriv "
                           + launch.setpriv.join(u' ').toUtf8() + " /home/halvo-tunnel \"$@\"\n";
    ASSERT_TRUE(test::writeFile(script, lines));
    // The host starts the script as a program, so it needs the execute bit. The owner's is enough:
    // the script runs as root, and the program it ends in becomes the user later.
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    double now = 1717000000;
    TunnelAnalyticsHost host{TunnelAnalyticsHost::Options{[&now] { return now; }, [] { return QTimeZone::utc(); },
                                                          TunnelAnalyticsHost::asUser(uid, script)}};
    host.started();
    now += 30;
    host.stopped();
    // Read from outside the namespace, where the home lies under `homes`. The bind mount shows the
    // same folder, so what the child wrote below /home appears here.
    const QString pending = pendingDirectory(AppGroup::installedContainer(homes + "/" + name));
    const auto doc = readDocument(tunnelDocumentName, pending, QTimeZone::utc(), now).document;
    ASSERT_TRUE(doc) << "nothing was folded into " << pending.toStdString();
    // The full session of 30 s and one start arrived, so the unit's restrictions let the owner's
    // child create its folders and write the document.
    EXPECT_EQ(doc->counters.at(Key::protectedSeconds), 30);
    EXPECT_EQ(doc->counters.at(Key::tunnelStarts), 1);
}

} // namespace
} // namespace halvo
