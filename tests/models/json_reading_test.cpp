#include "models/json_reading.h"

#include <QCborMap>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>

using namespace halvo;

namespace {

// Keys whose order differs between plausible sortings: case, length, Latin-1 against wider text,
// and a character beyond U+FFFF, which sorts before U+E000 in UTF-16 and after it by code point.
QJsonObject mixedKeys()
{
    QJsonObject object;
    int i = 0;
    for (const QString& key :
         {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("aa"), QStringLiteral("a b"), QString(),
          QStringLiteral("10"), QStringLiteral("9"), QStringLiteral("\u00e9"), QStringLiteral("\u00ff"), QStringLiteral("\u0100"),
          QStringLiteral("\uFFFD"), QStringLiteral("\uE000"), QStringLiteral("\U0001F600"), QStringLiteral("z")})
        object.insert(key, ++i);
    return object;
}

} // namespace

// The node list's reader pairs the n-th member of a QJsonObject with the n-th of its QCborMap copy,
// and asks for keys in sorted order. Both rest on how Qt keeps keys; this fails if that changes.
TEST(JsonMembers, QtKeepsAnObjectsKeysInOneOrderInItsJsonAndCborCopies)
{
    const QJsonObject object = mixedKeys();
    const QCborMap copy = QCborMap::fromJsonObject(object);
    ASSERT_EQ(copy.size(), object.size());
    QStringList keys;
    auto cbor = copy.constBegin();
    for (auto json = object.constBegin(); json != object.constEnd(); ++json, ++cbor) {
        EXPECT_EQ(cbor.key().toString(), json.key());
        EXPECT_EQ(cbor.value().toInteger(), json.value().toInteger());
        keys << json.key();
    }
    QStringList sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys, sorted);
}

TEST(JsonMembers, FindsEveryKeyWhateverOrderItIsAskedIn)
{
    const QJsonObject object = mixedKeys();
    Json::Members members(object);
    for (const char* name : {"z", "a", "b", "a", "10", "nope", "B", "aa"}) {
        const Json::Key key{QLatin1StringView(name)};
        const auto found = members.find(key);
        ASSERT_EQ(found.has_value(), object.contains(QLatin1StringView(name))) << name;
        if (found) {
            EXPECT_EQ(found->json().toInteger(), object.value(QLatin1StringView(name)).toInteger()) << name;
            EXPECT_TRUE(found->equals(QCborValue(object.value(QLatin1StringView(name)).toInteger()))) << name;
        }
    }
}

TEST(JsonReading, IntegersAreExactAcrossSixtyFourBits)
{
    for (const char* text : {"9223372036854775807", "-9223372036854775808", "9007199254740993", "-1", "0", "3.0"}) {
        const QJsonValue value = Json::parse(text);
        ASSERT_TRUE(Json::integer(value)) << text;
        EXPECT_EQ(QByteArray::number(*Json::integer(value)), QByteArray(text).replace(".0", "")) << text;
    }
    // Qt's parser reads -9223372036854775809 as the lowest integer; nothing writes it.
    for (const char* text : {"9223372036854775808", "1.5", "1e20", "-1e20", "\"1\""})
        EXPECT_EQ(Json::integer(Json::parse(text)), std::nullopt) << text;
}

TEST(JsonReading, TextThatIsNotJsonDoesNotDecode)
{
    for (const char* text : {R"({"a":1.})", R"({"a":.5})", "{\"a\":\"\x01\"}", R"({"a":"\x"})", "01", "[1,]"})
        EXPECT_THROW(Json::parse(text), DecodingError) << text;
    EXPECT_THROW(Json::parseObject(R"({"a":1.})"), DecodingError);
    EXPECT_EQ(Json::parseObject(R"({"a":1})").value(QLatin1StringView("a")).toInteger(), 1);
}
