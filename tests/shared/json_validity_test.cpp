/*
 * Compares JsonValidity with Qt's JSON parser on tables of byte strings, each with one expected
 * verdict that both must give. A separate table holds the inputs where they differ on purpose,
 * because Qt is more lenient than RFC 8259. Small decimal-string helpers build numbers exactly at
 * the limits of a double, where a rounded constant would miss the boundary. The remaining tests
 * cover values other than objects at the top level and the nesting limit.
 */
#include "shared/json_validity.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <gtest/gtest.h>

#include <string>

using namespace halvo;

namespace {

// Parsing without an error is not enough: a top-level array parses too, but only an object counts.
bool qtAccepts(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    return error.error == QJsonParseError::NoError && doc.isObject();
}

// Wraps a value in an object so that number and string cases can go through the object-only
// checks: "01" becomes {"a":01}.
QByteArray member(const QByteArray& value)
{
    return "{\"a\":" + value + "}";
}

// Decimal digits of a non-negative integer, as a string, times a small factor.
std::string times(const std::string& digits, int factor)
{
    // The result starts with as many digits as the input; only a carry left at the end makes it
    // longer. For "25" times 5, the 5 gives 25, so write 5 and carry 2; the 2 gives 12, so write 2
    // and carry 1; the result is "125".
    std::string out(digits.size(), '0');
    int carry = 0;
    for (std::size_t i = digits.size(); i-- > 0;) {
        const int v = (digits[i] - '0') * factor + carry;
        out[i] = static_cast<char>('0' + v % 10);
        carry = v / 10;
    }
    return carry ? std::to_string(carry) + out : out;
}

// Repeated multiplication on text stays exact at hundreds of digits, where no built-in integer
// fits. Exponent 0 gives "1".
std::string power(int base, int exponent)
{
    std::string digits = "1";
    for (int i = 0; i < exponent; ++i)
        digits = times(digits, base);
    return digits;
}

// a - b for a >= b, both decimal.
std::string minus(std::string a, const std::string& b)
{
    int borrow = 0;
    // Works from the last digit, taking b as zero once its digits run out. For "100" minus "1" the
    // digits come out as 9, 9 and 0 with a borrow after the first two, and the leading zero is
    // then stripped to give "99".
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t ai = a.size() - 1 - i;
        int v = (a[ai] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
        borrow = v < 0;
        // v lies between -10 and 9, so adding 10 before the remainder keeps the digit from going
        // negative: 0 - 1 - 9 is -10, which gives digit 0 with a borrow.
        a[ai] = static_cast<char>('0' + (v + 10) % 10);
    }
    return a.substr(a.find_first_not_of('0'));
}

// One expected verdict serves both parsers, so any disagreement between them fails at least one
// check.
struct Case {
    QByteArray bytes;
    bool accepted;
};

void expectAgreement(const std::vector<Case>& cases)
{
    for (const auto& [bytes, accepted] : cases) {
        // Control and non-ASCII bytes are percent-encoded to keep a failure message readable, and
        // the cut at 80 bytes matters for the boundary cases, which run to over a thousand digits.
        SCOPED_TRACE(bytes.left(80).toPercentEncoding("{}[]\":,.-+ ").toStdString());
        EXPECT_EQ(qtAccepts(bytes), accepted);
        EXPECT_EQ(JsonValidity::isObjectDocument(bytes), accepted);
    }
}

} // namespace

TEST(JsonValidity, AgreesWithQtOnDocumentShape)
{
    using namespace Qt::StringLiterals;
    // The _ba suffix keeps the literal's full length. A plain literal would end at its first NUL
    // byte, and "{}\0" would then be tested as "{}".
    expectAgreement({
        {"", false},
        {"{}", true},
        {" \t\r\n{} \r\n\t", true},
        {"{} x", false},
        {"{}\0"_ba, false},
        {"\0{}"_ba, false},
        {"{}\f", false},
        {"{\f}", false},
        {"{\v}", false},
        {"[]", false},
        {"[{}]", false},
        {"\"a\"", false},
        {"1", false},
        {"null", false},
        {"{", false},
        {"}", false},
        {"{}}", false},
        // A byte order mark only at the very start.
        {"\xEF\xBB\xBF{}", true},
        {"\xEF\xBB\xBF \n{}", true},
        {"\xEF\xBB\xBF", false},
        {" \xEF\xBB\xBF{}", false},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{}", false},
        {"\xEF\xBB{}", false},
        {R"({"a":})", false},
        {R"({"a":1,})", false},
        {R"({,})", false},
        {R"({"a":1 "b":2})", false},
        {R"({"a" 1})", false},
        {R"({"a"::1})", false},
        {R"({"a":1,"a":2})", true},
        {R"({'a':1})", false},
        {R"({a:1})", false},
        {R"({1:1})", false},
        {R"({"a":1}})", false},
        {R"({"a":[1,]})", false},
        {R"({"a":[,1]})", false},
        {R"({"a":[ ]})", true},
        {R"({"a":[1 2]})", false},
        {R"({"a":[1]])", false},
        {R"({"a":[1}})", false},
        {R"({"a":{"b":[{},[],""]}})", true},
        {R"({"a":1)", false},
        {R"({"a":null})", true},
        {R"({"a":nul})", false},
        {R"({"a":nullx})", false},
        {R"({"a":true})", true},
        {R"({"a":True})", false},
        {R"({"a":false})", true},
        {R"({"a":fals})", false},
        {R"({"a":[null]})", true},
    });
}

