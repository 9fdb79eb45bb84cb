/*
 * Runs the metrics store against a temporary container and reads the files back to see what was
 * really saved. A test usually makes an account current through the pointer file, opens a store,
 * which loads that account's document or adopts older files, and then calls operations that count
 * and write. The order matters: the pointer must be set before the store opens or before the
 * operation that should notice it. Two tests fork writers that die midway, to show that the next
 * opening repairs what they left.
 */
#include "services/metrics/connection_metrics_client.h"
#include "services/metrics/connection_metrics_store.h"
#include "shared/halvo_log.h"

#include "support/file_helpers.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace halvo {
namespace {

using namespace AnalyticsLedger;
using Persistence = ConnectionMetricsStore::Persistence;

const QTimeZone berlin("Europe/Berlin");

// Each test gets a new fixture and with it an empty container, removed again when the fixture
// goes.
class MetricsFolder : public ::testing::Test {
protected:
    QTemporaryDir dir;
    double now = 1717000000; // 2024-05-29
    QString container() const { return dir.path(); }
    // The path goes through the same two functions as the product code, so tests do not depend on
    // how an id becomes a folder name.
    QString accountFolder(const QString& id = QStringLiteral("acct")) const
    {
        return accountDirectory(accountFolderName(id), container());
    }
    QString appFile(const QString& id = QStringLiteral("acct")) const { return accountFolder(id) + "/" + appDocumentName; }
    // The store reads now through this fixture at each use, so a test can move time while a store
    // is open, and the store must not outlive the fixture. Without a container it gets nullopt.
    std::unique_ptr<ConnectionMetricsStore> store(bool withContainer = true)
    {
        return std::make_unique<ConnectionMetricsStore>(
            withContainer ? std::optional<QString>(container()) : std::nullopt, [this] { return now; }, [] { return berlin; },
            false);
    }
    // Reads the file afresh instead of asking a store, so a count that stayed in memory does not
    // pass as saved.
    std::optional<AnalyticsDocument> onDisk(const QString& id = QStringLiteral("acct")) const
    {
        return readDocument(appDocumentName, accountFolder(id), berlin, now).document;
    }
    // Hidden entries are listed too, so the exact comparisons below also catch leftovers whose
    // names begin with a dot.
    QStringList entries(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

// Without a container, counting still works in memory, but analytics() gives the empty snapshot
// and the folder stays empty.
TEST_F(MetricsFolder, NoContainerTouchesNoFile)
{
    auto s = store(false);
    s->connectStarted();
    s->connectFailed(ConnectFailureReason::other);
    EXPECT_EQ(s->persistence(), Persistence::noAccount);
    EXPECT_EQ(s->document().counters.at(Key::connectFailureOther), 1);
    EXPECT_TRUE(entries(container()).isEmpty());
    EXPECT_EQ(s->analytics(), AnalyticsSnapshot::empty());
}

TEST_F(MetricsFolder, NewFolderWritesRevisionOneAndEachSuccessRaisesIt)
{
    makeAccountCurrent(QStringLiteral("acct"), container());
    // Opening alone already writes the new document: revision 1, with since set to the clock.
    auto s = store();
    EXPECT_EQ(s->persistence(), Persistence::writable);
    EXPECT_EQ(onDisk()->revision, 1);
    EXPECT_EQ(onDisk()->since, now);
    s->reconnect();
    EXPECT_EQ(onDisk()->revision, 2);

    // A folder at the file's name makes every write fail: counts stay, unsaved.
    QFile::remove(appFile());
    // mkpath creates the parents too, so a folder now has the document's own name and the file
    // cannot be written there.
    QDir().mkpath(appFile() + "/x");
    s->reconnect();
    EXPECT_TRUE(s->unsaved());
    EXPECT_EQ(s->document().counters.at(Key::reconnects), 2);
    QDir(appFile()).removeRecursively();
    // This third count carries the unsaved second one with it. The revision goes from 2 to 3,
    // because the failed write used none up.
    s->reconnect();
    EXPECT_FALSE(s->unsaved());
    EXPECT_EQ(onDisk()->revision, 3);
    EXPECT_EQ(onDisk()->counters.at(Key::reconnects), 3);
}

TEST_F(MetricsFolder, UnreadableNewerAndUnavailableDocuments)
{
    makeAccountCurrent(QStringLiteral("acct"), container());
    // Content that cannot be parsed is moved aside under ".unreadable", and a new document starts
    // at revision 1.
    test::writeFile(appFile(), "not json");
    EXPECT_EQ(store()->persistence(), Persistence::writable);
    EXPECT_EQ(test::readFile(appFile() + ".unreadable"), "not json");
    EXPECT_EQ(onDisk()->revision, 1);

    // The ".unreadable" name is now taken. Moving this file aside would overwrite the first one,
    // so the store turns read-only and both stay as they are.
    test::writeFile(appFile(), "again not json");
    auto occupied = store();
    EXPECT_EQ(occupied->persistence(), Persistence::readOnly);
    occupied->reconnect();
    EXPECT_EQ(test::readFile(appFile()), "again not json");

    AnalyticsDocument newer(QUuid::createUuid(), 1);
    // A document with a newer schema holds data this code may not understand. It is left byte for
    // byte, even after a count.
    newer.schema = 3;
    test::writeFile(appFile(), newer.encode());
    auto readOnly = store();
    EXPECT_EQ(readOnly->persistence(), Persistence::readOnly);
    readOnly->reconnect();
    EXPECT_EQ(test::readFile(appFile()), newer.encode());

    QFile::remove(appFile());
    // A folder in place of the file means the document could not be read, which is not the same as
    // being unreadable. The store stays unloaded, keeps its counts in memory and tries again at
    // the next operation.
    QDir().mkpath(appFile());
    auto unloaded = store();
    EXPECT_EQ(unloaded->persistence(), Persistence::unloaded);
    unloaded->reconnect();
    EXPECT_EQ(unloaded->persistence(), Persistence::unloaded);
    QDir(appFile()).removeRecursively();
    // The document that turns up keeps its id and gains both counts made meanwhile, the one before
    // it appeared and the one that loads it: 10 + 2 = 12. The merge takes one write, so revision 7
    // becomes 8.
    AnalyticsDocument earlier(QUuid::createUuid(), 5);
    earlier.revision = 7;
    earlier.counters[Key::reconnects] = 10;
    test::writeFile(appFile(), earlier.encode());
    unloaded->reconnect();
    EXPECT_EQ(unloaded->persistence(), Persistence::writable);
    EXPECT_EQ(onDisk()->counters.at(Key::reconnects), 12) << "counts made while unloaded are merged once";
    EXPECT_EQ(onDisk()->id, earlier.id);
    EXPECT_EQ(onDisk()->revision, 8);
}

TEST_F(MetricsFolder, PointerSwitchFlushesTheOldAccountFirst)
{
    makeAccountCurrent(QStringLiteral("a"), container());
    auto s = store();
    // Blocks the file of account "a" so that its count stays in memory, then frees it before the
    // pointer moves. The count can then reach disk only through the flush at the switch.
    QFile::remove(appFile(QStringLiteral("a")));
    QDir().mkpath(appFile(QStringLiteral("a")));
    s->reconnect(); // fails: unsaved
    QDir(appFile(QStringLiteral("a"))).removeRecursively();
    makeAccountCurrent(QStringLiteral("b"), container());
    LogCapture capture;
    // The store notices the new pointer at its next operation. It must write what "a" is owed
    // before it loads "b", or the count would be lost or land in the wrong account.
    s->connectStarted();
    EXPECT_EQ(onDisk(QStringLiteral("a"))->counters.at(Key::reconnects), 1);
    EXPECT_EQ(s->account(), accountFolderName(QStringLiteral("b")));
    EXPECT_TRUE(capture.messages(QStringLiteral("metrics"))
                    .contains(QStringLiteral("metrics: the current account changed — its container loaded")));

    // The pointer's content must match exactly: a trailing newline is enough for it not to name
    // "b". The store then falls back to no account, and the success below does not reach b's file.
    test::writeFile(analyticsDirectory(container()) + "/current", accountFolderName(QStringLiteral("b")).toLatin1() + "\n");
    s->connectSucceeded();
    EXPECT_EQ(s->persistence(), Persistence::noAccount);
    EXPECT_TRUE(capture.messages(QStringLiteral("metrics"))
                    .contains(QStringLiteral("metrics: the current account changed — none current, nothing is written")));
    EXPECT_FALSE(onDisk(QStringLiteral("b"))->counters.count(Key::connectSuccesses));
}

TEST_F(MetricsFolder, OperationsCountAndLog)
{
    makeAccountCurrent(QStringLiteral("acct"), container());
    auto s = store();
    LogCapture capture;
    // A success counts only when a start came before it. When the app relaunches onto a running
    // tunnel there is no setup time to measure.
    s->connectSucceeded();
    struct Case {
        double seconds;
        const char* bucket;
    };
    // Lower bounds belong to the bucket: 0.999 is under one second, exactly 1 is already oneToTwo.
    // The negative case stands for a clock set back between start and success, and falls into the
    // lowest bucket.
    for (const Case c : {Case{0.999, "under1s"}, Case{1, "oneToTwo"}, Case{2, "twoToFive"}, Case{5, "fiveToTen"},
                         Case{10, "tenPlus"}, Case{-3, "under1s"}}) {
        s->connectStarted();
        now += c.seconds;
        s->connectSucceeded();
        // This checks that the key exists, not its value; under1s is hit twice and ends at 2.
        EXPECT_EQ(onDisk()->counters.count(Key::setupPrefix + c.bucket), 1u) << c.bucket;
    }
    // The failure uses up the pending start, so the success after it is ignored and successes stay
    // at 6.
    s->connectStarted();
    s->connectFailed(ConnectFailureReason::tunnelStart);
    s->connectSucceeded();
    s->configFetch(true);
    s->logSnapshot();
    const QStringList lines = capture.messages(QStringLiteral("metrics"));
    EXPECT_EQ(
        lines.first(),
        QStringLiteral(
            "metrics: connectSucceeded ignored — no pending start (relaunch onto a live tunnel), nothing counted, successes=0"));
    // The log rounds 0.999 to 1.00, but the bucket is chosen from the unrounded value.
    EXPECT_TRUE(
        lines.contains(QStringLiteral("metrics: connectSucceeded — setupSeconds=1.00 bucket=under1s bucketCount=1 successes=1")));
    EXPECT_TRUE(lines.contains(QStringLiteral("metrics: connectFailed — reason=tunnelStart reasonCount=1 totalFailures=1")));
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "metrics: connectSucceeded ignored — no pending start (relaunch onto a live tunnel), nothing counted, successes=6")));
    EXPECT_TRUE(lines.contains(QStringLiteral("metrics: configFetch — ok ok=1 fail=0")));
    EXPECT_EQ(lines.last(), QStringLiteral("metrics snapshot — setup[<1s=2 1-2s=1 2-5s=1 5-10s=1 >=10s=1] connectOK=6 "
                                           "connectFail[cfg=0 tun=1 other=0] configFetch[ok=1 fail=0] reconnects=0"));

