#include "shared/json_validity.h"

#include <bit>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halvo {

namespace {

using Byte = unsigned char;

// A number is refused when it rounds to infinity or, having a non-zero digit, to zero. These are the
// exact decimal values of the two rounding boundaries (0.digits x 10^exponent): from 2^1024 - 2^970
// up a double is infinite, and 2^-1075 or less rounds to zero (both ties go to the even neighbour).
constexpr std::string_view overflowDigits =
    "1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179775872070"
    "9633028641669288791094655554785194040263065748867150582068190890200070838367627385484581771153176447"
    "5730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904"
    "174497792";
constexpr std::int64_t overflowExponent = 309;
constexpr std::string_view underflowDigits =
    "2470328229206232720882843964341106861825299013071623822127928412503377536351043759326499181808179961"
    "8989828234772285886546332835517796989819938739800539093906315035659515570226392290858392449105184435"
    "9318028499365361525003193704576782492193656236698636584807570015857692699037063119282795585513329278"
    "3433840935197801553124659726357957462276646527282722005637400648549997709659947045402082816622623785"
    "7393450736339007967761930577506740176324673600968951340535537458516661134223766678604162159680461914"
    "4672918403005300575308490487653917113865916462395249126236538818796362393732804238910186723484976682"
    "3508986338858792562830275599565752445550725518931369083625477918694866799496832404970582102851318545"
    "1396213837722826145437693412532098591327667236328125";
constexpr std::int64_t underflowExponent = -323;

// Qt saturates an explicit exponent at this magnitude.
constexpr std::int64_t exponentCap = 1073741823;

bool isDigit(Byte c)
{
    return c >= '0' && c <= '9';
}

bool isSpace(Byte c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isHex(Byte c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

struct Cursor {
    const Byte* p;
    const Byte* end;

    // Skips JSON white space; true when something is left.
    bool eatSpace()
    {
        while (p < end && *p <= ' ' && isSpace(*p))
            ++p;
        return p < end;
    }

    // The next byte after white space, consumed, or 0 at the end. Callers compare it with structural
    // characters only, which is what Qt's tokenizer hands on.
    Byte nextToken()
    {
        if (p < end && (*p > ' '))
            return *p++;
        return eatSpace() ? *p++ : 0;
    }

    // One UTF-8 sequence: no overlong forms, surrogates or code points past U+10FFFF.
    bool scanUtf8()
    {
        const Byte lead = *p++;
        if (lead < 0x80)
            return true;
        int length = 0;
        char32_t min = 0;
        char32_t code = 0;
        if (lead <= 0xC1)
            return false;
        if (lead < 0xE0) {
            length = 2, min = 0x80, code = lead & 0x1F;
        } else if (lead < 0xF0) {
            length = 3, min = 0x800, code = lead & 0x0F;
        } else if (lead < 0xF5) {
            length = 4, min = 0x10000, code = lead & 0x07;
        } else {
            return false;
        }
        if (end - p < length - 1)
            return false;
        for (int i = 0; i < length - 1; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
        p += length - 1;
        return true;
    }

    // The rest of a string after its opening quote: no raw control character, only the escapes
    // RFC 8259 names. A \u escape of a lone surrogate passes, as the grammar allows.
    bool scanString()
    {
        for (;;) {
            skipPlainAscii();
            if (p >= end)
                return false;
            const Byte c = *p;
            if (c == '"') {
                ++p;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (++p >= end)
                    return false;
                switch (*p++) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't': continue;
                case 'u': break;
                default: return false;
                }
                if (end - p < 4)
                    return false;
                for (int i = 0; i < 4; ++i)
                    if (!isHex(*p++))
                        return false;
            } else if (!scanUtf8()) {
                return false;
            }
        }
    }

    // Skips string bytes that need no look: printable ASCII other than the quote and the backslash,
    // sixteen at a time where the processor has SSE2.
    void skipPlainAscii()
    {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(' ');
        while (end - p >= 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Signed, so bytes from 0x80 up count as below the space too.
            const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                                               _mm_cmplt_epi8(block, space));
            // A quote, a backslash, a control character or a non-ASCII byte.
            const unsigned special = static_cast<unsigned>(_mm_movemask_epi8(marks));
            if (special) {
                p += std::countr_zero(special);
                return;
            }
            p += 16;
        }
#endif
        while (p < end && *p >= ' ' && *p < 0x80 && *p != '"' && *p != '\\')
            ++p;
    }

    bool scanLiteral(std::string_view rest)
    {
        if (end - p < static_cast<std::ptrdiff_t>(rest.size()))
            return false;
        for (const char c : rest)
            if (*p++ != static_cast<Byte>(c))
                return false;
        return true;
    }

    bool scanNumber();
};

// Digits of a number, integer part then fraction, read as one run.
struct Digits {
    const Byte* intBegin;
    std::int64_t intCount;
    const Byte* fracBegin;
    std::int64_t fracCount;

    std::int64_t count() const { return intCount + fracCount; }
    Byte at(std::int64_t i) const { return i < intCount ? intBegin[i] : fracBegin[i - intCount]; }
};

// Compares 0.(digits from `first`) x 10^exponent with 0.(bound) x 10^boundExponent; both lead with a
// non-zero digit.
int compare(const Digits& digits, std::int64_t first, std::int64_t exponent, std::string_view bound, std::int64_t boundExponent)
{
    if (exponent != boundExponent)
        return exponent < boundExponent ? -1 : 1;
    const std::int64_t length = digits.count() - first;
    const std::int64_t longest = length > static_cast<std::int64_t>(bound.size()) ? length
                                                                                  : static_cast<std::int64_t>(bound.size());
    for (std::int64_t i = 0; i < longest; ++i) {
        const Byte a = i < length ? digits.at(first + i) : '0';
        const Byte b = i < static_cast<std::int64_t>(bound.size()) ? static_cast<Byte>(bound[i]) : '0';
        if (a != b)
            return a < b ? -1 : 1;
    }
    return 0;
}

// RFC 8259's number, -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, within the range Qt reads: no
// overflow to infinity and no underflow to zero.
bool Cursor::scanNumber()
{
    if (p < end && *p == '-')
        ++p;
    if (p >= end || !isDigit(*p))
        return false;
    const Byte* intBegin = p;
    if (*p == '0') {
        ++p;
    } else {
        while (p < end && isDigit(*p))
            ++p;
    }
    Digits digits{intBegin, p - intBegin, p, 0};
    if (p < end && *p == '.') {
        digits.fracBegin = ++p;
        while (p < end && isDigit(*p))
            ++p;
        digits.fracCount = p - digits.fracBegin;
        if (digits.fracCount == 0)
            return false;
    }
    std::int64_t exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p < end && (*p == '-' || *p == '+'))
            negative = *p++ == '-';
        if (p >= end || !isDigit(*p))
            return false;
        while (p < end && isDigit(*p)) {
            exponent = exponent * 10 + (*p++ - '0');
            if (exponent > exponentCap)
                exponent = exponentCap;
        }
        if (negative)
            exponent = -exponent;
    }