TEST(JsonValidity, StringsFollowTheRfc)
{
    using namespace Qt::StringLiterals;
    expectAgreement({
        // \u surrogates are not paired, as the grammar allows.
        {member(R"("\/\"\\\b\f\n\r\t")"), true},
        {member(R"("\u00e9\uABCD")"), true},
        {member(R"("\u12")"), false},
        {member(R"("\u12G4")"), false},
        {member(R"("\uD800")"), true},
        {member(R"("\uDC00\uD800")"), true},
        {R"({"\u0041":1})", true},
        {R"({"a\":1})", false},
        {R"({"a)", false},
        {R"({"a\)", false},
        {member("\"\x7F\""), true},
        // UTF-8: truncated, overlong, encoded surrogates and past U+10FFFF fail; non-characters pass.
        {member("\"\xC3\""), false},
        {member("\"\xC3\xA9\""), true},
        {member("\"\xC0\x80\""), false},
        {member("\"\xC1\xBF\""), false},
        {member("\"\xE0\x9F\xBF\""), false},
        {member("\"\xED\xA0\x80\""), false},
        {member("\"\xF0\x8F\xBF\xBF\""), false},
        {member("\"\xF4\x90\x80\x80\""), false},
        {member("\"\xF5\x80\x80\x80\""), false},
        {member("\"\xBF\""), false},
        {member("\"\xEF\xBF\xBF\""), true},
        {member("\"\xEF\xB7\x90\""), true},
        {member("\"\xF0\x9F\x98\x80\""), true},
        {member("\"\xE2\x82\""), false},
        {member("\"\\\xC3\xA9\""), false},
    });
}

TEST(JsonValidity, NumbersFollowTheRfcWithinQtsRange)
{
    // A number is refused when it rounds to infinity or when a nonzero value rounds to zero. The
    // smallest double is about 4.94e-324 and half of it about 2.47e-324, so 2.5e-324 rounds up and
    // passes while 2.4e-324 becomes zero and fails. A mantissa of zero passes with any exponent,
    // since nothing is lost.
    expectAgreement({
        {member("0"), true},
        {member("-0"), true},
        {member("1.5"), true},
        {member("-0.5e-3"), true},
        {member("1E-2"), true},
        {member("1E+2"), true},
        {member("-"), false},
        {member("+1"), false},
        {member("01"), false},
        {member("-01"), false},
        {member("1e"), false},
        {member("1e+"), false},
        {member("."), false},
        {member(".e5"), false},
        {member("0x1"), false},
        {member("1.2.3"), false},
        {member("NaN"), false},
        {member("Infinity"), false},
        {member("-Infinity"), false},
        {member("99999999999999999999999"), true},
        {member("-9223372036854775809"), true},
        {member("1e308"), true},
        {member("1.8e308"), false},
        {member("1e999"), false},
        {member("1e-310"), true},
        {member("5e-324"), true},
        {member("2.5e-324"), true},
        {member("2.4e-324"), false},
        {member("1e-400"), false},
        {member("-1e-400"), false},
        {member("0e-999999"), true},
        {member("0e99999999999999"), true},
        {member("0.000e-99999999999"), true},
        {member("0.0"), true},
        {member("-0.0e0"), true},
        {member("1e-99999999999999999999"), false},
    });
}

// Qt's parser takes these; RFC 8259 does not, and neither does the check.
TEST(JsonValidity, RefusesWhatOnlyQtsLeniencyAccepts)
{
    using namespace Qt::StringLiterals;
    // Each input must be accepted by Qt and refused by the check, so the test also fails if Qt
    // becomes stricter. The last case puts the control byte after 40 ordinary characters, so that
    // a scan that stops early or skips ahead in blocks is caught.
    for (const QByteArray& bytes :
         {member("1."), member(".5"), member("-.5"), member("1.e5"), member("0.e2"), member(".0e5"), member(R"("\a")"),
          member(R"("\x")"), member(R"("\'")"), member("\"\\\xC3\""), member("\"\x01\""), member("\"\x1F\""), member("\"\t\""),
          member("\"\n\""), member("\"\0\""_ba), "{\"\0\":1}"_ba, member("\"" + QByteArray(40, 'a') + "\x01\"")}) {
        SCOPED_TRACE(bytes.toPercentEncoding("{}[]\":,.-+ ").toStdString());
        EXPECT_TRUE(qtAccepts(bytes));
        EXPECT_FALSE(JsonValidity::isObjectDocument(bytes));
    }
}

TEST(JsonValidity, ADocumentMayHoldAnyValueAtItsTop)
{
    for (const char* text : {"1", " -2.5e3 ", "\"a\"", "null", "true", "[]", "[1,{}]", "{}"})
        EXPECT_TRUE(JsonValidity::isDocument(text)) << text;
    // The empty and the blank text hold no value, and "{} {}" holds two; a document is exactly
    // one.
    for (const char* text : {"", " ", "1.", "01", "nul", "[1,]", "1 2", "\"a", "{} {}"})
        EXPECT_FALSE(JsonValidity::isDocument(text)) << text;
}

TEST(JsonValidity, AgreesWithQtAtTheRoundingBoundaries)
{
    // 2^1024 - 2^970 and up round to infinity; 2^-1075 (= 5^1075 x 10^-1075) and below round to zero.
    const std::string overflow = minus(power(2, 1024), power(2, 970));
    // The largest double is 2^1024 - 2^971, and the overflow value lies halfway between it and
    // 2^1024. That tie goes to infinity, while the integer one lower still rounds down to a finite
    // double.
    const std::string belowOverflow = minus(overflow, "1");
    const std::string underflow = power(5, 1075);
    // 5^1075 ends in 5.
    const std::string aboveUnderflow = underflow.substr(0, underflow.size() - 1) + "6";
    const std::string belowUnderflow = underflow.substr(0, underflow.size() - 1) + "4";
    const auto number = [](const std::string& text) { return member(QByteArray::fromStdString(text)); };
    // The 323 zeros and the 752 digits of 5^1075 make 1075 decimal places, so this spells 2^-1075
    // without an exponent.
    const std::string tinyZeros = "0." + std::string(323, '0');
    // The long tails catch a check that cuts digits off. 900 nines after belowOverflow still stay
    // under the limit, whereas a single 1 far behind the digits of 5^1075 lifts the value off the
    // tie with zero and makes it acceptable. Moving the point or the exponent must not change a
    // verdict: overflow has 309 digits, so "0." before it and e309 after it give the same number.
    expectAgreement({
        {number(overflow), false},
        {number("-" + overflow), false},
        {number(belowOverflow), true},
        {number(belowOverflow + "." + std::string(900, '9')), true},
        {number("0." + overflow + "e309"), false},
        {number("0." + belowOverflow + "e309"), true},
        {number(overflow + "e-1"), true},
        {number(underflow + "e-1075"), false},
        {number(aboveUnderflow + "e-1075"), true},
        {number(belowUnderflow + "e-1075"), false},
        {number(tinyZeros + underflow), false},
        {number(tinyZeros + underflow + std::string(500, '0') + "1"), true},
        {number("-" + tinyZeros + underflow + std::string(500, '0') + "1"), true},
        {number(underflow + std::string(900, '0') + "1e-1976"), true},
        {number(underflow + std::string(900, '0') + "e-1975"), false},
    });
}

TEST(JsonValidity, AgreesWithQtAtTheNestingLimit)
{
    // Tries the deepest nesting allowed and one level more.
    for (const int depth : {JsonValidity::nestingLimit, JsonValidity::nestingLimit + 1}) {
        QByteArray objects;
        for (int i = 1; i < depth; ++i)
            objects += "{\"a\":";
        // The innermost {} is a level itself, so depth 3 gives {"a":{"a":{}}}.
        objects += "{}" + QByteArray(depth - 1, '}');
        // member() adds the outer object, so depth - 1 arrays reach the same total; objects and
        // arrays count towards one limit.
        const QByteArray arrays = member(QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']'));
        expectAgreement({{objects, depth <= JsonValidity::nestingLimit}, {arrays, depth <= JsonValidity::nestingLimit}});
    }
}