    // Keys that were not counted are printed as 0, so the line has the same shape from the start.
    auto fresh = store(false);
    LogCapture zeros;
    fresh->logSnapshot();
    EXPECT_EQ(zeros.messages(QStringLiteral("metrics")).last(),
              QStringLiteral("metrics snapshot — setup[<1s=0 1-2s=0 2-5s=0 5-10s=0 >=10s=0] connectOK=0 "
                             "connectFail[cfg=0 tun=0 other=0] configFetch[ok=0 fail=0] reconnects=0"));
}

TEST_F(MetricsFolder, ResetReleaseAndRemove)
{
    makeAccountCurrent(QStringLiteral("acct"), container());
    auto s = store();
    s->reconnect();
    // A tunnel document beside the app's own must go in the reset as well, or its totals would
    // come back in the next snapshot.
    test::writeFile(accountFolder() + "/" + tunnelDocumentName, AnalyticsDocument(QUuid::createUuid(), 1).encode());
    // Moves the clock so that the new since can be told from the one written at opening.
    now += 100;
    s->resetStatistics();
    EXPECT_EQ(entries(accountFolder()), QStringList{appDocumentName});
    EXPECT_EQ(onDisk()->since, now);
    EXPECT_EQ(s->analytics().since, QDateTime::fromSecsSinceEpoch(static_cast<qint64>(now), QTimeZone::utc()));

    s->reconnect();
    // Releasing removes the pointer but keeps the account's folder, so its history is there at the
    // next sign-in.
    s->releaseAccount();
    EXPECT_EQ(s->persistence(), Persistence::noAccount);
    EXPECT_EQ(readPointer(container()).kind, Pointer::Kind::absent);
    EXPECT_TRUE(QFileInfo(accountFolder()).isDir());
    // Counted with no account current. After the same account returns, reconnects is 1, from
    // before the release, not 2.
    s->reconnect();
    makeAccountCurrent(QStringLiteral("acct"), container());
    s->connectStarted();
    EXPECT_EQ(s->document().counters.at(Key::reconnects), 1) << "counts made while signed out do not follow";

    // Removing some other account still clears the pointer and leaves the store without an
    // account, but this account's folder is kept.
    s->removeAccount(QStringLiteral("someone else"));
    EXPECT_EQ(readPointer(container()).kind, Pointer::Kind::absent);
    EXPECT_EQ(s->persistence(), Persistence::noAccount);
    EXPECT_TRUE(QFileInfo(accountFolder()).isDir());
    // The pointer has to be set again, because the removal above cleared it.
    makeAccountCurrent(QStringLiteral("acct"), container());
    s->removeAccount(QStringLiteral("acct"));
    EXPECT_FALSE(QFileInfo::exists(accountFolder()));
}

