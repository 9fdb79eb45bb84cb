/*
 * Feeds hand-built rule-set files to RuleSetInspector::inspect and checks which refusal, if any,
 * comes back. The files are made by the encoder, or by changing bytes of a good file, so a row can
 * aim at a single check. refusal() turns the thrown Refusal into an optional, which lets one
 * parameterised test judge accepted and refused files alike. Two further tests cover the reason
 * texts and a trie that lost a label.
 */
#include "services/vpn/rule_set_inspector.h"

#include "../../../tools/rule-set-encoder/rule_set_encoder.h"
#include "test_names.h"

#include <gtest/gtest.h>

#include <optional>

namespace halvo {
namespace {

namespace E = RuleSetEncoder;
using Case = RuleSetRefusalCase;

// Only Refusal is caught, so nullopt means accepted; any other exception escapes and fails the
// test.
std::optional<RuleSetInspector::Refusal> refusal(const QByteArray& file)
{
    try {
        RuleSetInspector::inspect(file);
    } catch (const RuleSetInspector::Refusal& r) {
        return r;
    }
    return std::nullopt;
}

// The keys go in raw, without domainKeys, so a row can write the reversed name and its closing
// marker byte itself: example.com as a domain is moc.elpmaxe followed by 0x0a.
QByteArray withKeys(const QList<QByteArray>& keys)
{
    return E::file(E::payload({E::rule({E::domainItem(keys)})}));
}
QByteArray uv(std::uint64_t value)
{
    QByteArray out;
    E::uvarint(out, value);
    return out;
}

struct Row {
    const char* name;
    QByteArray file;
    // Empty when the file must be accepted.
    std::optional<Case> expected;
};

class RuleSetInspectorTest : public ::testing::TestWithParam<Row> {};

TEST_P(RuleSetInspectorTest, Judges)
{
    const auto got = refusal(GetParam().file);
    EXPECT_EQ(got ? std::optional(got->kind()) : std::nullopt, GetParam().expected)
        << (got ? got->reason().toStdString() : "accepted");
}

const QByteArray good = withKeys(E::domainKeys({"example.com"}));

// Makes 11 bytes, one more than the ten-byte row. Zlib wants cmf * 256 + flg to divide by 31:
// 0x881c and 0x78bb do, so those rows fail on the window size and the dictionary bit alone, while
// 0x789d leaves a remainder of 1.
QByteArray header(const char cmf, const char flg)
{
    return QByteArray("SRS\x01", 4) + cmf + flg + QByteArray(5, '\0');
}

// A zlib stream ends in its four-byte Adler-32, so flipping one bit of the last byte spoils the
// checksum and leaves the compressed data whole.
QByteArray wrongChecksum()
{
    QByteArray f = good;
    f[f.size() - 1] = char(f[f.size() - 1] ^ 1);
    return f;
}

// Takes out the byte just before the four-byte checksum, so the compressed data itself ends early
// and the refusal is compression, not checksum.
QByteArray cutShort()
{
    QByteArray f = good;
    f.remove(f.size() - 5, 1);
    return f;
}

// Some rows also fix the order of checks. The file with 65 rules holds the count and no rules, so
// the count has to be judged before the rules are read. In the last row both keys are bad, and the
// 0x0a edge, which sorts before the letter m, gives the reason. Literals with a zero byte pass
// their length, since they would otherwise end there.
INSTANTIATE_TEST_SUITE_P(
    Files, RuleSetInspectorTest,
    ::testing::Values(
        Row{"accepted", good, std::nullopt},
        Row{"version 5", E::file(E::payload({E::rule({E::domainItem(E::domainKeys({"example.com"}))})}), 5), std::nullopt},
        Row{"three bytes", "SRS", Case::notRuleSet}, Row{"version 0", QByteArray("SRS\x00", 4) + good.mid(4), Case::version},
        Row{"version 6", "SRS\x06" + good.mid(4), Case::version}, Row{"ten bytes", good.left(10), Case::compression},
        Row{"window 8", header('\x88', '\x1c'), Case::compression},
        Row{"preset dictionary", header('\x78', '\xbb'), Case::compression},
        Row{"not divisible", header('\x78', '\x9d'), Case::compression}, Row{"cut short", cutShort(), Case::compression},
        Row{"checksum", wrongChecksum(), Case::checksum},
        Row{"too large", E::file(QByteArray(RuleSetInspector::payloadCap + 1, '\0')), Case::tooLarge},
        Row{"empty list", E::file(uv(0)), std::nullopt}, Row{"stray byte", E::file(uv(0) + 'x'), Case::malformed},
        Row{"65 rules", E::file(uv(65)), Case::tooManyRules}, Row{"logical", E::file(uv(1) + '\x01'), Case::logicalRule},
        Row{"type 2", E::file(uv(1) + '\x02'), Case::malformed},
        Row{"item 4", E::file(uv(1) + QByteArray("\x00\x04", 2)), Case::item},
        Row{"empty rule", E::file(uv(1) + QByteArray("\x00\xff\x00", 3)), Case::noDomainItem},
        Row{"inverted", E::file(E::payload({E::rule({E::domainItem(E::domainKeys({"example.com"}))}, true)})), Case::inverted},
        Row{"suffix alone", withKeys({"\x0d"}), Case::matchesEverything},
        Row{"label then suffix", withKeys({"moc\x0d"}), Case::partialLabel},
        Row{"dot then suffix", withKeys({".\x0d"}), Case::emptyLabel},
        Row{"one label dot suffix", withKeys({"moc.\x0d"}), Case::wholeZone},
        Row{"two labels dot suffix", withKeys({"moc.elpmaxe.\x0d"}), std::nullopt},
        Row{"one label domain", withKeys({"moc\x0a"}), Case::wholeZone},
        Row{"two labels domain", withKeys({"moc.elpmaxe\x0a"}), std::nullopt},
        Row{"domain alone", withKeys({"\x0a"}), Case::emptyLabel}, Row{"plain single label", withKeys({"moc"}), std::nullopt},
        Row{"first edge decides", withKeys({"\x0a", "moc\x0d"}), Case::emptyLabel}),
    [](const auto& info) { return test::rowName(info); });

// The number given with the case shows up in the item text; the other two reasons are fixed words.
TEST(RuleSetInspectorReasonTest, Texts)
{
    EXPECT_EQ(RuleSetInspector::Refusal(Case::item, 4).reason(), QStringLiteral("item 4"));
    EXPECT_EQ(RuleSetInspector::Refusal(Case::noDomainItem).reason(), QStringLiteral("empty-rule"));
    EXPECT_EQ(RuleSetInspector::Refusal(Case::compression).reason(), QStringLiteral("zlib"));
}

// The count and the bytes after it still agree, so comparing lengths is not enough to notice the
// damage: the key ab needs two labels and only one is left.
TEST(RuleSetInspectorTrieTest, LabelsOneByteShortAreMalformed)
{
    QByteArray item = E::domainItem({"ab"});
    item.chop(1);                       // drop the last label byte
    item[item.size() - 1 - 1] = '\x01'; // and say so in the count
    EXPECT_EQ(refusal(E::file(E::payload({E::rule({item})})))->kind(), Case::malformed);
}

} // namespace
} // namespace halvo
