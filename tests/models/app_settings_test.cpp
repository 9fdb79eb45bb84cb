/*
 * Covers the stored app settings: reading them key by key, writing them back, and moving an older
 * file to its present folder. Decoding is tested by tables that compare a whole settings object,
 * so a row shows both what a document changes and that nothing else moved. A key with an unusable
 * value falls back alone, while a top level that is no object throws. The file tests work in a
 * temporary folder and check both places after each move attempt.
 */
#include "models/app_settings.h"
#include "models/json_reading.h"
#include "support/file_helpers.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;

namespace {

// The result of decoding an empty object, which is the baseline of the tables below.
AppSettings fallbacks()
{
    AppSettings s;
    // A fresh settings object starts with this flag true, but a document without the key reads as
    // false, so a default-constructed object would be the wrong expectation for decoding.
    s.savedServerResetDone = false;
    return s;
}

struct SettingsCase {
    // Becomes part of the test's name, so it must be unique within its table and consist of
    // letters, digits or underscores.
    const char* name;
    const char* json;
    AppSettings expected;
};

// Starts from the fallbacks and applies the row's differences, so a row names only the members its
// document really changes.
AppSettings with(std::function<void(AppSettings&)> change)
{
    AppSettings s = fallbacks();
    change(s);
    return s;
}

class AppSettingsDecoding : public ::testing::TestWithParam<SettingsCase> {};

} // namespace

TEST_P(AppSettingsDecoding, ReadsEachKeyOnItsOwn)
{
    EXPECT_EQ(AppSettings::decode(QByteArray(GetParam().json)), GetParam().expected) << GetParam().json;
}

