/*
 * Feeds a table of input and expected strings through IPDisplay::format, each row running as its
 * own test. Text is cut after its fourth colon and given an ellipsis when five non-empty groups
 * lead it, and otherwise comes back unchanged.
 */
#include "features/home/ip_display.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace halvo;

struct IPCase {
    const char16_t* input;
    const char16_t* shown;
};

class IPDisplayFormat : public testing::TestWithParam<IPCase> {};

TEST_P(IPDisplayFormat, ShortensOnlyAddressesWithMoreThanFourLeadingGroups)
{
    EXPECT_EQ(IPDisplay::format(QString::fromUtf16(GetParam().input)), QString::fromUtf16(GetParam().shown));
}

// 2001:db8:1:2::1 stays whole because the double colon leaves its fifth group empty, while
// 2001:db8:1:2:3::1 has 3 there and is cut.
INSTANTIATE_TEST_SUITE_P(
    Table, IPDisplayFormat,
    testing::Values(IPCase{u"203.0.113.7", u"203.0.113.7"}, IPCase{u"\u2014", u"\u2014"}, IPCase{u"", u""},
                    IPCase{u"2001:db8:85a3:0:0:8a2e:370:7334", u"2001:db8:85a3:0:\u2026"},
                    IPCase{u"2001:db8:1:2:3::1", u"2001:db8:1:2:\u2026"}, IPCase{u"2001:db8:1:2::1", u"2001:db8:1:2::1"},
                    IPCase{u"2001:db8::1", u"2001:db8::1"}, IPCase{u"::1", u"::1"}, IPCase{u"a:b:c:d:e", u"a:b:c:d:\u2026"},
                    IPCase{u"1:2:3:4:", u"1:2:3:4:"}, IPCase{u"1:2:3:4:5:", u"1:2:3:4:\u2026"}, IPCase{u"abc:def", u"abc:def"},
                    // A colon carrying a combining mark is part of its group.
                    IPCase{u"a:b:c:\u0301d:e", u"a:b:c:\u0301d:e"}, IPCase{u"a:b:c:d\u0301:e:f", u"a:b:c:d\u0301:\u2026"}));
