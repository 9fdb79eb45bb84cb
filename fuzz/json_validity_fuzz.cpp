// The validator that spares put a full parse must accept exactly the JSON texts of RFC 8259 whose top
// level is an object, within Qt's limits (nesting, numbers that read as infinity or as zero), and
// everything it accepts Qt must parse. The reference below is written plainly from the RFC's grammar.
#include "shared/json_validity.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A recursive descent parser in which each method consumes its piece by moving p towards end. On
// failure p stays where it stopped, so a false result must end the whole parse, as it does in
// every caller here.
struct Reference {
    const unsigned char* p;
    const unsigned char* end;
    int depth = 0;

    // The bounds test comes first, so at the end of input this is false and nothing is read.
    bool at(char c) const { return p < end && *p == static_cast<unsigned char>(c); }
    bool digit() const { return p < end && *p >= '0' && *p <= '9'; }

    void ws()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    // Does not look at what follows the word: in [truex] the x is left over, and value() refuses
    // it as neither a comma nor a bracket.
    bool literal(const char* text)
    {
        for (; *text; ++text, ++p)
            if (!at(*text))
                return false;
        return true;
    }

    // One code point of UTF-8, by its bit patterns.
    bool utf8()
    {
        // Reads without a bounds check, so the caller must ensure p < end, as string() does.
        const unsigned char b0 = *p;
        // The leading bits give the length. A stray continuation byte such as 0x80 fits no pattern
        // and gives 0.
        int n = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
        if (n == 0 || end - p < n)
            return false;
        // Keeps the payload bits of the first byte; each further byte adds six. E2 82 AC gives 2,
        // then 0x82, then 0x20AC.
        std::uint32_t cp = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (int i = 1; i < n; ++i) {
            if ((p[i] >> 6) != 2)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // The smallest code point allowed for each length, indexed by n, which refuses overlong
        // forms: C0 80 decodes to 0, below 0x80.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n;
        return true;
    }

    bool string()
    {
        if (!at('"'))
            return false;
        ++p;
        while (p < end) {
            if (*p == '"') {
                ++p;
                return true;
            }
            // Control characters must be escaped inside a string, so a raw newline is refused.
            if (*p < 0x20)
                return false;
            if (*p == '\\') {
                ++p;
                if (p >= end)
                    return false;
                const unsigned char e = *p++;
                if (e == 'u') {
                    // Any four hex digits pass, including a surrogate without its partner.
                    for (int i = 0; i < 4; ++i, ++p)
                        if (p >= end || !std::isxdigit(*p))
                            return false;
                } else if (std::string("\"\\/bfnrt").find(static_cast<char>(e)) == std::string::npos) {
                    return false;
                }
                // The escape is already consumed, so an escaped quote does not end the string.
                continue;
            }
            if (!utf8())
                return false;
        }
        return false;
    }

    bool number()
    {
        const unsigned char* start = p;
        if (at('-'))
            ++p;
        // A leading zero stands alone: for 01 only the 0 is taken, and the 1 is left for the
        // caller to refuse.
        if (at('0'))
            ++p;
        else if (digit() && *p != '0')
            while (digit())
                ++p;
        else
            return false;
        if (at('.')) {
            ++p;
            if (!digit())
                return false;
            while (digit())
                ++p;
        }
        if (at('e') || at('E')) {
            ++p;
            if (at('+') || at('-'))
                ++p;
            if (!digit())
                return false;
            while (digit())
                ++p;
        }
        // Qt's range: a finite double, and not zero unless every digit is.
        const std::string text(start, p);
        errno = 0;
        const double value = std::strtod(text.c_str(), nullptr);
        // 1e400 fits the grammar but reads as infinity, so it is refused.
        if (std::isinf(value))
            return false;
        // Only digits before the exponent decide whether a zero is genuine: 0e5 is accepted, while
        // 1e-400 reads as zero despite its 1 and is refused.
        const std::string mantissa = text.substr(0, text.find_first_of("eE"));
        return value != 0 || mantissa.find_first_of("123456789") == std::string::npos;
    }

    bool value()
    {
        ws();
        if (at('{') || at('[')) {
            const char close = at('{') ? '}' : ']';
            const bool object = close == '}';
            ++p;
            // Exactly nestingLimit levels pass. The check comes before the contents are parsed, so
            // it also bounds the recursion.
            if (++depth > halvo::JsonValidity::nestingLimit)
                return false;
            ws();
            // An empty container is accepted only here. After a comma the loop demands another
            // element, so [1,] fails.
            if (at(close)) {
                ++p;
                --depth;
                return true;
            }
            for (;;) {
                if (object) {
                    ws();
                    if (!string())
                        return false;
                    ws();
                    if (!at(':'))
                        return false;
                    ++p;
                }
                if (!value())
                    return false;
                ws();
                if (at(',')) {
                    ++p;
                    continue;
                }
                if (!at(close))
                    return false;
                ++p;
                --depth;
                return true;
            }
        }
        if (at('"'))
            return string();
        if (at('t'))
            return literal("true");
        if (at('f'))
            return literal("false");
        if (at('n'))
            return literal("null");
        // Anything else, even the end of input, goes to number(), which refuses it unless a number
        // starts there.
        return number();
    }

    bool objectDocument()
    {
        // One UTF-8 byte order mark is allowed before the document.
        if (end - p >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
            p += 3;
        ws();
        if (!at('{') || !value())
            return false;
        ws();
        // Anything but whitespace after the object makes the document invalid.
        return p == end;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Reference reference{data, data + size};
    const bool expected = reference.objectDocument();
    const bool validator = halvo::JsonValidity::isObjectDocument(bytes);
    // A difference in either direction is a failure, and abort makes the fuzzer keep the input.
    if (validator != expected) {
        std::fprintf(stderr, "validator says %d, the reference says %d\n", validator, expected);
        std::abort();
    }
    // Qt is asked only about accepted input, so a text that Qt parses but the validator refuses is
    // not reported by this check.
    if (validator) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            std::fprintf(stderr, "accepted, but Qt refuses it (%s)\n", qPrintable(error.errorString()));
            std::abort();
        }
    }
    return 0;
}
