/*
 * Checks how the app settings are loaded, shared and written. `make` first moves a legacy file to
 * the new place if nothing is there yet, then reads the value; a file that is no JSON object gives
 * the defaults. Holders of the same path share one value, so a change through one is seen by the
 * others. Updates write the settings to the new file.
 */
#include "platform/standard_paths.h"
#include "services/settings/app_settings_storage.h"
#include "support/file_helpers.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;

namespace {

class SettingsFile : public ::testing::Test {
protected:
    void write(const QString& path, const QByteArray& bytes) { ASSERT_TRUE(test::writeFile(path, bytes)); }
    QByteArray read(const QString& path) { return test::readFile(path); }

    QTemporaryDir dir;
    // Both paths are built from `dir`, so `dir` must stay declared above them: members are
    // initialised in order of declaration.
    QString settingsFile = AppSettings::fileURL(dir.path());
    QString legacyFile = AppSettings::legacyFileURL(dir.path());
};

} // namespace

TEST_F(SettingsFile, WithNoFileTheSettingsAreNewAndAWriteHoldsAllTenKeys)
{
    const auto settings = AppSettingsStorage::make(settingsFile, legacyFile);
    EXPECT_EQ(settings.get(), AppSettings());
    EXPECT_TRUE(settings.get().savedServerResetDone);
    // Reading alone must not create the file; the first update does.
    EXPECT_FALSE(QFile::exists(settingsFile));

    settings.update([](AppSettings& s) { s.killSwitch = true; });
    const QJsonObject written = QJsonDocument::fromJson(read(settingsFile)).object();
    EXPECT_EQ(written.size(), 10);
    EXPECT_TRUE(written.value(QLatin1StringView("killSwitch")).toBool());
    EXPECT_TRUE(written.value(QLatin1StringView("savedServerResetDone")).toBool());
}

TEST_F(SettingsFile, HoldersOfTheFileShareOneValue)
{
    const auto first = AppSettingsStorage::make(settingsFile, legacyFile);
    const auto second = AppSettingsStorage::make(settingsFile, legacyFile);
    // If each holder had its own copy, the second update would write back the old `dnsPreset` and
    // undo the first.
    first.update([](AppSettings& s) { s.dnsPreset = DNSPreset::malware; });
    second.update([](AppSettings& s) { s.haptics = false; });
    EXPECT_EQ(first.get().dnsPreset, DNSPreset::malware);
    EXPECT_FALSE(first.get().haptics);
}

TEST_F(SettingsFile, ALegacyFileIsMovedBeforeTheValueIsRead)
{
    write(legacyFile, R"({"routingMode": "smart", "futureKey": 1})");
    const auto settings = AppSettingsStorage::make(settingsFile, legacyFile);
    EXPECT_EQ(settings.get().routingMode, RoutingMode::smart);
    // The flag is true with no file at all but false when a file lacks the key, so existing
    // settings are told apart from new ones.
    EXPECT_FALSE(settings.get().savedServerResetDone);
    EXPECT_FALSE(QFile::exists(legacyFile));

    // The unknown key disappears at the next write.
    settings.update([](AppSettings& s) { s.chartBars = ChartBars::time; });
    EXPECT_FALSE(read(settingsFile).contains("futureKey"));
}

TEST_F(SettingsFile, AFileThatIsNoObjectLeavesTheDefaults)
{
    write(settingsFile, "[1, 2]");
    const auto settings = AppSettingsStorage::make(settingsFile, legacyFile);
    EXPECT_EQ(settings.get(), AppSettings());
}

TEST_F(SettingsFile, TheKeyLivesInTheBundleFolderOfTheDataFolder)
{
    const Dependencies deps = Dependencies::testing().set(StandardPaths::inFolder(dir.path()));
    const QString data = deps.get<StandardPaths>().applicationSupport();
    write(data + QStringLiteral("/app-settings.json"), R"({"killSwitch": true})");

    const auto settings = AppSettingsStorage::key(deps);
    EXPECT_TRUE(settings.get().killSwitch);
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/app.halvo.Halvo/app-settings.json")));
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("/app-settings.json")));

    // With files at both places the new one is used and the legacy one stays.
    write(data + QStringLiteral("/app-settings.json"), R"({"developerMode": true})");
    settings.update([](AppSettings& s) { s.killSwitch = false; });
    // `settings` is still alive, so this holder gets the value in memory. The legacy file is not
    // moved over the new one, as `developerMode` staying false and the file still being there
    // show.
    const auto again = AppSettingsStorage::key(deps);
    EXPECT_FALSE(again.get().killSwitch) << "every holder shares the process's value";
    EXPECT_FALSE(again.get().developerMode);
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/app-settings.json")));
}
