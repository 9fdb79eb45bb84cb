/*
 * Runs one table of inputs and expected texts through the account key formatting functions. Each
 * row carries a pointer to the function it exercises, so a single parameterized body serves
 * normalizing, grouping, prefixed codes and the spaced-out form alike. The rows cover ordinary
 * keys as well as empty, overlong, accented and unrecognized input.
 */
#include "models/account_key_format.h"

#include <gtest/gtest.h>

// QString lives in the global namespace, so this overload must too: GoogleTest finds it by
// argument-dependent lookup and then prints a failing value as quoted text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

using namespace halvo;
using namespace halvo::AccountKeyFormat;

namespace {

struct FormatCase {
    QString (*function)(const QString&);
    // Serves only the failure message, since a function pointer cannot say which function it is.
    const char* name;
    QString input;
    QString expected;
};

class AccountKeyFormatting : public ::testing::TestWithParam<FormatCase> {};

} // namespace

TEST_P(AccountKeyFormatting, GivesTheExpectedText)
{
    EXPECT_EQ(GetParam().function(GetParam().input), GetParam().expected)
        << GetParam().name << "(" << GetParam().input.toStdString() << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccountKeyFormatting,
    ::testing::Values(FormatCase{crockfordNormalize, "normalize", "abcd-efgh ijkl mnop", "ABCDEFGH1JK1MN0P"},
                      FormatCase{normalizeAndGroup, "normalizeAndGroup", "abcd-efgh ijkl mnop", "ABCD-EFGH-1JK1-MN0P"},
                      FormatCase{crockfordNormalize, "normalize", "uuuu", "VVVV"},
                      FormatCase{crockfordNormalize, "normalize", "oooo", "0000"},
                      FormatCase{crockfordNormalize, "normalize", QString::fromUtf8("\u0130l\u00e9\u00df!"), "11SS"},
                      FormatCase{crockfordNormalize, "normalize", QString::fromUtf8("e\u0301a"), "A"},
                      FormatCase{crockfordNormalize, "normalize", QString::fromUtf8("I\u0307b"), "1B"},
                      FormatCase{normalizeAndGroup, "normalizeAndGroup", "0123456789ABCDEFGHJK", "0123-4567-89AB-CDEF"},
                      FormatCase{normalizeAndGroup, "normalizeAndGroup", "ABCDEF", "ABCD-EF"},
                      FormatCase{groupInFours, "group", "", ""}, FormatCase{groupInFours, "group", "ABCD", "ABCD"},
                      FormatCase{groupInFours, "group", "ABCDEFGHI", "ABCD-EFGH-I"},
                      FormatCase{formatPrefixedCode, "prefixed", "hv abcd efgh ijkl", "HV-ABCD-EFGH-IJKL"},
                      FormatCase{formatPrefixedCode, "prefixed", "HVABCDEFGHIJK", "HVABCDEFGHIJK"},
                      FormatCase{formatPrefixedCode, "prefixed", "xy123", "xy123"},
                      FormatCase{formatPrefixedCode, "prefixed", "HV-1234-5678-9012", "HV-1234-5678-9012"},
                      FormatCase{codeAlphanumerics, "alphanumerics", "AB-12", "A B 1 2"},
                      FormatCase{codeAlphanumerics, "alphanumerics", "--", ""}));