TEST_F(MetricsFolder, AdoptsEarlierFilesOnceInOrder)
{
    // The since of 0 does not win as the earliest date: the merged document takes 50 from the
    // pending one.
    test::writeFile(container() + "/connection-stats.json", R"({"since":0,"connectSuccesses":3,"setupTimeBuckets":{"under1s":2}})");
    // The old names are mapped on reading: sessions become tunnelStarts and seconds become
    // protectedSeconds.
    test::writeFile(container() + "/protected-time-totals.json", R"({"sessions":4,"seconds":3600})");
    AnalyticsDocument pending(QUuid::createUuid(), 50);
    pending.counters[Key::killSwitchBlocks] = 2;
    // The third source is a tunnel document in the pending folder. Its killSwitchBlocks are added
    // to the same document.
    test::writeFile(pendingDirectory(container()) + "/" + tunnelDocumentName, pending.encode());
    makeAccountCurrent(QStringLiteral("acct"), container());
    LogCapture capture;
    auto s = store();
    const auto doc = onDisk();
    EXPECT_EQ(doc->counters.at(Key::connectSuccesses), 3);
    EXPECT_EQ(doc->counters.at(Key::setupUnder1s), 2);
    // at() throws for a missing key, so this also shows that reading the old file sets reconnects
    // to 0.
    EXPECT_EQ(doc->counters.at(Key::reconnects), 0);
    EXPECT_EQ(doc->counters.at(Key::protectedSeconds), 3600);
    EXPECT_EQ(doc->counters.at(Key::tunnelStarts), 4);
    EXPECT_EQ(doc->counters.at(Key::killSwitchBlocks), 2);
    EXPECT_EQ(doc->since, 50);
    // All sources must be gone after the merge, or the next opening would count them again.
    EXPECT_EQ(entries(accountFolder()), QStringList{appDocumentName});
    EXPECT_FALSE(QFileInfo::exists(container() + "/connection-stats.json"));
    const QStringList lines = capture.messages(QStringLiteral("metrics"));
    EXPECT_EQ(lines.mid(0, 3),
              (QStringList{QStringLiteral("metrics: adoption — appV1 history moved into the current account's container"),
                           QStringLiteral("metrics: adoption — tunnelV1 history moved into the current account's container"),
                           QStringLiteral("metrics: adoption — pending history moved into the current account's container")}));
    EXPECT_EQ(lines.at(3), QStringLiteral("metrics: adoption — 3 file(s) merged into analytics-app.json and removed"));

    // Left behind later while running: the next operation adopts it.
    test::writeFile(container() + "/protected-time-totals.json", R"({"sessions":1,"seconds":10})");
    s->logSnapshot();
    // The late file is added to the saved total, 3600 + 10.
    EXPECT_EQ(onDisk()->counters.at(Key::protectedSeconds), 3610);
}

