/*
 * Tests Shared values kept in a JSON file, in memory under a key, and in UserDefaults. Holders of
 * one key see one value, and changes() gives a stream that begins with the current value and goes
 * on with each real change. Stored content that cannot be read leaves the value as it was, or at
 * its initial value.
 */
#include "store/shared_value.h"
#include "support/test_support.h"

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;

namespace {

struct Prefs {
    bool killSwitch = false;
    QString dns = QStringLiteral("default");
    bool operator==(const Prefs&) const = default;
};

// Returns nullopt for bytes that are no JSON object. A key missing from a valid object is no
// failure: killSwitch then reads as false and dns as an empty string, not as the "default" of a
// new Prefs.
std::optional<Prefs> decode(const QByteArray& bytes)
{
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return Prefs{doc.object().value(u"killSwitch").toBool(), doc.object().value(u"dns").toString()};
}

QByteArray encode(const Prefs& p)
{
    return QJsonDocument(QJsonObject{{"killSwitch", p.killSwitch}, {"dns", p.dns}}).toJson();
}

} // namespace

TEST(SharedValue, AFileValueSurvivesAReloadAndIgnoresATornWrite)
{
    QTemporaryDir dir;
    // The nested directory does not exist yet, so the first write has to create it.
    const QString path = dir.filePath(QStringLiteral("nested/prefs.json"));
    {
        auto prefs = Shared<Prefs>::jsonFile(path, {}, decode, encode);
        EXPECT_EQ(prefs.get(), Prefs{});
        // The holder ends with this scope, which leaves the next jsonFile call to load what was
        // written.
        prefs.update([](Prefs& p) { p.killSwitch = true; });
    }
    auto again = Shared<Prefs>::jsonFile(path, {}, decode, encode);
    EXPECT_TRUE(again.get().killSwitch);

    // A crash mid-write by another writer leaves half a document behind.
    QFile torn(path);
    ASSERT_TRUE(torn.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The indented JSON begins with a brace, a newline, four spaces and the key "dns", since
    // QJsonObject sorts its keys. Ten bytes stop before that key's closing quote, so decode fails
    // and the reload keeps the old value.
    torn.write(encode(Prefs{false, QStringLiteral("cloudflare")}).left(10));
    torn.close();
    again.reload();
    EXPECT_EQ(again.get(), (Prefs{true, QStringLiteral("default")}));
}

TEST(SharedValue, HoldersOfOneKeyShareTheValueAndHearChanges)
{
    auto a = Shared<int>::inMemory(QStringLiteral("chart-bars"), 7);
    // The key already has a value, so this initial 0 is ignored.
    auto b = Shared<int>::inMemory(QStringLiteral("chart-bars"), 0);
    EXPECT_EQ(b.get(), 7);

    auto stream = b.changes();
    a.set(8);
    a.set(8); // no change, no event
    a.set(9);
    std::vector<int> seen;
    // Three reads take the 7 from the time of subscribing, then 8 and 9. An event for the repeated
    // 8 would show up as the third value.
    for (int i = 0; i < 3; ++i)
        seen.push_back(*QCoro::waitFor(stream.next()));
    EXPECT_EQ(seen, (std::vector<int>{7, 8, 9}));
}

TEST(SharedValue, UserDefaultsValuesPersistInTheStore)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("defaults.ini"));
    {
        auto defaults = UserDefaults::file(file);
        Shared<QString>::userDefaults(QStringLiteral("settings.lastPane"), QStringLiteral("general"), defaults)
            .set(QStringLiteral("legal"));
    }
    auto reread = UserDefaults::file(file);
    EXPECT_EQ(reread->value(QStringLiteral("settings.lastPane")).toString(), QStringLiteral("legal"));
    // The empty initial value gives way to the one found in the file.
    EXPECT_EQ(Shared<QString>::userDefaults(QStringLiteral("settings.lastPane"), {}, reread).get(), QStringLiteral("legal"));

    auto memory = UserDefaults::inMemory();
    EXPECT_EQ(Shared<double>::userDefaults(QStringLiteral("authCooldownEnd"), 0.0, memory).get(), 0.0);
}

TEST(SharedValue, AStreamOutlivesTheHoldersItCameFrom)
{
    // The holder is a temporary and is gone after this line. The stream keeps the value alive, so
    // the next holder of the key joins it and its set(5) is heard.
    auto stream = Shared<int>::inMemory(QStringLiteral("orphan"), 1).changes();
    Shared<int>::inMemory(QStringLiteral("orphan"), 1).set(5);
    EXPECT_EQ(halvo::test::run(stream.next()), std::optional<int>(1));
    EXPECT_EQ(halvo::test::run(stream.next()), std::optional<int>(5));
}

TEST(SharedValue, AStoredValueOfAnotherKindKeepsTheInitialValue)
{
    auto memory = UserDefaults::inMemory();
    memory->setValue(QStringLiteral("n"), QStringLiteral("abc"));
    memory->setValue(QStringLiteral("b"), QStringLiteral("garbage"));
    // A plain conversion of "abc" to a number would give 0.0, so 5.0 shows that the text was
    // refused.
    EXPECT_EQ(Shared<double>::userDefaults(QStringLiteral("n"), 5.0, memory).get(), 5.0);
    EXPECT_TRUE(Shared<bool>::userDefaults(QStringLiteral("b"), true, memory).get());
}
