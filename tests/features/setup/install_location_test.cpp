// The install-location rule: the decision table, the version order, being in place, and the
// facts read from real folders.
#include "platform/installer.h"
#include "services/util/app_install_location.h"
#include "support/file_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;
namespace L = AppInstallLocation;

namespace {

// Builds facts for a bundle of version 5 with /home/u/Applications as the target folder. The
// defaults describe a writable, untranslocated, non-development source outside that folder, so a
// row spells out only what it changes.
L::Facts facts(std::optional<QString> installedVersion, bool installedExists, bool running, bool writable, bool readOnly = false,
               bool translocated = false, bool development = false, QString bundle = QStringLiteral("/media/image/Halvo"))
{
    // The order of the flags differs from the helper's own: read-only and translocated come before
    // writable here. They are all bools, so a swap would still compile and quietly change what the
    // rows test.
    return L::Facts::make(std::move(bundle), QStringLiteral("/home/u/Applications"), readOnly, translocated, writable,
                          QStringLiteral("5"), std::move(installedVersion), installedExists, running, development);
}

// The name is used just for the failure message; the facts go into decide and the result must
// equal expected, including the values held inside the decision.
struct DecisionCase {
    const char* name;
    L::Facts facts;
    L::Decision expected;
};

} // namespace

TEST(InstallLocation, DecisionTable)
{
    const std::optional<QString> none;
    const auto older = std::optional<QString>(QStringLiteral("4"));
    // Written as 5.0 against the bundle's 5 so that the equal case also depends on missing parts
    // counting as zero.
    const auto same = std::optional<QString>(QStringLiteral("5.0"));
    const auto newer = std::optional<QString>(QStringLiteral("6"));
    // Several rows set competing facts to fix which one wins. A development build runs in place
    // even with a newer copy running and no write access. An equal or newer installed copy is
    // opened without needing write access, and missing access is reported before a running older
    // copy. In MoveAndRelaunch the first value is true where an item already exists at the target,
    // the second where the source is read-only or translocated. In OpenInstalled the value follows
    // the running flag.
    const DecisionCase cases[] = {
        {"development build", facts(newer, true, true, false, true, true, true), L::RunHere{}},
        {"in place under another name", facts(none, false, false, true, false, false, false, "/home/u/Applications/Halvo 2"),
         L::RunHere{}},
        {"translocated is never in place",
         facts(none, false, false, true, false, true, false, "/home/u/Applications/AppTranslocation/x"),
         L::MoveAndRelaunch{false, true}},
        {"same build installed, running, no access", facts(same, true, true, false, true), L::OpenInstalled{true}},
        {"newer build installed, writable", facts(newer, true, false, true), L::OpenInstalled{false}},
        {"older build, no access, running", facts(older, true, true, false), L::AskUser{L::AskReason::noWriteAccess}},
        {"older build, no access", facts(older, true, false, false), L::AskUser{L::AskReason::noWriteAccess}},
        {"older build running", facts(older, true, true, true), L::AskUser{L::AskReason::installedCopyRunning}},
        {"older build not running", facts(older, true, false, true, true), L::MoveAndRelaunch{true, true}},
        {"unreadable item installed", facts(none, true, false, true), L::MoveAndRelaunch{true, false}},
        {"nothing installed", facts(none, false, false, true), L::MoveAndRelaunch{false, false}},
        {"nothing installed, no access", facts(none, false, false, false), L::AskUser{L::AskReason::noWriteAccess}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(L::decide(c.facts), c.expected) << c.name;

    // A version read means something is there, whatever the flag said.
    EXPECT_TRUE(facts(older, false, false, true).installedExists);
    // A bundle without a build version ("0") opens any installed copy that is not lower.
    auto unversioned = facts(std::optional<QString>(QStringLiteral("0.0")), true, false, true);
    // Set after construction because the helper fixes the bundle at 5. The installed 0.0 then
    // compares equal to 0, which is enough to open it.
    unversioned.ownVersion = QStringLiteral("0");
    EXPECT_EQ(L::decide(unversioned), L::Decision(L::OpenInstalled{false}));
}

TEST(InstallLocation, VersionOrder)
{
    // Expected is exactly -1, 0 or 1. A part that is not a whole number counts as zero, so 1.2b
    // equals 1.0, while empty parts are dropped, so 1..2 equals 1.2 and not 1.0.2. Parts are
    // signed 64-bit: 9223372036854775808 is one too large and becomes 0, but its negative still
    // fits and sorts below 0.
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.10", "1.9", 1},
        {"2", "2.0.0", 0},
        {"1.2b", "1.0", 0},
        {"1.-1", "1", -1},
        {"", "0", 0},
        {"3", "2.99", 1},
        {"1..2", "1.2", 0},
        {"+1", "1", 0},
        {"1. 2", "1.0", 0},
        {"9223372036854775808", "0", 0},
        {"-9223372036854775808", "0", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(L::compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, so each row also covers the opposite order
        // and equal pairs stay 0 both ways.
        EXPECT_EQ(L::compareVersions(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(InstallLocation, InPlaceThroughLinksAndDots)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString apps = root.path() + QStringLiteral("/Applications");
    ASSERT_TRUE(QDir().mkpath(apps + QStringLiteral("/Halvo")));
    // The link stands for the Applications folder itself, so the bundle path below it matches only
    // once the link is resolved.
    ASSERT_TRUE(QFile::link(apps, root.path() + QStringLiteral("/apps-link")));
    EXPECT_TRUE(L::isInside(root.path() + QStringLiteral("/apps-link/Halvo"), apps));
    // Dot segments in the bundle path and a trailing slash on the folder must not affect the
    // match.
    EXPECT_TRUE(L::isInside(apps + QStringLiteral("/../Applications/./Halvo"), apps + QStringLiteral("/")));
    // Being inside means being a direct child; a deeper path does not count.
    EXPECT_FALSE(L::isInside(apps + QStringLiteral("/Halvo/inner"), apps));
    EXPECT_FALSE(L::isInside(root.path() + QStringLiteral("/Halvo"), apps));
}

TEST(InstallLocation, FactsFromFolders)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString bundle = root.path() + QStringLiteral("/image/Halvo");
    ASSERT_TRUE(test::writeFile(bundle + QStringLiteral("/bundle-info.json"),
                                R"({"identifier":"app.halvo.Halvo","buildVersion":"7","shortVersion":"1.1"})"));
    // Only the path is built here. The folder has to stay absent for the first read below, and
    // writeFile creates it later.
    const QString apps = root.path() + QStringLiteral("/Applications");
    // No bus connection is opened under this name, so both connections are disconnected and the
    // test does not depend on a running session or system bus.
    Installer installer = Installer::over(QDBusConnection(QStringLiteral("none")), QDBusConnection(QStringLiteral("none")),
                                          QStringLiteral("app.halvo.Halvo"));

    // A missing target folder is writable when its parent is; reading changes nothing on disk.
    auto f = L::Facts::current(bundle, apps, false, false, installer);
    // The version comes from buildVersion, not from the shortVersion of 1.1 beside it.
    EXPECT_EQ(f.ownVersion, QStringLiteral("7"));
    EXPECT_TRUE(f.canWriteApplications);
    EXPECT_FALSE(f.installedExists);
    EXPECT_FALSE(f.installedVersion);
    EXPECT_FALSE(f.isOnReadOnlyVolume);
    EXPECT_FALSE(QFileInfo::exists(apps));

    // An installed bundle-info.json of any bytes gives no version, but the item exists.
    ASSERT_TRUE(test::writeFile(apps + QStringLiteral("/Halvo/bundle-info.json"), "{\"buildVersion\": 1."));
    f = L::Facts::current(bundle, apps, true, false, installer);
    EXPECT_TRUE(f.installedExists);
    EXPECT_FALSE(f.installedVersion);
    // Whether the installed copy runs is passed in by the caller, here as true, and does not
    // depend on its version being readable.
    EXPECT_TRUE(f.installedIsRunning);
    ASSERT_TRUE(test::writeFile(apps + QStringLiteral("/Halvo/bundle-info.json"), R"({"buildVersion":"8"})"));
    // Facts are read afresh on each call, so the rewritten file shows up at once as version 8.
    EXPECT_EQ(L::Facts::current(bundle, apps, false, false, installer).installedVersion, QStringLiteral("8"));

    // A target whose parent is missing or read-only cannot be written.
    EXPECT_FALSE(L::Facts::current(bundle, root.path() + QStringLiteral("/no/such/Applications"), false, false, installer)
                     .canWriteApplications);
}