TEST_F(MetricsFolder, RootPairsAndStagedNames)
{
    makeAccountCurrent(QStringLiteral("acct"), container());
    // Two generations of the same data lie side by side. The root document wins, and the 100
    // successes in the older file are dropped instead of being counted on top.
    AnalyticsDocument rootApp(QUuid::createUuid(), 10);
    rootApp.counters[Key::reconnects] = 5;
    test::writeFile(container() + "/" + appDocumentName, rootApp.encode());
    test::writeFile(container() + "/connection-stats.json", R"({"connectSuccesses":100})");
    const QString folder = accountFolder();
    AnalyticsDocument existing(QUuid::createUuid(), 1);
    // A staged file's name carries the document revision it was moved at. With the document at 4,
    // the file marked 3 was already merged by the write that followed, so it is removed uncounted,
    // while the one marked 4 still has to be added.
    existing.revision = 4;
    test::writeFile(folder + "/" + appDocumentName, existing.encode());
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    AnalyticsDocument staged(QUuid::createUuid(), 1);
    staged.counters[QStringLiteral("staged")] = 1;
    test::writeFile(folder + "/adopted.3.pending." + uuid, staged.encode());
    test::writeFile(folder + "/adopted.4.pending." + uuid, staged.encode());
    // None of these names fits the staged pattern: one has no number, one an unknown kind, one a
    // suffix. Files that do not fit are neither read nor removed.
    for (const QString& name : {"adopted.x.app." + uuid, "adopted.1.other." + uuid, "adopted.1.app." + uuid + ".unreadable"})
        test::writeFile(folder + "/" + name, "left alone");
    // Valid JSON but not a document, so it is set aside like broken content.
    test::writeFile(container() + "/analytics-tunnel.json", "[]");
    // The store is dropped at once; opening it does all the adopting.
    store();
    const auto doc = onDisk();
    EXPECT_EQ(doc->counters.at(Key::reconnects), 5);
    EXPECT_FALSE(doc->counters.count(Key::connectSuccesses)) << "a v1 file beside a root document is discarded";
    EXPECT_EQ(doc->counters.at(QStringLiteral("staged")), 1) << "only the staged file at the current revision counts";
    EXPECT_EQ(doc->revision, 5);
    // The document and the three names left alone remain, so both staged files are gone.
    EXPECT_EQ(entries(folder).size(), 4);
    EXPECT_TRUE(QFileInfo::exists(container() + "/analytics-tunnel.json.unreadable"));

    // A root document with a newer schema cannot be merged, so it stays. The older file beside it
    // stays too, since the newer one may already contain its counts.
    AnalyticsDocument newer(QUuid::createUuid(), 1);
    newer.schema = 3;
    test::writeFile(container() + "/" + appDocumentName, newer.encode());
    test::writeFile(container() + "/connection-stats.json", R"({"connectSuccesses":1})");
    store()->reconnect();
    EXPECT_TRUE(QFileInfo::exists(container() + "/" + appDocumentName));
    EXPECT_TRUE(QFileInfo::exists(container() + "/connection-stats.json"));
}

