/*
 * Checks what SmartRouting::merge adds to a sing-box JSON configuration for a list of local rule
 * set files, and which configurations it refuses. merged() and parse() turn both sides of a
 * comparison into QJsonObject, so key order and whitespace don't count while the order inside
 * arrays does. refusal() runs the same merge and reduces a thrown error to its kind.
 */
#include "services/vpn/smart_routing.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace halvo {
namespace {

const LocalRuleSetFile ru{QStringLiteral("halvo-allow-ru"), QStringLiteral("/c/rulesets/halvo-allow-ru.srs")};

QJsonObject merged(const char* json, std::vector<LocalRuleSetFile> files = {ru})
{
    return QJsonDocument::fromJson(SmartRouting::merge(QByteArray(json), files, QStringLiteral("/c/cache.db"))).object();
}

QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

TEST(SmartRoutingTest, NoFilesLeavesTheBytesAlone)
{
    // The input is not JSON, yet it comes back unchanged: without files the text isn't judged.
    // With a file, text like this is refused as malformedConfig.
    EXPECT_EQ(SmartRouting::merge("not json", {}, QString()), QByteArray("not json"));
}

TEST(SmartRoutingTest, AddsDirectOutboundRuleSetRuleAndCacheFile)
{
    const auto out = merged(R"({"outbounds":[{"type":"direct","tag":"bypass"}],
        "route":{"rules":[{"outbound":"proxy"}]},
        "experimental":{"cache_file":{"enabled":false,"path":"/tmp/x","cache_id":"a"}}})");
    // The direct outbound tagged "bypass" isn't enough, because the added rule names the tag
    // "direct", so a second one is appended. The new rule goes behind the proxy rule. In
    // cache_file, enabled and path are overwritten while cache_id stays.
    EXPECT_EQ(out, parse(R"({"outbounds":[{"type":"direct","tag":"bypass"},{"type":"direct","tag":"direct"}],
        "route":{"rule_set":[{"type":"local","tag":"halvo-allow-ru","format":"binary","path":"/c/rulesets/halvo-allow-ru.srs"}],
                 "rules":[{"outbound":"proxy"},{"rule_set":["halvo-allow-ru"],"action":"route","outbound":"direct"}]},
        "experimental":{"cache_file":{"enabled":true,"path":"/c/cache.db","cache_id":"a"}}})"));

    // Merging again changes nothing.
    const QByteArray once = QJsonDocument(out).toJson(QJsonDocument::Compact);
    EXPECT_EQ(QJsonDocument::fromJson(SmartRouting::merge(once, {ru}, QStringLiteral("/c/cache.db"))).object(), out);
}

TEST(SmartRoutingTest, KeepsWhatIsAlreadyThere)
{
    const auto out = merged(R"({"route":{"rule_set":[{"type":"local","tag":"halvo-allow-ru","path":"/elsewhere"}],
        "rules":[{"rule_set":["b","halvo-allow-ru"],"action":"route","outbound":"direct"}]}})",
                            {ru, LocalRuleSetFile{QStringLiteral("b"), QStringLiteral("/b")}});
    const QJsonArray sets = out[QStringLiteral("route")][QStringLiteral("rule_set")].toArray();
    ASSERT_EQ(sets.size(), 2);
    // A set whose tag is present keeps its own path; only "b" is appended.
    EXPECT_EQ(sets[0][QStringLiteral("path")], QStringLiteral("/elsewhere"));
    // The same tags in another order are another rule.
    EXPECT_EQ(out[QStringLiteral("route")][QStringLiteral("rules")].toArray().size(), 2);
    EXPECT_EQ(out[QStringLiteral("outbounds")], QJsonArray({QJsonObject{{"type", "direct"}, {"tag", "direct"}}}));
}

std::optional<SingBoxConfigMergeErrorCase> refusal(const char* json)
{
    try {
        merged(json);
    } catch (const SingBoxConfigMergeError& e) {
        return e.kind();
    }
    // nullopt means the merge went through, which equals none of the expected kinds.
    return std::nullopt;
}

TEST(SmartRoutingTest, Refusals)
{
    EXPECT_EQ(refusal("[1]"), SingBoxConfigMergeErrorCase::malformedConfig);
    EXPECT_EQ(refusal("nope"), SingBoxConfigMergeErrorCase::malformedConfig);
    EXPECT_EQ(refusal(R"({"outbounds":[{"type":"block","tag":"direct"}]})"), SingBoxConfigMergeErrorCase::directTagConflict);
    // A missing type conflicts just as "block" does.
    EXPECT_EQ(refusal(R"({"outbounds":[{"tag":"direct"}]})"), SingBoxConfigMergeErrorCase::directTagConflict);
}

} // namespace
} // namespace halvo
