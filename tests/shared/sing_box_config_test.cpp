/*
 * Checks two rewrites of a sing-box configuration held as JSON bytes. One forces the gvisor stack
 * on tun inbounds; the other strips managed direct rules, their rule sets and the managed cache
 * file, and returns the paths of the rule sets it took out. Both throw on input that is not a JSON
 * object. When there is nothing to change, the first returns the same bytes and the second an
 * empty optional. Changed results are compared as parsed objects, because writing JSON again does
 * not keep spacing or key order.
 */
#include "shared/sing_box_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace halvo;

namespace {

QJsonObject object(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

QByteArray json(const char* text)
{
    return QByteArray(text);
}

constexpr auto cachePath = "/shared/cache.db";

// When nothing was stripped, this marks the test as failed but goes on with an empty result, so
// the checks that follow report mismatches instead of reading an empty optional.
SingBoxConfigStrip::Stripped strip(const QByteArray& bytes)
{
    const auto result = SingBoxConfigStrip::apply(SingBoxConfig{bytes}, QString::fromLatin1(cachePath));
    EXPECT_TRUE(result.has_value());
    return result.value_or(SingBoxConfigStrip::Stripped{});
}

} // namespace

TEST(SingBoxGVisorStack, LeavesBytesAloneWhenNothingChanges)
{
    // Parsing and writing again would lose the odd spacing in the first text, so equal bytes show
    // that an unchanged configuration is not serialised anew. In the fourth text one entry that is
    // not an object leaves the whole array alone, even the tun inbound beside it.
    for (const char* text : {
             R"({"inbounds": [{"type": "mixed"}],   "x": 1})",
             R"({"inbounds": [{"type": "tun", "stack": "gvisor"}]})",
             R"({"inbounds": [{"stack": "system"}, {"type": 5, "stack": "system"}]})",
             R"({"inbounds": [{"type": "tun"}, "not an object"]})",
             R"({"inbounds": {"type": "tun"}})",
             R"({})",
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(SingBoxGVisorStack::forceGVisor(json(text)), json(text));
    }
}

TEST(SingBoxGVisorStack, SetsTheStackOnEveryTunInboundAndKeepsTheRest)
{
    const QByteArray in = json(R"({"log": {"level": "warn"}, "inbounds": [{"type": "tun", "stack": "system", "mtu": 9000},
        {"type": "tun"}, {"type": "tun", "stack": 3}, {"type": "mixed", "stack": "system"}]})");
    const QJsonObject out = object(SingBoxGVisorStack::forceGVisor(in));
    QJsonObject expected = object(in);
    QJsonArray inbounds = expected.value(QStringLiteral("inbounds")).toArray();
    // The first three inbounds are tun: one with "system", one without a stack and one with the
    // number 3. All three must end as gvisor, while the mixed inbound at index 3 keeps "system".
    for (int i = 0; i < 3; ++i) {
        QJsonObject inbound = inbounds[i].toObject();
        inbound.insert(QStringLiteral("stack"), QStringLiteral("gvisor"));
        inbounds[i] = inbound;
    }
    expected.insert(QStringLiteral("inbounds"), inbounds);
    EXPECT_EQ(out, expected);

    const SingBoxConfig config{in};
    EXPECT_EQ(SingBoxGVisorStack::apply(config, false), config);
    EXPECT_NE(SingBoxGVisorStack::apply(config, true), config);
}

TEST(SingBoxRewrites, RefuseWhatIsNotAJsonObject)
{
    // An array and a string are valid JSON but are refused too, since the rewrites need an object
    // at the top. The last text lacks its closing brace.
    for (const char* text : {"[1, 2]", "\"tun\"", "not json", "", "{\"a\": 1"}) {
        SCOPED_TRACE(text);
        // EXPECT_THROW checks the type but not the kind, so the failure is caught by hand, and
        // ADD_FAILURE covers a call that returns.
        try {
            SingBoxGVisorStack::forceGVisor(json(text));
            ADD_FAILURE() << "no failure";
        } catch (const SingBoxGVisorStack::Failure& failure) {
            EXPECT_EQ(failure.kind(), SingBoxRewriteFailure::Case::malformedConfig);
        }
        EXPECT_THROW(SingBoxConfigStrip::apply(SingBoxConfig{json(text)}, QString()), SingBoxConfigStrip::Failure);
    }
    // The non-JSON case of apply(when:) never parses.
    EXPECT_NO_THROW(SingBoxGVisorStack::apply(SingBoxConfig{json("[]")}, false));
}