    std::int64_t first = 0;
    while (first < digits.count() && digits.at(first) == '0')
        ++first;
    if (first == digits.count())
        return true;
    const std::int64_t scale = digits.intCount - first + exponent;
    return compare(digits, first, scale, overflowDigits, overflowExponent) < 0
        && compare(digits, first, scale, underflowDigits, underflowExponent) > 0;
}

} // namespace

namespace {

bool scanDocument(QByteArrayView bytes, bool objectOnly) noexcept
{
    Cursor in{reinterpret_cast<const Byte*>(bytes.data()), reinterpret_cast<const Byte*>(bytes.data()) + bytes.size()};
    // A byte order mark may be ignored (RFC 8259, 8.1); Qt does.
    if (in.end - in.p >= 3 && in.p[0] == 0xEF && in.p[1] == 0xBB && in.p[2] == 0xBF)
        in.p += 3;
    if (!in.eatSpace() || (objectOnly && *in.p != '{'))
        return false;

    // One bit a level: set for an object, clear for an array.
    std::uint64_t objects[JsonValidity::nestingLimit / 64 + 1] = {};
    int depth = 0;
    bool inObject = false;
    Byte c = 0;
    goto value;

    // The grammar as a small automaton.
objectStart:
    c = in.nextToken();
    if (c == '}')
        goto close;
    if (c != '"')
        return false;
member:
    if (!in.scanString() || in.nextToken() != ':' || !in.eatSpace())
        return false;
value:
    // Something is left here: the step before ate the space and checked.
    switch (*in.p++) {
    case '{':
    case '[':
        inObject = in.p[-1] == '{';
        if (++depth > JsonValidity::nestingLimit)
            return false;
        if (inObject)
            objects[depth / 64] |= std::uint64_t{1} << (depth % 64);
        else
            objects[depth / 64] &= ~(std::uint64_t{1} << (depth % 64));
        if (inObject)
            goto objectStart;
        if (!in.eatSpace())
            return false;
        if (*in.p != ']')
            goto value;
        ++in.p;
        goto close;
    case 'n':
        if (!in.scanLiteral("ull"))
            return false;
        break;
    case 't':
        if (!in.scanLiteral("rue"))
            return false;
        break;
    case 'f':
        if (!in.scanLiteral("alse"))
            return false;
        break;
    case '"':
        if (!in.scanString())
            return false;
        break;
    default:
        --in.p;
        if (!in.scanNumber())
            return false;
        break;
    }
afterValue:
    if (depth == 0) {
        in.eatSpace();
        return in.p == in.end;
    }
    c = in.nextToken();
    if (c == ',') {
        if (!inObject)
            goto arrayValue;
        if (in.nextToken() == '"')
            goto member;
        return false;
    }
    if (c != (inObject ? '}' : ']'))
        return false;
close:
    --depth;
    inObject = (objects[depth / 64] >> (depth % 64)) & 1;
    goto afterValue;
arrayValue:
    if (!in.eatSpace())
        return false;
    goto value;
}

} // namespace

bool JsonValidity::isObjectDocument(QByteArrayView bytes) noexcept
{
    return scanDocument(bytes, true);
}

bool JsonValidity::isDocument(QByteArrayView bytes) noexcept
{
    return scanDocument(bytes, false);
}

} // namespace halvo