// A child adopts and is killed at a step; the next opening counts each file exactly once.
TEST_F(MetricsFolder, AdoptionSurvivesAKillAtEachStep)
{
    // At afterMove the file is staged but in no document yet; at afterWrite its counts are in the
    // document while the staged file still exists.
    for (const char* step : {"afterMove", "afterWrite"}) {
        QTemporaryDir run;
        const QString root = run.path();
        makeAccountCurrent(QStringLiteral("acct"), root);
        test::writeFile(root + "/protected-time-totals.json", R"({"sessions":1,"seconds":60})");
        const QString folder = accountDirectory(accountFolderName(QStringLiteral("acct")), root);
        // The child leaves through _exit, which runs no destructors. Otherwise its copy of the
        // temporary folder object would delete the folder the parent goes on to check.
        const pid_t child = ::fork();
        if (child == 0) {
            ConnectionMetricsStore::Collection collection;
            ConnectionMetricsStore::adoptRoot(appDocumentName, ConnectionMetricsStore::AdoptedKind::app,
                                              QStringLiteral("connection-stats.json"), ConnectionMetricsStore::AdoptedKind::appV1,
                                              root, folder, 0, now, berlin, collection);
            // The app pair above finds nothing here; this call stages the one existing file and
            // collects its counts.
            ConnectionMetricsStore::adoptRoot(
                tunnelDocumentName, ConnectionMetricsStore::AdoptedKind::tunnel, QStringLiteral("protected-time-totals.json"),
                ConnectionMetricsStore::AdoptedKind::tunnelV1, root, folder, 0, now, berlin, collection);
            if (std::string(step) == "afterWrite") {
                AnalyticsDocument base(QUuid::createUuid(), now);
                for (const auto& d : collection.documents)
                    base = base.merge(d);
                writeDocument(base, appDocumentName, folder, now, berlin);
            }
            ::_exit(9);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Exit code 9 shows that the child got through its steps and did not crash on the way.
        ASSERT_EQ(WEXITSTATUS(status), 9);
        ConnectionMetricsStore reopened(
            root, [this] { return now; }, [] { return berlin; }, false);
        // A lost staged file would give 0 here, one counted twice 120.
        EXPECT_EQ(reopened.document().counters.at(Key::protectedSeconds), 60) << step;
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{appDocumentName}) << step;
    }
}

