/*
 * Pins how the account replies decode from JSON and how the related errors compare. The decoders
 * differ in strictness: account fields fall back one by one, a key preparation insists on a
 * non-empty key, and a confirmation accepts any valid JSON. Callers can therefore rely on a
 * DecodingError only for the cases listed here.
 */
#include "models/account_models.h"
#include "models/json_reading.h"

#include <gtest/gtest.h>

using namespace halvo;

TEST(Account, DecodesLenientlyFieldByFieldButNeedsAnObject)
{
    EXPECT_EQ(Account::decode(R"({})"), (Account{QString(), std::nullopt}));
    // A value of the wrong type reads like a missing one: 42 is not turned into text, nor "5" into
    // a number.
    EXPECT_EQ(Account::decode(R"({"account_id": 42, "device_limit": "5"})"), (Account{QString(), std::nullopt}));
    EXPECT_EQ(Account::decode(R"({"account_id": "HV1", "device_limit": 5, "x": 1})"), (Account{QStringLiteral("HV1"), 5}));
    // A fractional limit is not rounded; 2.5 gives no limit at all.
    EXPECT_EQ(Account::decode(R"({"account_id": null, "device_limit": 2.5})"), (Account{QString(), std::nullopt}));
    EXPECT_THROW(Account::decode(R"([{"account_id": "HV1"}])"), DecodingError);
    EXPECT_THROW(Account::decode("not json"), DecodingError);
}

TEST(KeyChangePreparation, RequiresANonEmptyKeyAndReadsTheExpiryVerbatim)
{
    const auto prepared = KeyChangePreparation::decode(R"({"activation_key": "K", "expires_at": "tomorrow"})");
    EXPECT_EQ(prepared, (KeyChangePreparation{QStringLiteral("K"), QStringLiteral("tomorrow")}));
    EXPECT_EQ(KeyChangePreparation::decode(R"({"activation_key": "K", "expires_at": 7})").expiresAt, std::nullopt);

    try {
        KeyChangePreparation::decode(R"({"activation_key": ""})");
        // Reached only if decode returns; without it, accepting the empty key would pass
        // unnoticed.
        FAIL() << "an empty key decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("empty activation_key"));
    }
    EXPECT_THROW(KeyChangePreparation::decode(R"({"expires_at": "x"})"), DecodingError);
    EXPECT_THROW(KeyChangePreparation::decode(R"({"activation_key": null})"), DecodingError);
    EXPECT_THROW(KeyChangePreparation::decode(R"(["K"])"), DecodingError);
}

TEST(KeyChangeConfirmation, AnyJsonBodyDecodes)
{
    EXPECT_EQ(KeyChangeConfirmation::decode(R"({"sessions_terminated": 2})").sessionsTerminated, 2);
    // The shape of the body does not matter here: an array, null or a bare number still decodes,
    // just without a count.
    for (const char* body : {R"({"sessions_terminated": "3"})", "{}", "[]", "null", "7"})
        EXPECT_EQ(KeyChangeConfirmation::decode(body).sessionsTerminated, std::nullopt) << body;
    EXPECT_THROW(KeyChangeConfirmation::decode("<html>"), DecodingError);
}

TEST(KeyRotationError, ComparesCaseAndWait)
{
    EXPECT_EQ(KeyRotationError::changedTooRecently(3600), KeyRotationError::changedTooRecently(3600.0));
    // A known wait and an unknown one are unequal although both are the same case.
    EXPECT_FALSE(KeyRotationError::changedTooRecently(3600) == KeyRotationError::changedTooRecently(std::nullopt));
    EXPECT_FALSE(KeyRotationError::changedTooRecently(3600) == KeyRotationError::unconfirmed());
    EXPECT_EQ(AccountError::decode(), AccountError::decode());
    EXPECT_FALSE(AccountError::decode() == AccountError::transport());
}
