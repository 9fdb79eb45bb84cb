/*
 * Exercises the folder that holds the app's shared files: how its path follows from the
 * environment and the user id, how markers in it are set, read and cleared, how engine scratch is
 * removed, and how a generation id is read from a variant map. The path tests change process-wide
 * variables and put the two HALVO_ ones back at the end. The file tests hand AppGroup an explicit
 * folder under a QTemporaryDir, which is deleted when it goes out of scope. A marker's state is
 * its existence, so the tests look at the file system as well as at the getters.
 */
#include "shared/app_group.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace halvo;

namespace {

// QFileInfo::exists follows symbolic links, so a link whose target is missing counts as absent
// here.
bool exists(const QString& dir, const QString& name)
{
    return QFileInfo::exists(QDir(dir).filePath(name));
}

} // namespace

// HALVO_APP_GROUP_DIR is taken as it is; without it the path is XDG_DATA_HOME with the identifier
// appended. A folder handed to resolve comes back unchanged, whatever the environment says.
TEST(AppGroup, ContainerComesFromTheEnvironmentElseTheDataFolder)
{
    EXPECT_EQ(AppGroup::identifier(), QStringLiteral("group.app.halvo.Halvo"));
    const QByteArray saved = qgetenv("HALVO_APP_GROUP_DIR");
    qputenv("HALVO_APP_GROUP_DIR", "/tmp/shared-container");
    EXPECT_EQ(AppGroup::containerURL(), QStringLiteral("/tmp/shared-container"));
    qunsetenv("HALVO_APP_GROUP_DIR");
    qputenv("XDG_DATA_HOME", "/tmp/xdg-data");
    EXPECT_EQ(AppGroup::containerURL(), QStringLiteral("/tmp/xdg-data/group.app.halvo.Halvo"));
    EXPECT_EQ(AppGroup::resolve(QStringLiteral("/given")), QStringLiteral("/given"));
    // A null value means the variable was absent before the test, a state the unset above has
    // already restored.
    if (!saved.isNull())
        qputenv("HALVO_APP_GROUP_DIR", saved);
}

TEST(AppGroup, TheServicesSharedFilesAreInAPerUserFolderWhenInstalled)
{
    const QByteArray savedDir = qgetenv("HALVO_APP_GROUP_DIR");
    const QByteArray savedBus = qgetenv("HALVO_TUNNEL_BUS");
    qputenv("XDG_DATA_HOME", "/tmp/xdg-data");
    qunsetenv("HALVO_APP_GROUP_DIR");
    qunsetenv("HALVO_TUNNEL_BUS");
    // With no bus named, the service counts as being on the system bus.
    EXPECT_TRUE(AppGroup::tunnelServiceOnSystemBus());
    // The last path component is the numeric user id: uid 1000 gets /run/halvo-tunnel/1000.
    EXPECT_EQ(AppGroup::tunnelSharedContainer(), QStringLiteral("/run/halvo-tunnel/%1").arg(::getuid()));
    // The markers and everything else of the container stay in the user's data folder.
    EXPECT_EQ(AppGroup::containerURL(), QStringLiteral("/tmp/xdg-data/group.app.halvo.Halvo"));
    // On the session bus the service has no folder of its own; it shares the container that
    // containerURL returned above.
    qputenv("HALVO_TUNNEL_BUS", "session");
    EXPECT_EQ(AppGroup::tunnelSharedContainer(), QStringLiteral("/tmp/xdg-data/group.app.halvo.Halvo"));
    qputenv("HALVO_TUNNEL_BUS", "system");
    // The folder override wins even with the system bus selected, and no user id is appended to
    // it.
    qputenv("HALVO_APP_GROUP_DIR", "/tmp/shared-container");
    EXPECT_EQ(AppGroup::tunnelSharedContainer(), QStringLiteral("/tmp/shared-container"));
    EXPECT_EQ(AppGroup::userSharedFolder(QStringLiteral("/run/x"), 1000), QStringLiteral("/run/x/1000"));

    // Both are unset before the restore, because a variable that was absent at the start would
    // otherwise keep this test's value for later tests in the same process.
    qunsetenv("HALVO_APP_GROUP_DIR");
    qunsetenv("HALVO_TUNNEL_BUS");
    if (!savedDir.isNull())
        qputenv("HALVO_APP_GROUP_DIR", savedDir);
    if (!savedBus.isNull())
        qputenv("HALVO_TUNNEL_BUS", savedBus);
}

