/*
 * Checks the values around a fetched tunnel configuration: the validation error with its cleaned
 * payload, the configuration paired with a node, the retry delay of an error and the decoding of a
 * rule set descriptor. The cleaning runs as a parameterised test, one named test for each
 * SanitizeCase, and the description test then shows that the error's text uses the same cleaning.
 * The remaining tests build values directly and compare them.
 */
#include "models/fetched_tunnel_config.h"
#include "models/json_reading.h"
#include "models/tunnel_config_error.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace halvo;
using Validation = SingBoxConfigValidationError;

namespace {

// The name becomes the end of the test's name, so it has to be unique and made of letters, digits
// or underscores, as GoogleTest requires.
struct SanitizeCase {
    const char* name;
    QString payload;
    QString expected;
};

class ValidationPayloadSanitizing : public ::testing::TestWithParam<SanitizeCase> {};

} // namespace

TEST_P(ValidationPayloadSanitizing, KeepsOnlySafeAsciiAndMarksWhatItCut)
{
    // The mark appears when a character was dropped or the text was cut at 32. It does not count
    // towards the 32: 33 letters give 32 plus "[trimmed]", 41 characters in all.
    EXPECT_EQ(Validation::sanitize(GetParam().payload), GetParam().expected);
}

// In combiningMark the e goes together with the accent that follows it; dropping the accent alone
// would leave "cafe". Empty input gets no mark, since nothing was removed, while three spaces
// leave nothing but the mark.
INSTANTIATE_TEST_SUITE_P(Cases, ValidationPayloadSanitizing,
                         ::testing::Values(SanitizeCase{"plain", "vless", "vless"},
                                           SanitizeCase{"allowedPunctuation", "a_b-c.d[0]<x>", "a_b-c.d[0]<x>"},
                                           SanitizeCase{"exactly32", QString(32, u'a'), QString(32, u'a')},
                                           SanitizeCase{"thirtyThree", QString(33, u'a'), QString(32, u'a') + "[trimmed]"},
                                           SanitizeCase{"space", "two words", "twowords[trimmed]"},
                                           SanitizeCase{"nonAscii", QString::fromUtf8("caf\u00e9"), "caf[trimmed]"},
                                           SanitizeCase{"combiningMark", QString::fromUtf8("cafe\u0301"), "caf[trimmed]"},
                                           SanitizeCase{"lineBreak", "a\r\nb\"c\"%/:", "abc[trimmed]"},
                                           SanitizeCase{"empty", "", ""}, SanitizeCase{"allDropped", "   ", "[trimmed]"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SingBoxConfigValidationError, DescribesTheCaseAndTheSanitisedPayload)
{
    EXPECT_EQ(Validation(Validation::Case::disallowedOutboundType, "vless").description(),
              QStringLiteral("disallowedOutboundType(vless)"));
    // An empty payload keeps its parentheses, and an error made without a payload has none, so the
    // two stay distinguishable.
    EXPECT_EQ(Validation(Validation::Case::disallowedRootKey, "").description(), QStringLiteral("disallowedRootKey()"));
    EXPECT_EQ(Validation(Validation::Case::caseFoldedKeyTwin, "a b").description(),
              QStringLiteral("caseFoldedKeyTwin(ab[trimmed])"));
    EXPECT_EQ(Validation(Validation::Case::finalNotProxy).description(), QStringLiteral("finalNotProxy"));
    EXPECT_STREQ(Validation(Validation::Case::missingTunInbound).what(), "missingTunInbound");

    // Equality needs the same case and the same payload; each unequal pair below differs in one of
    // them.
    EXPECT_EQ(Validation(Validation::Case::disallowedLogKey, "x"), Validation(Validation::Case::disallowedLogKey, "x"));
    EXPECT_FALSE(Validation(Validation::Case::disallowedLogKey, "x") == Validation(Validation::Case::disallowedLogKey, "y"));
    EXPECT_FALSE(Validation(Validation::Case::disallowedLogKey, "x") == Validation(Validation::Case::disallowedLogLevel, "x"));
}

TEST(FetchedTunnelConfig, ComparesConfigurationBytesAndNode)
{
    // Each unequal value changes one part: the configuration's number from 1 to 2, then the node
    // from 7 to 8.
    const FetchedTunnelConfig a{SingBoxConfig{QByteArray(R"({"a":1})")}, 7};
    EXPECT_EQ(a, (FetchedTunnelConfig{SingBoxConfig{QByteArray(R"({"a":1})")}, 7}));
    EXPECT_NE(a, (FetchedTunnelConfig{SingBoxConfig{QByteArray(R"({"a":2})")}, 7}));
    EXPECT_NE(a, (FetchedTunnelConfig{SingBoxConfig{QByteArray(R"({"a":1})")}, 8}));

    // A missing delay stays missing and does not turn into 0.
    EXPECT_EQ(TunnelConfigError::rateLimited(std::nullopt).retryAfter(), std::nullopt);
    EXPECT_EQ(TunnelConfigError::rateLimited(30.0).retryAfter(), 30.0);
    EXPECT_EQ(SingBoxConfigMergeError::directTagConflict(), SingBoxConfigMergeError::directTagConflict());
}

TEST(DomesticRuleSetDescriptor, NeedsEveryKeyWithItsType)
{
    // Malformed text would become an empty object here and throw for lack of keys, so the bodies
    // below have to be valid JSON for their failure to prove anything.
    const auto object = [](const char* json) { return QJsonValue(QJsonDocument::fromJson(json).object()); };
    EXPECT_EQ(DomesticRuleSetDescriptor::decode(
                  object(R"({"country": "ru", "url": "https://r/x.srs", "sha256": "ab", "version": 3, "tag": "geoip-ru"})")),
              (DomesticRuleSetDescriptor{"ru", "https://r/x.srs", "ab", 3, "geoip-ru"}));
    // Each body spoils one key: version is missing, a string, then fractional, and last sha256 is
    // a number. The 3.5 is refused, not rounded to 3.
    for (const char* json : {R"({"country": "ru", "url": "u", "sha256": "ab", "tag": "t"})",
                             R"({"country": "ru", "url": "u", "sha256": "ab", "version": "3", "tag": "t"})",
                             R"({"country": "ru", "url": "u", "sha256": "ab", "version": 3.5, "tag": "t"})",
                             R"({"country": "ru", "url": "u", "sha256": 1, "version": 3, "tag": "t"})"})
        EXPECT_THROW(DomesticRuleSetDescriptor::decode(object(json)), DecodingError) << json;
}
