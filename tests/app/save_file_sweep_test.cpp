// What QSaveFile writes killed before their commit leave beside each file written through it: the
// next write of that file removes them once they are old, and nothing else.
#include "vpn_profile_store.h"

#include "platform/login_item.h"
#include "platform/user_defaults.h"
#include "services/nodes/nodes_cache_storage.h"
#include "services/settings/app_settings_storage.h"
#include "services/vpn/rule_set_store.h"
#include "shared/app_group.h"
#include "support/file_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace halvo {
namespace {

struct Writer {
    const char* name;
    QString file; // relative to the folder `write` is given
    std::function<void(const QString& folder)> write;
};

// Sets the last change of `path` (not of a link's target) `seconds` before that of `reference`.
void ageBy(const QString& path, const QString& reference, long seconds)
{
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(reference).constData(), &st), 0);
    const timespec times[2] = {{st.st_mtim.tv_sec - seconds, 0}, {st.st_mtim.tv_sec - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

const Writer writers[] = {
    {"settings", QStringLiteral("halvo/app-settings.json"),
     [](const QString& folder) {
         AppSettings changed;
         changed.killSwitch = true;
         AppSettingsStorage::make(folder + "/halvo/app-settings.json", folder + "/app-settings.json").set(changed);
     }},
    {"node list", QStringLiteral("nodes.json"),
     [](const QString& folder) {
         NodesCache changed;
         changed.recommendedNodeId = 7;
         NodesCacheStorage::make(folder + "/nodes.json").set(changed);
     }},
    {"user defaults", QStringLiteral("user-defaults.ini"),
     [](const QString& folder) { UserDefaults::file(folder + "/user-defaults.ini")->setValue(QStringLiteral("key"), 1); }},
    {"autostart entry", QStringLiteral("app.halvo.Test.desktop"),
     [](const QString& folder) {
         LoginItem::inFolder(folder, QStringLiteral("app.halvo.Test"), QStringLiteral("Halvo"), QStringLiteral("/usr/bin/halvo"))
             .registerItem();
     }},
    {"rule-set state", QStringLiteral("state.json"),
     [](const QString& folder) {
         RuleSetStore::State state;
         state.manifestETag = QStringLiteral("\"1\"");
         RuleSetStore::writeStateFile(state, folder + "/state.json", nullptr);
     }},
    {"revoke owed", AppGroup::tunnelConfigRevokeOwedFileName,
     [](const QString& folder) { AppGroup::setTunnelConfigRevokeOwed(true, folder); }},
    {"vpn profile", VpnProfileStore::fileName(),
     [](const QString& folder) {
         VpnProfile profile;
         profile.localizedDescription = QStringLiteral("Halvo VPN");
         VpnProfileStore::write(folder, {profile, 1000});
     }},
};

TEST(SaveFileSweep, EachWriteRemovesOnlyOldTemporariesBesideItsFile)
{
    // Suffixes of old files beside the written one.
    const struct {
        const char* suffix;
        bool swept;
    } olds[] = {
        {".aB3dEf", true},
        {".QwErTy", true}, // letters only, as Qt 6 makes them
        {".xYzabc", true},
        // A user's own copies: one case only, or a capitalised word.
        {".backup", false},
        {".Backup", false},
        {".BACKUP", false},
        {".rpmnew", false},
        {".old", false},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        QTemporaryDir dir;
        const QString folder = dir.path();
        const QString path = QDir(folder).filePath(writer.file);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        const QString young = path + ".Gh4iJk";
        const QString link = path + ".Lm5nOp";
        const QString elsewhere = folder + "/elsewhere";
        for (const QString& planted : {young, elsewhere})
            ASSERT_TRUE(test::writeFile(planted, "left"));
        for (const auto& old : olds)
            ASSERT_TRUE(test::writeFile(path + old.suffix, "left"));
        ASSERT_TRUE(QFile::link(elsewhere, link));
        // Ages stated against the young one's: the write that follows comes after it.
        for (const QString& aged : {link, elsewhere})
            ageBy(aged, young, 3600);
        for (const auto& old : olds)
            ageBy(path + old.suffix, young, 3600);

        writer.write(folder);

        ASSERT_TRUE(QFileInfo(path).isFile()) << "not written";
        for (const auto& old : olds)
            EXPECT_EQ(QFileInfo::exists(path + old.suffix), !old.swept) << old.suffix;
        EXPECT_TRUE(QFileInfo::exists(young)) << "a young temporary, perhaps a write still running, was removed";
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << "a link was taken";
        EXPECT_EQ(test::readFile(elsewhere), "left") << "a link was followed";
    }
}

} // namespace
} // namespace halvo