TEST(AppGroup, PlainMarkersSetTwiceClearSilentlyAndNeverCreateTheFolder)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    AppGroup::setOnDemandRearmPending(true, dir);
    // Setting a marker that is already there must leave it set, so callers need not check first.
    AppGroup::setOnDemandRearmPending(true, dir);
    EXPECT_TRUE(AppGroup::isOnDemandRearmPending(dir));
    // The marker is an empty file. size() is 0 for a missing file as well, so the check above is
    // what proves that it exists.
    EXPECT_EQ(QFileInfo(QDir(dir).filePath(QStringLiteral("on-demand-rearm-pending"))).size(), 0);
    AppGroup::setOnDemandRearmPending(false, dir);
    // The second clear finds no file and must pass quietly.
    AppGroup::setOnDemandRearmPending(false, dir);
    EXPECT_FALSE(AppGroup::isOnDemandRearmPending(dir));

    AppGroup::setSurfaceConnectPending(true, dir);
    EXPECT_TRUE(AppGroup::isSurfaceConnectPending(dir));
    EXPECT_TRUE(exists(dir, QStringLiteral("surface-connect-pending")));

    // A plain marker is dropped when its folder is missing: the setter returns nothing and leaves
    // the folder uncreated. The revoke-owed marker behaves the other way and creates it.
    const QString missing = QDir(dir).filePath(QStringLiteral("not-yet"));
    AppGroup::setOnDemandRearmPending(true, missing);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(AppGroup, ClearingAPlainMarkerRemovesWhateverStandsAtItsName)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    // Pairs each file name with its setter, so both plain markers go through the same steps. The
    // lambdas hold dir by reference and must not outlive it.
    const std::vector<std::pair<QString, std::function<void(bool)>>> markers = {
        {QStringLiteral("on-demand-rearm-pending"), [&](bool on) { AppGroup::setOnDemandRearmPending(on, dir); }},
        {QStringLiteral("surface-connect-pending"), [&](bool on) { AppGroup::setSurfaceConnectPending(on, dir); }},
    };
    for (const auto& [name, set] : markers) {
        SCOPED_TRACE(name.toStdString());
        // A folder with content stands where the marker file would be. Removing a single file or
        // an empty folder would not be enough; the clear has to be recursive.
        ASSERT_TRUE(QDir(dir).mkpath(name + QStringLiteral("/inside")));
        // Opening for writing creates the file, and the temporary QFile closes it at the end of
        // the statement.
        QFile(QDir(dir).filePath(name + QStringLiteral("/inside/file"))).open(QIODevice::WriteOnly);
        set(false);
        EXPECT_FALSE(exists(dir, name));
    }
}

TEST(AppGroup, ADanglingLinkAtAMarkersNameIsNoMarker)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    // The relative target is resolved from the link's own folder, so all three links point at
    // "nowhere" inside the temporary folder, which does not exist yet.
    for (const char* name : {"on-demand-rearm-pending", "surface-connect-pending", "tunnel-config-revoke-owed"})
        ASSERT_EQ(::symlink("nowhere", QFile::encodeName(QDir(dir).filePath(QLatin1StringView(name))).constData()), 0);
    EXPECT_FALSE(AppGroup::isOnDemandRearmPending(dir));
    EXPECT_FALSE(AppGroup::isSurfaceConnectPending(dir));
    EXPECT_FALSE(AppGroup::isTunnelConfigRevokeOwed(dir));
    // A link to a marker file counts, as the file it names does.
    QFile(QDir(dir).filePath(QStringLiteral("nowhere"))).open(QIODevice::WriteOnly);
    // The link itself is unchanged; only its target has appeared since the checks above.
    EXPECT_TRUE(AppGroup::isOnDemandRearmPending(dir));
}

