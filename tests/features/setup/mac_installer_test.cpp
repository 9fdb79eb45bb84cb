// The self-installer on temporary folders: the copy and its replacement, the clean-up after a
// failure, the arguments the installed copy gets, the waits on virtual time and the eject checks.
#include "features/setup/mac_installer.h"
#include "shared/halvo_log.h"
#include "store/clock.h"
#include "support/file_helpers.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace halvo;
namespace L = AppInstallLocation;

namespace {

const QString bundleId = QStringLiteral("app.halvo.Halvo");

// Hidden and System are included so that a left-over staging folder with a leading dot, or a
// broken link, cannot slip past the comparisons. A missing folder gives an empty list.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
}

// Copies real trees between two temporary folders and keeps the installer's own file and launch
// functions, so links, permissions and started processes are the real thing. Tests replace single
// functions to force a failure.
class InstallerOnFolders : public ::testing::Test {
protected:
    InstallerOnFolders()
    {
        EXPECT_TRUE(root.isValid());
        source = root.path() + QStringLiteral("/image/Halvo");
        apps = root.path() + QStringLiteral("/Applications");
        // A bundle with an executable stub, an inner link and a plain file.
        EXPECT_TRUE(test::writeFile(source + QStringLiteral("/bundle-info.json"),
                                    R"({"identifier":"app.halvo.Halvo","buildVersion":"7"})"));
        // The arguments land under their name in one step: the test reads them once it sees it.
        EXPECT_TRUE(test::writeFile(source + QStringLiteral("/bin/halvo"),
                                    "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.part\" && mv \"$0.part\" \"$0.args\"\n"));
        // The stub has to be executable to be launched later. The owner's full and the group's
        // partial rights also form a pattern that a copy with default permissions would not
        // reproduce.
        QFile::setPermissions(source + QStringLiteral("/bin/halvo"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
        // The link is relative, so in a faithful copy it leads to the copy's own executable and
        // not back to the image.
        EXPECT_TRUE(QFile::link(QStringLiteral("bin/halvo"), source + QStringLiteral("/halvo-link")));
        installer = Installer::over(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")), bundleId);
        installer.arguments = [this] { return arguments; };
        installer.processId = [] { return std::int64_t(4242); };
    }

    L::Facts facts() const
    {
        // Fixed values that do not change when a test puts something at the target. Whether the
        // copy is moved in or replaces something therefore follows from what lies on disk.
        return L::Facts::make(source, apps, true, false, true, QStringLiteral("7"), std::nullopt, false, false, false);
    }
    QString installed() const { return apps + QStringLiteral("/Halvo"); }

    QTemporaryDir root;
    QString source, apps;
    QStringList arguments;
    Installer installer;
    LogCapture log;
};

// Stores the outcome through the pointer once the wait ends; until then it stays empty, which is
// how a test recognises a pending wait. Callers drop the task and the coroutine runs on, so the
// pointer has to stay valid until it finishes.
QCoro::Task<void> awaitQuit(Installer installer, Clock clock, std::stop_token token, std::optional<bool>* result)
{
    *result = co_await MacInstaller::quitInstalledCopy(std::move(installer), std::move(clock), QStringLiteral("/a/Halvo"),
                                                       std::move(token));
}

// Counts at the call, since the task starts at once, and is complete when it returns.
QCoro::Task<void> count(int* calls)
{
    ++*calls;
    co_return;
}

QCoro::Task<void> recordEject(QStringList* ejected, QString volume)
{
    ejected->append(volume);
    co_return;
}

} // namespace

TEST_F(InstallerOnFolders, AnEmptyTargetGetsTheStagedCopyMoved)
{
    EXPECT_EQ(MacInstaller::copyIntoApplicationsNow(installer, facts()), installed());
    EXPECT_TRUE(QFileInfo(installed() + QStringLiteral("/bin/halvo")).isExecutable());
    // symLinkTarget gives the absolute path, resolved from the link's own folder. An absolute link
    // or one rewritten to the source would show the image's path here.
    EXPECT_EQ(QFileInfo(installed() + QStringLiteral("/halvo-link")).symLinkTarget(),
              QFileInfo(installed() + QStringLiteral("/bin/halvo")).absoluteFilePath());
    EXPECT_EQ(QFile::permissions(installed() + QStringLiteral("/bin/halvo")),
              QFile::permissions(source + QStringLiteral("/bin/halvo")));
    EXPECT_EQ(entries(apps), QStringList{QStringLiteral("Halvo")}) << "the staging folder is gone";
    EXPECT_TRUE(log.contains(QStringLiteral("install: copied to %1").arg(installed())));
    EXPECT_FALSE(log.contains(QStringLiteral("install: replaced the older copy")));
}

TEST_F(InstallerOnFolders, WhateverIsInstalledIsReplacedAndALinksTargetStays)
{
    const QString elsewhere = root.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(test::writeFile(elsewhere + QStringLiteral("/keep"), "mine"));
    // A folder, a plain file and a link to a folder each need a different kind of removal, so each
    // takes the place of the installed copy once.
    const std::function<void()> places[] = {
        [&] { ASSERT_TRUE(test::writeFile(installed() + QStringLiteral("/old"), "old copy")); },
        [&] { ASSERT_TRUE(test::writeFile(installed(), "a file")); },
        [&] {
            // QFile::link does not create missing parent folders; mkpath also succeeds when the
            // folder exists.
            QDir().mkpath(apps);
            ASSERT_TRUE(QFile::link(elsewhere, installed()));
        },
    };
    for (const auto& place : places) {
        place();
        // Without this, the message of the previous round would satisfy the check for the
        // replacement.
        log.clear();
        MacInstaller::copyIntoApplicationsNow(installer, facts());
        const QFileInfo now(installed());
        // isDir follows links, so a link left in place would pass as a folder without the second
        // condition.
        EXPECT_TRUE(now.isDir() && !now.isSymLink());
        EXPECT_TRUE(QFileInfo::exists(installed() + QStringLiteral("/bin/halvo")));
        EXPECT_FALSE(QFileInfo::exists(installed() + QStringLiteral("/old")));
        EXPECT_EQ(entries(apps), QStringList{QStringLiteral("Halvo")});
        EXPECT_TRUE(log.contains(QStringLiteral("install: replaced the older copy")));
        // Clears the target for the next kind of item; an empty result means the removal
        // succeeded.
        ASSERT_EQ(installer.removeTree(installed()), std::nullopt);
    }
    EXPECT_EQ(test::readFile(elsewhere + QStringLiteral("/keep")), QByteArray("mine")) << "the link's target is untouched";
}

TEST_F(InstallerOnFolders, StagingIsRemovedAfterEachFailure)
{
    ASSERT_TRUE(test::writeFile(installed() + QStringLiteral("/old"), "old copy"));
    // Each round starts again from the working functions, so the failing copyTree of the first
    // does not hide the failing replaceItem of the second.
    const Installer live = installer;
    const std::function<void(Installer&)> failures[] = {
        [](Installer& i) {
            i.copyTree = [](const QString&, const QString&) { throw InstallerError(QStringLiteral("disk full")); };
        },
        [](Installer& i) {
            // Fails later than the copy: the staged tree is complete by now and has to be removed
            // as well.
            i.replaceItem = [](const QString&, const QString&) { throw InstallerError(QStringLiteral("disk full")); };
        },
    };
    for (const auto& fail : failures) {
        installer = live;
        fail(installer);
        EXPECT_THROW(MacInstaller::copyIntoApplicationsNow(installer, facts()), InstallerError);
        EXPECT_EQ(entries(apps), QStringList{QStringLiteral("Halvo")});
        // The older copy has to survive both failures with its content, not merely its name.
        EXPECT_EQ(test::readFile(installed() + QStringLiteral("/old")), QByteArray("old copy"));
    }
    // Moving in fails: the staged copy goes, nothing is left half-installed.
    installer = live;
    // With the target empty the installer takes the moveItem path; with something there it would
    // call replaceItem and the failure below would not be reached.
    ASSERT_EQ(installer.removeTree(installed()), std::nullopt);
    installer.moveItem = [](const QString&, const QString&) { throw InstallerError(QStringLiteral("no")); };
    EXPECT_THROW(MacInstaller::copyIntoApplicationsNow(installer, facts()), InstallerError);
    EXPECT_TRUE(entries(apps).isEmpty());
}

TEST_F(InstallerOnFolders, TheInstalledCopyGetsItsArguments)
{
    MacInstaller::copyIntoApplicationsNow(installer, facts());
    // The stub writes next to itself, so launching bin/halvo yields bin/halvo.args.
    const QString recorded = installed() + QStringLiteral("/bin/halvo.args");
    const auto launched = [&](const std::optional<QString>& volume) {
        // The file of an earlier launch would end the wait at once and be read as the new result.
        QFile::remove(recorded);
        MacInstaller::relaunch(installer, installed(), volume);
        // The stub runs as a process of its own: wait for what it wrote.
        QDeadlineTimer deadline(10000);
        while (!QFileInfo::exists(recorded) && !deadline.hasExpired())
            test::drainEvents();
        QByteArray text = test::readFile(recorded);
        // With no arguments printf still writes one newline. Skipping empty parts turns that into
        // an empty list instead of a list with one empty string.
        return QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
    };

    EXPECT_EQ(launched(std::nullopt), QStringList());
    EXPECT_TRUE(log.contains(QStringLiteral("install: relaunching %1 (eject: none)").arg(installed())));

    // The install folder is given twice: the first value, the temporary folder, is handed on once
    // and "/x" is dropped.
    arguments = {QStringLiteral("-HalvoInstallDirectory"), apps, QStringLiteral("-HalvoInstallDirectory"), QStringLiteral("/x")};
    EXPECT_EQ(launched(QStringLiteral("/media/image")),
              QStringList({QStringLiteral("-HalvoInstallDirectory"), apps, QStringLiteral("-HalvoEjectVolume"),
                           QStringLiteral("/media/image"), QStringLiteral("-HalvoInstallerPID"), QStringLiteral("4242")}));

    installer.launch = [](const QString&, const QStringList&) { throw InstallerError(QStringLiteral("Couldn't start")); };
    EXPECT_THROW(MacInstaller::relaunch(installer, installed(), std::nullopt), InstallerError);
}

TEST(MacInstaller, LaunchArguments)
{
    const QString name = QStringLiteral("-HalvoInstallDirectory");
    // The first occurrence wins, so "/a" is returned and "/b" ignored. In the next case the name
    // comes last with no value after it, which counts as absent.
    EXPECT_EQ(MacInstaller::launchArgument({name, QStringLiteral("/a"), name, QStringLiteral("/b")}, name), QStringLiteral("/a"));
    EXPECT_EQ(MacInstaller::launchArgument({QStringLiteral("/a"), name}, name), std::nullopt);
    EXPECT_EQ(MacInstaller::launchArgument({}, name), std::nullopt);
}

TEST(MacInstaller, QuitWaitOnVirtualTime)
{
    TestClock clock;
    Installer installer = Installer::placeholder();
    int asked = 0;
    bool ended = false;
    std::optional<RunningCopy> running = RunningCopy{77, 1};
    // These closures refer to the test's variables, so changing "running" or "ended" between waits
    // changes the answers without building a new installer.
    installer.runningCopy = [&](const QString&) { return running; };
    installer.askToQuit = [&asked](QString, RunningCopy) { return count(&asked); };
    installer.hasEnded = [&](const RunningCopy&) { return ended; };
    std::stop_source stop;

    // Suits only waits that finish without sleeping: the coroutine writes to a local that is gone
    // after the return. The pending case below keeps its result in the test body for this reason.
    const auto wait = [&] {
        std::optional<bool> result;
        awaitQuit(installer, clock.clock(), stop.get_token(), &result);
        return result;
    };

    // Gone already: true at once, no quit request.
    running.reset();
    EXPECT_EQ(wait(), true);
    EXPECT_EQ(asked, 0);

    // It goes after the request: true before any sleep.
    running = RunningCopy{77, 1};
    ended = true;
    EXPECT_EQ(wait(), true);
    EXPECT_EQ(asked, 1);

    // Never gone: false after 100 polls, 10 s of virtual time.
    ended = false;
    std::optional<bool> result;
    awaitQuit(installer, clock.clock(), stop.get_token(), &result);
    // 99 polls of 100 ms have passed and the result is still open; the last 100 ms complete the
    // hundredth and bring false.
    clock.advance(std::chrono::milliseconds(9900));
    EXPECT_EQ(result, std::nullopt);
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(result, false);
}

TEST(MacInstaller, FinishRelaunchWaitsOnlyForARealProcessAndEjectsOnlyItsImage)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString volume = root.path() + QStringLiteral("/image");
    ASSERT_TRUE(test::writeFile(volume + QStringLiteral("/Halvo/bundle-info.json"), R"({"identifier":"app.halvo.Halvo"})"));

    TestClock clock;
    Installer installer = Installer::placeholder();
    QStringList arguments;
    std::vector<std::int64_t> probed;
    bool alive = true;
    bool readOnly = true;
    // The mount point reported for any path. Equal to "volume" it makes the plain folder look like
    // a mounted image; any other value makes it an ordinary folder inside a mount.
    QString carrier = volume;
    QStringList ejected;
    installer.arguments = [&] { return arguments; };
    installer.processExists = [&](std::int64_t pid) {
        probed.push_back(pid);
        return alive;
    };
    installer.volumeOf = [&](const QString&) { return std::optional<QString>(carrier); };
    installer.isOnReadOnlyVolume = [&](const QString&) { return readOnly; };
    installer.eject = [&ejected](QString v) { return recordEject(&ejected, std::move(v)); };
    LogCapture log;
    std::stop_source stop;
    // The closures read the arguments and flags at each run, so the cases below just change the
    // variables and call this again.
    const auto run = [&] { MacInstaller::finishRelaunchTask(installer, clock.clock(), bundleId, stop.get_token()); };

    // No volume: nothing at all.
    run();
    EXPECT_TRUE(probed.empty());
    EXPECT_TRUE(ejected.isEmpty());

    // A pid of 0 or less, or not a number, is no process: eject at once.
    for (const char* pid : {"0", "-1", "+", "12x", "99999999999"}) {
        arguments = {QStringLiteral("-HalvoEjectVolume"), volume, QStringLiteral("-HalvoInstallerPID"), QString::fromUtf8(pid)};
        run();
        EXPECT_TRUE(probed.empty()) << pid;
    }
    // One eject per pid: the list is not cleared inside the loop.
    EXPECT_EQ(ejected.size(), 5);
    EXPECT_TRUE(log.contains(QStringLiteral("install: ejected %1").arg(volume)));

    // A process already gone: no sleep.
    ejected.clear();
    alive = false;
    arguments = {QStringLiteral("-HalvoEjectVolume"), volume, QStringLiteral("-HalvoInstallerPID"), QStringLiteral("4242")};
    run();
    // A single probe finds the process gone, so the eject follows without the clock having to
    // move.
    EXPECT_EQ(probed, std::vector<std::int64_t>{4242});
    EXPECT_EQ(ejected, QStringList{volume});
    EXPECT_EQ(clock.pendingSleepers(), 0);

    // A process that never ends: the eject after 100 sleeps.
    ejected.clear();
    // The probe of the previous case would otherwise raise the count below to 101.
    probed.clear();
    alive = true;
    run();
    clock.advance(std::chrono::milliseconds(9900));
    EXPECT_TRUE(ejected.isEmpty());
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(ejected, QStringList{volume});
    // The probes fall at 0, 100 and so on up to 9900 ms, one before each sleep. After the
    // hundredth sleep the eject goes ahead without another probe.
    EXPECT_EQ(probed.size(), 100u);

    // Refused: a writable mount, a folder that is no mount point, a volume without this application.
    alive = false;
    const std::function<void()> refusals[] = {
        [&] { readOnly = false; },
        [&] { carrier = root.path(); },
        [&] { ASSERT_TRUE(test::writeFile(volume + QStringLiteral("/Halvo/bundle-info.json"), R"({"identifier":"other.app"})")); },
    };
    for (const auto& refuse : refusals) {
        // Both settings return to their accepted values first, so each round is refused for its
        // own reason alone. The rewritten bundle file is not restored, which is why that case
        // comes last.
        readOnly = true;
        carrier = volume;
        refuse();
        ejected.clear();
        log.clear();
        run();
        EXPECT_TRUE(ejected.isEmpty());
        // A refusal is logged exactly once. Only the start of the message is compared, up to the
        // opening bracket of the reason.
        ASSERT_EQ(log.messages(QStringLiteral("install")).size(), 1);
        EXPECT_TRUE(log.messages(QStringLiteral("install"))
                        .front()
                        .startsWith(QStringLiteral("install: eject of %1 failed (").arg(volume)));
    }
}
