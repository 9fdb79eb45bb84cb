/*
 * Checks the mapping between error codes and their wire strings in both directions, and the
 * reading of a code out of a response body. The expected strings are walked in step with
 * ServerErrorCodes::all(), so both must keep the same order and length. The unusable bodies tried
 * here give no code and do not throw.
 */
#include "models/server_error_code.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace halvo;

TEST(ServerErrorCode, EveryCaseRoundTripsThroughItsWireString)
{
    const QStringList expected{"no_nodes_available",
                               "service_unavailable",
                               "node_full",
                               "device_over_limit",
                               "platform_cannot_tunnel",
                               "account_suspended",
                               "reauthentication_failed",
                               "key_change_too_soon",
                               "device_rate_limited",
                               "perimeter_denied",
                               "token_expired",
                               "token_invalid",
                               "token_missing",
                               "session_superseded",
                               "session_terminated",
                               "session_revoked_key_rotated",
                               "account_deleted"};
    // The loop indexes expected by positions in all(), so unequal lengths have to stop the test
    // first. A new code needs its string here at the same position and a higher count below.
    ASSERT_EQ(ServerErrorCodes::all().size(), static_cast<size_t>(expected.size()));
    QSet<ServerErrorCode> seen;
    for (size_t i = 0; i < ServerErrorCodes::all().size(); ++i) {
        const ServerErrorCode code = ServerErrorCodes::all()[i];
        EXPECT_EQ(ServerErrorCodes::rawValue(code), expected[static_cast<qsizetype>(i)]);
        EXPECT_EQ(ServerErrorCodes::fromRawValue(expected[static_cast<qsizetype>(i)]), code);
        const QByteArray body = "{\"error\": \"" + expected[static_cast<qsizetype>(i)].toUtf8() + "\"}";
        EXPECT_EQ(ServerErrorCodes::fromResponseBody(body), code);
        seen.insert(code);
    }
    // A code listed twice in all() would leave fewer than 17 distinct ones.
    EXPECT_EQ(seen.size(), 17);
    // The loop matches by position, so it would still pass with two enumerators swapped
    // throughout. This line ties one to its string by name.
    EXPECT_EQ(ServerErrorCodes::rawValue(ServerErrorCode::sessionRevokedKeyRotated), QStringLiteral("session_revoked_key_rotated"));
}

TEST(ServerErrorCode, ReadsOnlyAStringErrorMemberOfAnObject)
{
    EXPECT_EQ(ServerErrorCodes::fromResponseBody(R"({"error": "node_full", "detail": "x"})"), ServerErrorCode::nodeFull);
    for (const char* body :
         {R"({"error": "PERIMETER_DENIED"})", R"({"error": 9})", R"({"code": "node_full"})", R"(["node_full"])", "null",
          "<html><body>502 Bad Gateway</body></html>", "", R"({"error": "unknown_code"})", R"({"error": null})"})
        EXPECT_EQ(ServerErrorCodes::fromResponseBody(body), std::nullopt) << body;
    // Matching is case-sensitive here too, as with the upper-case code in the bodies above.
    EXPECT_EQ(ServerErrorCodes::fromRawValue(u"Node_Full"), std::nullopt);
}
