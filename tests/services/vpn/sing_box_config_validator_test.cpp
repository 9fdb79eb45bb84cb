/*
 * Runs SingBoxConfigValidator over a table of JSON configurations and checks the kind of error
 * thrown and, where there is one, its payload. with() builds an accepted configuration and splices
 * in one change, so a row shows what that change alone brings about; rows that need another
 * inbound or route spell out the whole text. The single parameterised test treats an empty
 * expectation as acceptance.
 */
#include "services/vpn/sing_box_config_validator.h"

#include "test_names.h"

#include <gtest/gtest.h>

#include <optional>

namespace halvo {
namespace {

using Case = SingBoxConfigValidationErrorCase;
// Nothing here creates this folder; the rows use it as a path to compare with.
const QString container = QStringLiteral("/home/u/.local/share/group.halvo");

struct Row {
    const char* name;
    QByteArray json;
    std::optional<SingBoxConfigValidationError> expected;
    // The qualified name is needed because the member hides the constant; a bare container would
    // initialise the member from itself. A row passes nullopt to stand for a missing container.
    std::optional<QString> container = halvo::container;
};

// The smallest accepted configuration with extra members spliced in at the top.
QByteArray with(const char* extra, const char* outbounds = R"([{"type":"vless","tag":"proxy"}])")
{
    // The comma goes in only when there is something to add, since JSON allows no trailing comma.
    // The route names the tag proxy in any case, so a row that replaces the outbounds must keep an
    // outbound with that tag to get past the check of final.
    return QByteArray(R"({"inbounds":[{"type":"tun"}],"outbounds":)") + outbounds + R"(,"route":{"final":"proxy"})"
         + (extra[0] ? QByteArray(",") + extra : QByteArray()) + "}";
}

// The payload may be left out for kinds that carry none; the test does not compare it then.
SingBoxConfigValidationError err(Case c, const char* payload = "")
{
    return {c, QString::fromUtf8(payload)};
}

class ValidatorTest : public ::testing::TestWithParam<Row> {};

TEST_P(ValidatorTest, Judges)
{
    const Row& row = GetParam();
    std::optional<SingBoxConfigValidationError> got;
    // Only the validator's own error is caught, so an exception of another type fails the test and
    // is not taken for a verdict.
    try {
        SingBoxConfigValidator::validate(row.json, row.container);
    } catch (const SingBoxConfigValidationError& e) {
        got = e;
    }
    if (row.expected) {
        // Must be an ASSERT, as the lines below dereference got.
        ASSERT_TRUE(got) << row.name;
        EXPECT_EQ(got->kind(), row.expected->kind()) << row.name << ": " << got->description().toStdString();
        // Asked of the expected error, whose kind has just been compared with the one thrown.
        if (row.expected->hasPayload()) {
            EXPECT_EQ(got->payload(), row.expected->payload()) << row.name;
        }
    } else {
        EXPECT_FALSE(got) << row.name << ": " << got->description().toStdString();
    }
}

// A key that differs from a known one only in case is refused even when the exact key is absent,
// as with FINAL alone, but Rules in the route passes. Entries that are no object or have no type
// are reported as <missing>. The final must be text and name an outbound, not an endpoint, and
// that outbound may not be direct. A cache path must lie below the container: the folder itself, a
// relative path and one leaving through .. fail. The last row has two faults, and the root key is
// reported before the missing tun.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidatorTest,
    ::testing::Values(
        Row{"smallest", with(""), std::nullopt}, Row{"not json", "{", err(Case::malformedConfig)},
        Row{"array", "[]", err(Case::malformedConfig)},
        Row{"root twin", with(R"("Route":{})"), err(Case::caseFoldedKeyTwin, "Route")},
        Row{"DNS", with(R"("DNS":{})"), err(Case::disallowedRootKey, "DNS")},
        Row{"ntp", with(R"("ntp":{})"), err(Case::disallowedRootKey, "ntp")},
        Row{"outbound twin", with("", R"([{"type":"vless","tag":"proxy","TAG":"x"}])"),
            err(Case::caseFoldedKeyTwin, "outbounds[].TAG")},
        Row{"route twin", R"({"inbounds":[{"type":"tun"}],"outbounds":[],"route":{"FINAL":"p"}})",
            err(Case::caseFoldedKeyTwin, "route.FINAL")},
        Row{"route Rules passes twins",
            R"({"inbounds":[{"type":"tun"}],"outbounds":[{"type":"vless","tag":"p"}],"route":{"final":"p","Rules":[]}})",
            std::nullopt},
        Row{"wireguard outbound", with("", R"([{"type":"vless","tag":"proxy"},{"type":"wireguard"}])"),
            err(Case::disallowedOutboundType, "wireguard")},
        Row{"empty outbound", with("", R"([{"type":"vless","tag":"proxy"},{}])"), err(Case::disallowedOutboundType, "<missing>")},
        Row{"wireguard endpoint", with(R"("endpoints":[{"type":"wireguard"}])"), err(Case::disallowedEndpointType, "wireguard")},
        Row{"direct endpoint", with(R"("endpoints":[{"type":"direct"}])"), std::nullopt},
        Row{"endpoints object", with(R"("endpoints":{"type":"wireguard"})"), err(Case::disallowedEndpointType, "<missing>")},
        Row{"endpoints with a string", with(R"("endpoints":[{"type":"direct"},"x"])"),
            err(Case::disallowedEndpointType, "<missing>")},
        Row{"endpoints null", with(R"("endpoints":null)"), std::nullopt},
        Row{"inbound without type", R"({"inbounds":[{}],"outbounds":[],"route":{}})",
            err(Case::disallowedInboundType, "<missing>")},
        Row{"mixed inbound", R"({"inbounds":[{"type":"mixed"}],"outbounds":[],"route":{}})",
            err(Case::disallowedInboundType, "mixed")},
        Row{"no inbounds", R"({"outbounds":[{"type":"vless","tag":"p"}],"route":{"final":"p"}})", err(Case::missingTunInbound)},
        Row{"outbounds object", R"({"inbounds":[{"type":"tun"}],"outbounds":{"type":"vless","tag":"p"},"route":{"final":"p"}})",
            err(Case::missingOrInvalidFinal)},
        Row{"final names direct", with("", R"([{"type":"direct","tag":"proxy"}])"), err(Case::finalNotProxy)},
        Row{"final names an endpoint",
            R"({"inbounds":[{"type":"tun"}],"outbounds":[],"endpoints":[{"type":"vless","tag":"p"}],"route":{"final":"p"}})",
            err(Case::missingOrInvalidFinal)},
        Row{"numeric final", R"({"inbounds":[{"type":"tun"}],"outbounds":[{"type":"vless","tag":"1"}],"route":{"final":1}})",
            err(Case::missingOrInvalidFinal)},
        Row{"clash api", with(R"("experimental":{"clash_api":{}})"), err(Case::disallowedExperimentalKey, "clash_api")},
        Row{"fakeip", with(R"("experimental":{"cache_file":{"store_fakeip":true}})"),
            err(Case::disallowedCacheFileKey, "store_fakeip")},
        Row{"relative cache", with(R"("experimental":{"cache_file":{"path":"cache.db"}})"), err(Case::cacheFileOutsideAppGroup)},
        Row{"the container itself", with(R"("experimental":{"cache_file":{"path":"/home/u/.local/share/group.halvo/"}})"),
            err(Case::cacheFileOutsideAppGroup)},
        Row{"leaves through ..", with(R"("experimental":{"cache_file":{"path":"/home/u/.local/share/group.halvo/../x.db"}})"),
            err(Case::cacheFileOutsideAppGroup)},
        Row{"no path", with(R"("experimental":{"cache_file":{"enabled":true}})"), err(Case::cacheFileOutsideAppGroup)},
        Row{"no container", with(R"("experimental":{"cache_file":{"path":"/home/u/.local/share/group.halvo/cache.db"}})"),
            err(Case::cacheFileOutsideAppGroup), std::nullopt},
        Row{"cache inside",
            with(R"("experimental":{"cache_file":{"enabled":true,"path":"/home/u/.local/share/group.halvo/cache.db"}})"),
            std::nullopt},
        Row{"log output", with(R"("log":{"output":"x"})"), err(Case::disallowedLogKey, "output")},
        Row{"log debug", with(R"("log":{"level":"debug"})"), err(Case::disallowedLogLevel, "debug")},
        Row{"log trace", with(R"("log":{"level":"trace"})"), err(Case::disallowedLogLevel, "trace")},
        Row{"numeric level", with(R"("log":{"level":3,"timestamp":true})"), std::nullopt},
        Row{"root key before tun", R"({"ntp":{},"outbounds":[]})", err(Case::disallowedRootKey, "ntp")}),
    [](const auto& info) { return test::rowName(info); });

} // namespace
} // namespace halvo
