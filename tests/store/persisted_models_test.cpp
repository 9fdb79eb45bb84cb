/*
 * Exercises the settings and node cache storages on real files: defaults when there is no file,
 * one value shared by several holders, the move of a legacy file, and content that cannot be used.
 * The fixture builds its paths inside one temporary directory, and tests seed or inspect the raw
 * bytes with write and read, bypassing the storages.
 */
#include "store/app_settings_storage.h"
#include "store/nodes_cache_storage.h"
#include "support/file_helpers.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;

namespace {

class PersistedFiles : public ::testing::Test {
protected:
    void write(const QString& path, const QByteArray& bytes) { ASSERT_TRUE(test::writeFile(path, bytes)); }
    QByteArray read(const QString& path) { return test::readFile(path); }

    // Must stay ahead of the paths: members are initialised in order of declaration, and each path
    // is built from this directory. The directory is removed along with the fixture.
    QTemporaryDir dir;
    QString settingsFile = AppSettings::fileURL(dir.path());
    QString legacyFile = AppSettings::legacyFileURL(dir.path());
    QString nodesFile = NodesCache::fileURL(dir.filePath(QStringLiteral("caches")));
};

} // namespace

TEST_F(PersistedFiles, WithNoFileTheSettingsAreNewAndAWriteHoldsAllTenKeys)
{
    const auto settings = AppSettingsStorage::make(settingsFile, legacyFile);
    EXPECT_EQ(settings.get(), AppSettings());
    EXPECT_TRUE(settings.get().savedServerResetDone);
    // Making the storage and reading from it leave the disk alone; the first update creates the
    // file.
    EXPECT_FALSE(QFile::exists(settingsFile));

    settings.update([](AppSettings& s) { s.killSwitch = true; });
    const QJsonObject written = QJsonDocument::fromJson(read(settingsFile)).object();
    // Changing one field writes the whole object, with the values that are still at their
    // defaults.
    EXPECT_EQ(written.size(), 10);
    EXPECT_TRUE(written.value(QLatin1StringView("killSwitch")).toBool());
    EXPECT_TRUE(written.value(QLatin1StringView("savedServerResetDone")).toBool());
}

TEST_F(PersistedFiles, HoldersOfTheFileShareOneValue)
{
    const auto first = AppSettingsStorage::make(settingsFile, legacyFile);
    const auto second = AppSettingsStorage::make(settingsFile, legacyFile);
    first.update([](AppSettings& s) { s.dnsPreset = DNSPreset::malware; });
    second.update([](AppSettings& s) { s.haptics = false; });
    // Each holder changed a different field. An update made from a private, older copy would have
    // lost one of the two.
    EXPECT_EQ(first.get().dnsPreset, DNSPreset::malware);
    EXPECT_FALSE(first.get().haptics);
}

TEST_F(PersistedFiles, ALegacyFileIsMovedBeforeTheValueIsRead)
{
    write(legacyFile, R"({"routingMode": "smart", "futureKey": 1})");
    const auto settings = AppSettingsStorage::make(settingsFile, legacyFile);
    EXPECT_EQ(settings.get().routingMode, RoutingMode::smart);
    // The flag is true when there is no file at all, but a file that lacks the key gives false, so
    // the two cases must not be merged.
    EXPECT_FALSE(settings.get().savedServerResetDone);
    EXPECT_FALSE(QFile::exists(legacyFile));

    // The unknown key disappears at the next write.
    settings.update([](AppSettings& s) { s.chartBars = ChartBars::time; });
    EXPECT_FALSE(read(settingsFile).contains("futureKey"));
}

TEST_F(PersistedFiles, AFileThatIsNoObjectLeavesTheDefaults)
{
    // These bytes are valid JSON, so it is the shape that is refused, and the result equals the
    // case with no file.
    write(settingsFile, "[1, 2]");
    const auto settings = AppSettingsStorage::make(settingsFile, legacyFile);
    EXPECT_EQ(settings.get(), AppSettings());
}

TEST_F(PersistedFiles, TheNodeCacheIsEmptyUntilWrittenAndWhenUnreadable)
{
    {
        // The scope ends this holder before the file is overwritten, so the second make below
        // starts with no holder left from here.
        const auto cache = NodesCacheStorage::make(nodesFile);
        EXPECT_EQ(cache.get(), NodesCache());
        NodesCache fetched;
        Node node;
        node.id = 4;
        node.name = QStringLiteral("Oslo 1");
        fetched.nodes = {node};
        fetched.lastFetched = QDateTime(QDate(2026, 2, 2), QTime(8, 0), Qt::UTC);
        cache.set(fetched);
        EXPECT_EQ(NodesCache::decode(read(nodesFile)), fetched);
    }
    // The entry has an id and nothing else. The result is an empty cache, not a list with a
    // half-filled node.
    write(nodesFile, R"({"nodes": [{"id": 1}]})");
    EXPECT_EQ(NodesCacheStorage::make(nodesFile).get(), NodesCache());
}