TEST(AppGroup, RevokeOwedMarkerCreatesTheFolderAndReportsItsState)
{
    QTemporaryDir tmp;
    const QString dir = QDir(tmp.path()).filePath(QStringLiteral("a/b"));
    // Neither "a" nor "a/b" exists yet. Clearing still returns true, because the wanted state, no
    // marker, already holds.
    EXPECT_TRUE(AppGroup::setTunnelConfigRevokeOwed(false, dir));
    // Both missing folder levels are created on the way, so true means that the marker was really
    // recorded.
    EXPECT_TRUE(AppGroup::setTunnelConfigRevokeOwed(true, dir));
    EXPECT_TRUE(AppGroup::isTunnelConfigRevokeOwed(dir));
    EXPECT_TRUE(AppGroup::setTunnelConfigRevokeOwed(false, dir));
    EXPECT_FALSE(AppGroup::isTunnelConfigRevokeOwed(dir));

    // Clearing removes whatever item stands at the name, a folder with its contents included.
    QDir(dir).mkpath(QStringLiteral("tunnel-config-revoke-owed/inner"));
    // A folder at the marker's name counts as set, since the getter goes by existence and not by
    // file type.
    EXPECT_TRUE(AppGroup::isTunnelConfigRevokeOwed(dir));
    EXPECT_TRUE(AppGroup::setTunnelConfigRevokeOwed(false, dir));
    EXPECT_FALSE(AppGroup::isTunnelConfigRevokeOwed(dir));

    // A container that cannot hold the marker: recording fails.
    QFile blocker(QDir(tmp.path()).filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The parent path is a regular file, so no folder can be made beneath it. The false result is
    // how a caller learns that the revoke was not recorded.
    EXPECT_FALSE(AppGroup::setTunnelConfigRevokeOwed(true, blocker.fileName() + QStringLiteral("/inside")));
}

TEST(AppGroup, EngineScratchGoesAndAFailureCarriesItsErrorNumber)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    // Nothing to remove is no failure: an empty container gives an empty list.
    EXPECT_TRUE(AppGroup::removeEngineScratch(tmp.path()).empty());

    dir.mkpath(QStringLiteral("Working/deep/er"));
    dir.mkpath(QStringLiteral("Library/Caches/x"));
    QFile(dir.filePath(QStringLiteral("Working/deep/er/f"))).open(QIODevice::WriteOnly);
    QFile(dir.filePath(QStringLiteral("cache.db"))).open(QIODevice::WriteOnly);
    QFile(dir.filePath(QStringLiteral("keep.json"))).open(QIODevice::WriteOnly);
    EXPECT_TRUE(AppGroup::removeEngineScratch(tmp.path()).empty());
    EXPECT_FALSE(exists(tmp.path(), QStringLiteral("Working")));
    EXPECT_FALSE(exists(tmp.path(), QStringLiteral("Library/Caches")));
    // Only the Caches folder inside Library is scratch; Library itself stays, as does the
    // unrelated keep.json.
    EXPECT_TRUE(exists(tmp.path(), QStringLiteral("Library")));
    EXPECT_FALSE(exists(tmp.path(), QStringLiteral("cache.db")));
    EXPECT_TRUE(exists(tmp.path(), QStringLiteral("keep.json")));

    // "Library" a plain file: "Library/Caches" cannot even be looked up.
    QFile(dir.filePath(QStringLiteral("Library"))).remove();
    // rmdir takes only an empty folder, which Library is now that Caches has gone.
    dir.rmdir(QStringLiteral("Library"));
    QFile(dir.filePath(QStringLiteral("Library"))).open(QIODevice::WriteOnly);
    const auto failures = AppGroup::removeEngineScratch(tmp.path());
    // A missing item is passed over, but ENOTDIR is a real failure and is reported with the path
    // relative to the container. The other scratch items are absent by now and add no entries.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], (AppGroup::ScratchRemovalFailure{QStringLiteral("Library/Caches"), ENOTDIR}));
}

TEST(AppGroup, ConfigGenerationReadsOnlyAUuidString)
{
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(AppGroup::configGeneration(QVariantMap{{QStringLiteral("configGeneration"), id.toString(QUuid::WithoutBraces)}}), id);
    // No map, a map without the key and a value that is no UUID all give nullopt, so the caller
    // has one case to handle.
    EXPECT_EQ(AppGroup::configGeneration(std::nullopt), std::nullopt);
    EXPECT_EQ(AppGroup::configGeneration(QVariantMap{}), std::nullopt);
    EXPECT_EQ(AppGroup::configGeneration(QVariantMap{{QStringLiteral("configGeneration"), QStringLiteral("nope")}}), std::nullopt);
    EXPECT_EQ(AppGroup::configGeneration(QVariantMap{{QStringLiteral("configGeneration"), 42}}), std::nullopt);
    // Only the plain 36-character form.
    EXPECT_EQ(AppGroup::configGeneration(QVariantMap{{QStringLiteral("configGeneration"), id.toString(QUuid::WithBraces)}}),
              std::nullopt);
    // Id128 is the 32 hex digits without hyphens, which is refused although it names the same id.
    EXPECT_EQ(AppGroup::configGeneration(QVariantMap{{QStringLiteral("configGeneration"), id.toString(QUuid::Id128)}}),
              std::nullopt);
    // Hex digits match in either case, so upper-case text yields an equal id.
    EXPECT_EQ(
        AppGroup::configGeneration(QVariantMap{{QStringLiteral("configGeneration"), id.toString(QUuid::WithoutBraces).toUpper()}}),
        id);
    // Every valid text is a UUID, the all-zero one too; a misplaced hyphen is not.
    EXPECT_EQ(AppGroup::configGeneration(
                  QVariantMap{{QStringLiteral("configGeneration"), QStringLiteral("00000000-0000-0000-0000-000000000000")}}),
              QUuid());
    // This text is also 36 characters long, grouped 7-5-4-4-12 in place of 8-4-4-4-12, so a check
    // of the length alone would let it through.
    EXPECT_EQ(AppGroup::configGeneration(
                  QVariantMap{{QStringLiteral("configGeneration"), QStringLiteral("0000000-00000-0000-0000-000000000000")}}),
              std::nullopt);
}