// Writes killed half-way leave their temporary files behind; opening the account removes those
// older than a minute, in the account's folder and beside the pointer, and leaves younger ones
// (a write may still be running) and other files alone.
TEST_F(MetricsFolder, OpeningSweepsAbandonedTemporaryFiles)
{
    makeAccountCurrent(QStringLiteral("acct"), container());
    const QString root = analyticsDirectory(container());
    // The ages 61 and 59 sit on either side of the one-minute limit. The rows kept at 3600 show
    // that age alone is not enough: the name must also be a document's or the pointer's with
    // ".tmp-" after it.
    const struct {
        QString path;
        double age;
        bool kept;
    } files[] = {
        {accountFolder() + "/analytics-app.json.tmp-old", 61, false},
        {accountFolder() + "/analytics-app.json.tmp-young", 59, true},
        {accountFolder() + "/analytics-tunnel.json.writing", 3600, true},
        {accountFolder() + "/notes.tmp-old", 3600, true},
        {root + "/current.tmp-old", 3600, false},
        {root + "/current.tmp-young", 1, true},
    };
    // Ages are set against the fixture's clock, the one the store compares with. A file whose time
    // could not be set would prove nothing, so the test stops there.
    for (const auto& f : files)
        ASSERT_TRUE(test::writeFileChangedAt(f.path, "{", now - f.age));
    auto s = store();
    EXPECT_EQ(s->persistence(), Persistence::writable);
    for (const auto& f : files)
        EXPECT_EQ(QFileInfo::exists(f.path), f.kept) << f.path.toStdString();
}

// Writers killed at random moments of their writes, again and again: after each kill the next
// open leaves no temporary file, and the document and the pointer still read.
TEST_F(MetricsFolder, KilledWritersLeaveNothingBehindOnceOpened)
{
    makeAccountCurrent(QStringLiteral("acct"), container());
    const QString folder = accountFolder();
    const QString root = analyticsDirectory(container());
    // Looks in both places a write can leave a temporary file: the account's folder and the one
    // holding the pointer.
    const auto temporaries = [&] {
        return QDir(folder).entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden)
             + QDir(root).entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden);
    };
    int leftByKills = 0;
    for (int i = 0; i < 60; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            AnalyticsDocument document(QUuid::createUuid(), now);
            // The child has no way out of this loop but the kill. It writes the document and the
            // pointer in turn, so a kill can hit either.
            for (;;) {
                writeDocument(document, appDocumentName, folder, now, berlin);
                writePointer(accountFolderName(QStringLiteral("acct")), container());
            }
        }
        // Killed while a write is under way: its temporary file is there.
        for (int look = 0; look < 100000 && temporaries().isEmpty(); ++look) {}
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // Counted after the child has been reaped, so nothing can be added or renamed any more.
        leftByKills += static_cast<int>(temporaries().size());
        // File times are the wall clock's: the open comes a minute after the kill.
        const double opened = static_cast<double>(QDateTime::currentSecsSinceEpoch()) + 61;
        ConnectionMetricsStore reopened(
            container(), [&] { return opened; }, [] { return berlin; }, false);
        ASSERT_EQ(temporaries(), QStringList()) << "after kill " << i;
        EXPECT_EQ(reopened.persistence(), Persistence::writable);
        EXPECT_EQ(readPointer(container()).kind, Pointer::Kind::current);
    }
    // If no kill had left a file, the loop would pass without testing the sweep at all.
    EXPECT_GT(leftByKills, 0) << "the kills landed during writes";
}

TEST_F(MetricsFolder, ClientRunsOnItsThreadAndPlaceholderDoesNothing)
{
    makeAccountCurrent(QStringLiteral("acct"), container());
    // The actor gets a factory, not a finished store, so it decides itself when and where the
    // store is made. The factory uses this fixture, which must outlive it.
    auto actor = std::make_shared<ConnectionMetricsClient::Actor>([this] { return store(); });
    const auto client = ConnectionMetricsClient::over(actor);
    test::run(client.connectStarted());
    test::run(client.connectFailed(ConnectFailureReason::configFetch));
    const AnalyticsSnapshot snapshot = test::run(client.analytics());
    EXPECT_EQ(snapshot.failed, 1);
    // The placeholder has no store behind it: it answers with the empty snapshot, and its other
    // calls just have to finish.
    EXPECT_EQ(test::run(ConnectionMetricsClient::placeholder().analytics()), AnalyticsSnapshot::empty());
    test::run(ConnectionMetricsClient::placeholder().releaseAccount());
}

} // namespace
} // namespace halvo
