#include "tunnel_analytics_host.h"

#include "services/metrics/connection_metrics_store.h"
#include "shared/analytics_ledger.h"

#include "support/file_helpers.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo {
namespace {

using namespace AnalyticsLedger;

struct Session : ::testing::Test {
    QTemporaryDir dir;
    double now = 1717000000;
    TunnelAnalyticsHost host{
        TunnelAnalyticsHost::Options{[this] { return now; }, [] { return QTimeZone::utc(); },
                                     TunnelAnalyticsHost::inProcess([this] { return std::optional<QString>(dir.path()); })}};

    void session(double seconds)
    {
        host.started();
        now += seconds;
        host.stopped();
    }
    ConnectionMetricsStore app()
    {
        return ConnectionMetricsStore(
            dir.path(), [this] { return now; }, [] { return QTimeZone::utc(); }, false);
    }
};

TEST_F(Session, CountsNeitherLostNorDoubledAcrossAdoptionAndReset)
{
    session(30);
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
    const auto snapshot = store.analytics();
    EXPECT_EQ(snapshot.protectedSeconds, 75);
    EXPECT_EQ(snapshot.succeeded, 2);

    host.started();
    store.resetStatistics();
    now += 10;
    host.stopped(); // the erased folder's counts go with it
    EXPECT_EQ(store.analytics().protectedSeconds, 0);
    session(5);
    EXPECT_EQ(store.analytics().protectedSeconds, 5);
    EXPECT_EQ(store.analytics().succeeded, 1);
}

TEST_F(Session, PendingTakenAwayKeepsTheDelta)
{
    host.started();
    ASSERT_TRUE(QFile::remove(pendingDirectory(dir.path()) + "/" + tunnelDocumentName)); // adopted meanwhile
    now += 20;
    host.stopped(); // reset detected in pending: kept
    EXPECT_EQ(host.delta().counters.at(Key::protectedSeconds), 20);
    host.started(); // written anew
    const auto doc = readDocument(tunnelDocumentName, pendingDirectory(dir.path()), QTimeZone::utc(), now).document;
    EXPECT_EQ(doc->counters.at(Key::protectedSeconds), 20);
    EXPECT_EQ(doc->revision, 1);
}

// The installed service folds as the configuration's owner, never with root's rights.
TEST(TunnelAnalyticsAsUser, FoldsAsTheOwnerAndFollowsNoLink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a child as another user";
    const QByteArray executable = qgetenv("HALVO_TUNNEL_SERVICE_EXECUTABLE");
    ASSERT_FALSE(executable.isEmpty());
    QTemporaryDir base;
    ASSERT_TRUE(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
    const QString home = base.path() + "/home";
    const QString name = QStringLiteral("halvofold%1").arg(::getpid());
    ASSERT_EQ(QProcess::execute(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-d"), home, name}), 0);
    struct Cleanup {
        QString name;
        ~Cleanup() { QProcess::execute(QStringLiteral("userdel"), {name}); }
    } cleanup{name};
    const passwd* user = ::getpwnam(name.toLatin1().constData());
    ASSERT_TRUE(user);
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;

    const QString container = home + "/.local/share/" + AppGroup::identifier();
    const QString pending = pendingDirectory(container);
    QDir().mkpath(pending);
    // A root-owned file the user points a link at.
    const QString precious = base.path() + "/precious";
    test::writeFile(precious, "root's");
    ASSERT_TRUE(QFile::link(precious, pending + "/" + tunnelDocumentName));
    ASSERT_EQ(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(uid).arg(gid), home}),
              0);
    ASSERT_EQ(::lchown(QFile::encodeName(pending + "/" + tunnelDocumentName).constData(), uid, gid), 0);

    double now = 1717000000;
    TunnelAnalyticsHost host{TunnelAnalyticsHost::Options{[&now] { return now; }, [] { return QTimeZone::utc(); },
                                                          TunnelAnalyticsHost::asUser(uid, QString::fromLocal8Bit(executable))}};
    host.started();
    EXPECT_EQ(test::readFile(precious), "root's");
    EXPECT_TRUE(QFileInfo(pending + "/" + tunnelDocumentName).isSymLink());

    QFile::remove(pending + "/" + tunnelDocumentName);
    now += 30;
    host.stopped();
    const QString written = pending + "/" + tunnelDocumentName;
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(written).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    const auto doc = readDocument(tunnelDocumentName, pending, QTimeZone::utc(), now).document;
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->counters.at(Key::protectedSeconds), 30);
    EXPECT_EQ(doc->counters.at(Key::tunnelStarts), 1);
}

} // namespace
} // namespace halvo