// A bad value costs its own key only: with "haptics": null the kill switch is still read. Raw
// values are case-sensitive, so "SMART" is not smart. For the default server, fastest: true wins
// over a node given beside it, and a node needs a numeric id: 7 selects it, "7" falls back to the
// fastest server.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppSettingsDecoding,
    ::testing::Values(
        SettingsCase{"empty", "{}", fallbacks()}, SettingsCase{"hapticsString", R"({"haptics": "no"})", fallbacks()},
        SettingsCase{"hapticsFalse", R"({"haptics": false})", with([](AppSettings& s) { s.haptics = false; })},
        SettingsCase{"hapticsNull", R"({"haptics": null, "killSwitch": true})", with([](AppSettings& s) { s.killSwitch = true; })},
        SettingsCase{"unknownPreset", R"({"dnsPreset": "strict"})", fallbacks()},
        SettingsCase{"numberPreset", R"({"dnsPreset": 3, "chartBars": "time"})",
                     with([](AppSettings& s) { s.chartBars = ChartBars::time; })},
        SettingsCase{"capitalRouting", R"({"routingMode": "SMART"})", fallbacks()},
        SettingsCase{"smartRouting", R"({"routingMode": "smart", "autoConnect": "onUntrustedWifi"})", with([](AppSettings& s) {
                         s.routingMode = RoutingMode::smart;
                         s.autoConnect = AutoConnectMode::onUntrustedWifi;
                     })},
        SettingsCase{"fastestFalse", R"({"defaultServer": {"fastest": false}})", fallbacks()},
        SettingsCase{"fastestWins", R"({"defaultServer": {"node": {"id": 7}, "fastest": true}})", fallbacks()},
        SettingsCase{"idAsString", R"({"defaultServer": {"node": {"id": "7"}}, "haptics": false})",
                     with([](AppSettings& s) { s.haptics = false; })},
        SettingsCase{"node", R"({"defaultServer": {"node": {"id": 7}}})",
                     with([](AppSettings& s) { s.defaultServer = DefaultServerSelection::node(7); })},
        SettingsCase{"nodeNotObject", R"({"defaultServer": {"node": 7}})", fallbacks()},
        SettingsCase{"serverNotObject", R"({"defaultServer": "fastest", "savedServerResetDone": true})",
                     with([](AppSettings& s) { s.savedServerResetDone = true; })},
        SettingsCase{"extraKey", R"({"future": [1, 2], "developerMode": true, "onboardingIntroSeen": true})",
                     with([](AppSettings& s) {
                         s.developerMode = true;
                         s.onboardingIntroSeen = true;
                     })}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys and raw values are matched exactly as text, however the document spells or stores them.
INSTANTIATE_TEST_SUITE_P(
    Spelling, AppSettingsDecoding,
    ::testing::Values(SettingsCase{"escapedKeyAndValue", R"({"routing\u004dode": "sm\u0061rt", "haptics": false})",
                                   with([](AppSettings& s) {
                                       s.routingMode = RoutingMode::smart;
                                       s.haptics = false;
                                   })},
                      SettingsCase{"nonAsciiValue", R"({"routingMode": "smärt", "chartBars": "time"})",
                                   with([](AppSettings& s) { s.chartBars = ChartBars::time; })},
                      SettingsCase{"prefixOfARawValue", R"({"autoConnect": "on", "dnsPreset": "family"})",
                                   with([](AppSettings& s) { s.dnsPreset = DNSPreset::family; })},
                      SettingsCase{"nonAsciiKeyNearby", R"({"hapticsé": false, "haptic": false, "killSwitch": true})",
                                   with([](AppSettings& s) { s.killSwitch = true; })}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppSettings, ATopLevelThatIsNoObjectFailsAsAWhole)
{
    // Valid JSON of the wrong shape fails just like text that is no JSON; there are no partial
    // settings to fall back to.
    EXPECT_THROW(AppSettings::decode(QByteArray("[]")), DecodingError);
    EXPECT_THROW(AppSettings::decode(QByteArray("nonsense")), DecodingError);
}

TEST(AppSettings, FreshSettingsRoundTripAndEveryWriteHoldsAllTenKeysInOrder)
{
    const AppSettings fresh;
    // Differs from the decoding fallback, which is why the flag has to be written out: a reread
    // without its key would come back false.
    EXPECT_TRUE(fresh.savedServerResetDone);
    const QByteArray written = fresh.encode();
    // Compared as bytes because the order matters. A QJsonObject would sort the keys and put
    // chartBars second, while here it comes last.
    EXPECT_EQ(written, QByteArray(R"({"autoConnect":"off","defaultServer":{"fastest":true},"killSwitch":false,)"
                                  R"("dnsPreset":"default","developerMode":false,"haptics":true,)"
                                  R"("onboardingIntroSeen":false,"routingMode":"default","savedServerResetDone":true,)"
                                  R"("chartBars":"traffic"})"));
    EXPECT_EQ(AppSettings::decode(written), fresh);

    // Uses non-default values for several members, so the round trip cannot succeed merely by
    // falling back to defaults.
    AppSettings changed;
    changed.autoConnect = AutoConnectMode::onLaunch;
    changed.defaultServer = DefaultServerSelection::node(12);
    changed.dnsPreset = DNSPreset::family;
    changed.routingMode = RoutingMode::manual;
    changed.chartBars = ChartBars::time;
    const QByteArray json = changed.encode();
    // A chosen node is written as a nested object with a numeric id, the same shape the decoding
    // table accepts.
    EXPECT_TRUE(json.contains(R"("defaultServer":{"node":{"id":12}})"));
    // Counts the keys after parsing, so a changed object is shown to write the full set and not
    // just the differences.
    EXPECT_EQ(QJsonDocument::fromJson(json).object().size(), 10);
    EXPECT_EQ(AppSettings::decode(json), changed);
}

TEST(AppSettings, EnumerationsListTheirCasesAndRawValues)
{
    // The order of the cases is compared too, not just their presence.
    EXPECT_EQ(allCases<AutoConnectMode>(),
              (std::array{AutoConnectMode::off, AutoConnectMode::onLaunch, AutoConnectMode::onUntrustedWifi}));
    EXPECT_EQ(allCases<DNSPreset>().size(), 4u);
    // The trailing underscore exists only in C++, where default is a keyword; the stored text has
    // none.
    EXPECT_EQ(rawValue(DNSPreset::default_), QStringLiteral("default"));
    EXPECT_EQ(fromRawValue<DNSPreset>(u"adblock"), DNSPreset::adblock);
    // Raw values match with exact case, so "Time" yields nothing although "time" is a case.
    EXPECT_EQ(fromRawValue<ChartBars>(u"Time"), std::nullopt);
    EXPECT_EQ(DefaultServerSelection::node(3), DefaultServerSelection::node(3));
    EXPECT_NE(DefaultServerSelection::node(3), DefaultServerSelection::fastest());
}

// GoogleTest builds a new fixture for each test, so every test starts with its own empty folder,
// which QTemporaryDir removes again at the end.
class LegacySettingsMove : public ::testing::Test {
protected:
    // ASSERT_TRUE returns without a value on failure, so this helper has to stay void.
    void write(const QString& path, const QByteArray& bytes) { ASSERT_TRUE(test::writeFile(path, bytes)); }
    QByteArray read(const QString& path) { return test::readFile(path); }

    // Must be declared before the two paths: members are initialized in declaration order, and
    // both initializers call support.path().
    QTemporaryDir support;
    QString legacy = AppSettings::legacyFileURL(support.path());
    QString current = AppSettings::fileURL(support.path());
};

TEST_F(LegacySettingsMove, PlacesTheFileInTheBundleFolder)
{
    EXPECT_EQ(current, support.filePath(AppSettings::bundleIdentifier() + QStringLiteral("/app-settings.json")));
    EXPECT_EQ(legacy, support.filePath(QStringLiteral("app-settings.json")));
}

TEST_F(LegacySettingsMove, MovesALegacyFileWhenNothingIsAtTheNewPlace)
{
    write(legacy, R"({"killSwitch": true})");
    // True reports that a file was actually moved; the checks below confirm that the old one is
    // gone and its content arrived.
    EXPECT_TRUE(AppSettings::migrateLegacyFile(legacy, current));
    EXPECT_FALSE(QFile::exists(legacy));
    EXPECT_TRUE(AppSettings::decode(read(current)).killSwitch);
}

TEST_F(LegacySettingsMove, LeavesBothFilesWhenTheNewOneExists)
{
    // The two files differ in content, so overwriting either one with the other would show up
    // below.
    write(legacy, R"({"killSwitch": true})");
    write(current, R"({"haptics": false})");
    EXPECT_FALSE(AppSettings::migrateLegacyFile(legacy, current));
    EXPECT_EQ(read(legacy), QByteArray(R"({"killSwitch": true})"));
    EXPECT_EQ(read(current), QByteArray(R"({"haptics": false})"));
}

TEST_F(LegacySettingsMove, WithNoFileAnywhereOnlyCreatesTheFolder)
{
    // False means nothing was moved, but the call still creates the folder for the new file
    // without creating the file itself.
    EXPECT_FALSE(AppSettings::migrateLegacyFile(legacy, current));
    EXPECT_TRUE(QFileInfo(QFileInfo(current).absolutePath()).isDir());
    EXPECT_FALSE(QFile::exists(current));
}

TEST_F(LegacySettingsMove, LeavesAnotherProgramsFileInTheSharedFolderAlone)
{
    // The legacy place is the user's shared data folder: a file there that is not these
    // settings belongs to someone else.
    write(legacy, R"({"theme": "dark"})");
    // Valid JSON alone is not enough to be taken over: this object holds no key the settings know,
    // so it stays where it is.
    EXPECT_FALSE(AppSettings::migrateLegacyFile(legacy, current));
    EXPECT_TRUE(QFile::exists(legacy));
    // Replaces the previous content, so the second attempt meets a file that cannot be parsed at
    // all.
    write(legacy, "not json");
    EXPECT_FALSE(AppSettings::migrateLegacyFile(legacy, current));
    EXPECT_TRUE(QFile::exists(legacy));
}