TEST(SingBoxConfigStrip, NothingToStripGivesNoValue)
{
    // After the plain first text come near misses: a rule set that no rule uses, a disabled cache,
    // a cache at another path, and a cache entry with an extra key. An entry has to match exactly
    // to be stripped.
    for (const char* text : {
             R"({"outbounds": []})",
             R"({"route": {"rule_set": [{"type": "local", "tag": "a", "format": "binary", "path": "/a"}]}})",
             R"({"experimental": {"cache_file": {"enabled": false, "path": "/shared/cache.db"}}})",
             R"({"experimental": {"cache_file": {"enabled": true, "path": "/other/cache.db"}}})",
             R"({"experimental": {"cache_file": {"enabled": true, "path": "/shared/cache.db", "x": 1}}})",
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(SingBoxConfigStrip::apply(SingBoxConfig{json(text)}, QString::fromLatin1(cachePath)), std::nullopt);
    }
}

TEST(SingBoxConfigStrip, RemovesManagedDirectRulesAndTheirRuleSets)
{
    // The first rule alone goes: a plain route to direct whose sets are both local, binary and
    // free of extra keys. The other seven each miss on one point: a remote set, an invert key,
    // reject, the proxy outbound, an empty list, a source-format set, and a set with an extra key.
    const auto stripped = strip(json(R"({"route": {
        "rule_set": [
            {"type": "local", "tag": "b", "format": "binary", "path": "/b"},
            {"type": "local", "tag": "a", "format": "binary", "path": "/a"},
            {"type": "local", "tag": "c", "format": "binary", "path": "/c"},
            {"type": "local", "tag": "d", "format": "binary", "path": "/d"},
            {"type": "remote", "tag": "r", "format": "binary", "path": "/r"},
            {"type": "local", "tag": "s", "format": "source", "path": "/s"},
            {"type": "local", "tag": "e", "format": "binary", "path": "/e", "x": 1}],
        "rules": [
            {"rule_set": ["a", "b"], "action": "route", "outbound": "direct"},
            {"rule_set": ["c", "r"], "action": "route", "outbound": "direct"},
            {"rule_set": ["c"], "action": "route", "outbound": "direct", "invert": true},
            {"rule_set": ["c"], "action": "reject", "outbound": "direct"},
            {"rule_set": ["c"], "action": "route", "outbound": "proxy"},
            {"rule_set": [], "action": "route", "outbound": "direct"},
            {"rule_set": ["s"], "action": "route", "outbound": "direct"},
            {"rule_set": ["e"], "action": "route", "outbound": "direct"}],
        "final": "proxy"}})"));
    // Paths follow the order of the rule_set array, b before a, and not the order in which the
    // rule names them.
    EXPECT_EQ(stripped.ruleSetPaths, (QStringList{QStringLiteral("/b"), QStringLiteral("/a")}));
    const QJsonObject route = object(stripped.config.raw).value(QStringLiteral("route")).toObject();
    EXPECT_EQ(route.value(QStringLiteral("rules")).toArray().size(), 7);
    QStringList tags;
    for (const auto& entry : route.value(QStringLiteral("rule_set")).toArray())
        tags << entry.toObject().value(QStringLiteral("tag")).toString();
    // A set goes only along with a removed rule. Kept rules still name c, and no rule names d, so
    // both stay although their entries have the strippable form.
    EXPECT_EQ(tags, (QStringList{QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("r"), QStringLiteral("s"),
                                 QStringLiteral("e")}));
    EXPECT_EQ(route.value(QStringLiteral("final")).toString(), QStringLiteral("proxy"));
}

TEST(SingBoxConfigStrip, EmptiedRouteAndExperimentalGoWhole)
{
    const auto stripped = strip(json(R"({"route": {
            "rule_set": [{"type": "local", "tag": "a", "format": "binary", "path": "/a"}],
            "rules": [{"rule_set": ["a"], "action": "route", "outbound": "direct"}]},
        "experimental": {"cache_file": {"enabled": true, "path": "/shared/cache.db"}},
        "outbounds": [{"tag": "direct"}]})"));
    // Stripping empties both route and experimental, and the emptied objects are dropped rather
    // than left behind as {}.
    EXPECT_EQ(object(stripped.config.raw), object(R"({"outbounds": [{"tag": "direct"}]})"));

    const auto cacheOnly = strip(
        json(R"({"experimental": {"cache_file": {"enabled": true, "path": "/shared/cache.db"}, "clash_api": {}}})"));
    // No rule set was stripped, yet there is a result, because removing the cache file alone
    // counts as a change. The clash_api key keeps experimental alive even though its own value is
    // empty.
    EXPECT_TRUE(cacheOnly.ruleSetPaths.isEmpty());
    EXPECT_EQ(object(cacheOnly.config.raw), object(R"({"experimental": {"clash_api": {}}})"));
}
