/*
 * Checks a compressed rule-set file and throws a Refusal at the first thing it does not accept; a
 * normal return means the file passed. The checks run from the outer layer inward: header,
 * compression and checksum, then the rules, whose only permitted content is domain tries.
 * Unpacking is limited by a size cap, reads from the payload go through a bounds-checked reader,
 * and each trie is walked once without recursion.
 */
#include "services/vpn/rule_set_inspector.h"

#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <vector>

namespace halvo::RuleSetInspector {

namespace {

using Case = RuleSetRefusalCase;

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// A bounds-checked reader of the payload; every shortage is `malformed`.
struct Reader {
    const unsigned char* data;
    qsizetype size;
    // Never passes size, so left() is never negative and can be cast to unsigned.
    qsizetype at = 0;

    qsizetype left() const { return size - at; }
    std::uint8_t byte()
    {
        if (at >= size)
            throw Refusal(Case::malformed);
        return data[at++];
    }
    // Seven bits per byte, lowest group first, with the high bit set while more follow: 0xAC 0x02
    // gives 44 + (2 << 7) = 300.
    std::uint64_t uvarint()
    {
        std::uint64_t value = 0;
        for (int i = 0; i < 10; ++i) {
            const std::uint8_t b = byte();
            // The tenth byte starts at bit 63, so only its lowest bit fits in the value; a
            // continuation bit is refused here too.
            if (i == 9 && b > 1)
                throw Refusal(Case::malformed);
            value |= std::uint64_t(b & 0x7F) << (7 * i);
            if (!(b & 0x80))
                return value;
        }
        throw Refusal(Case::malformed);
    }
    std::vector<std::uint64_t> words()
    {
        const std::uint64_t count = uvarint();
        // Dividing what is left, rather than multiplying the count, cannot overflow, and the test
        // must precede the allocation so that a huge count reserves nothing.
        if (std::uint64_t(left()) / 8 < count)
            throw Refusal(Case::malformed);
        std::vector<std::uint64_t> out(count);
        for (auto& word : out) {
            word = qFromBigEndian<std::uint64_t>(data + at);
            at += 8;
        }
        return out;
    }
    // A view into the payload, which outlives it.
    QByteArrayView bytes()
    {
        const std::uint64_t count = uvarint();
        // Compared before the casts below, which are then sure to fit.
        if (std::uint64_t(left()) < count)
            throw Refusal(Case::malformed);
        const QByteArrayView out(data + at, qsizetype(count));
        at += qsizetype(count);
        return out;
    }
};

bool bit(const std::vector<std::uint64_t>& words, std::uint64_t i)
{
    return (words[i / 64] >> (i % 64)) & 1;
}

// The bitmap lists the nodes level by level: a 0 is an edge with one byte in labels, a 1 closes
// the node, and the edge numbered k from 0 leads to node k + 1. Node 0 is the root.
void checkDomainTrie(const std::vector<std::uint64_t>& leaves, const std::vector<std::uint64_t>& bitmap, QByteArrayView labels)
{
    std::uint64_t nodes = 0;
    std::int64_t highest = -1;
    for (std::size_t w = 0; w < bitmap.size(); ++w) {
        nodes += std::popcount(bitmap[w]);
        if (bitmap[w])
            highest = std::int64_t(w * 64 + 63 - std::countl_zero(bitmap[w]));
    }
    // A trie of n nodes has n closing bits and n - 1 edges, so its last bit has index 2n - 2. The
    // bits 0, 1, 1 make 2 nodes, a last index of 2 and one label byte. Of leaves only the size
    // matters: one bit per node.
    if (bitmap.empty() || nodes == 0 || std::uint64_t(highest) != 2 * nodes - 2 || std::uint64_t(labels.size()) != nodes - 1
        || leaves.size() * 64 < nodes)
        throw Refusal(Case::malformed);
    if (nodes == 1)
        return;
    // A node's state in one byte: the labels begun on the way from the root (at most 2 counted)
    // and, in bit 2, whether it lies inside a label. The next state comes from a table by whether
    // the edge is a "."; the markers (0x0A, 0x0D) are rare and checked apart.
    constexpr std::uint8_t inside = 4;
    // Rows are the current state, columns "not a dot" and "dot". Along "a.b" the state goes from 0
    // to 5, then 1, then 6: a label begins only with the first byte outside one, and the count
    // stays at 2 from there on.
    static constexpr std::uint8_t next[8][2] = {{1 | inside, 0}, {2 | inside, 1}, {2 | inside, 2}, {0, 0},
                                                {0 | inside, 0}, {1 | inside, 1}, {2 | inside, 2}, {0, 0}};
    std::vector<std::uint8_t> states(nodes, 0);
    std::uint64_t firstSet = 0;
    while (!bit(bitmap, firstSet))
        ++firstSet;
    // The 0 bits before the first 1 are the root's edges, so nodes 1 to rootChildren are its
    // children.
    const std::uint64_t rootChildren = firstSet;
    const auto* label = reinterpret_cast<const std::uint8_t*>(labels.constData());
    // The bits before the last one hold exactly nodes - 1 edges and nodes - 1 closing bits, which
    // keeps every index into label and states below in range.
    const std::uint64_t end = std::uint64_t(highest);
    std::uint64_t parent = 0; // the 1 bits before the current word: each closes a node
    std::uint64_t k = 0;      // edges seen, so the child's index is k + 1
    // Only the 0 bits (the edges) are visited. A node's index is the count of 1 bits before its
    // edge: within a word, the bit position less the 0 bits before it (no popcount, which
    // baseline x86-64 lacks as an instruction).
    for (std::uint64_t w = 0; w * 64 < end; ++w) {
        const std::uint64_t width = std::min<std::uint64_t>(64, end - w * 64);
        // Masks off the bits from end onward. A full word is handled apart because shifting a
        // 64-bit value by 64 is undefined.
        const std::uint64_t valid = width == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << width) - 1;
        std::uint64_t zerosBefore = 0;
        for (std::uint64_t zeros = ~bitmap[w] & valid; zeros; zeros &= zeros - 1, ++zerosBefore) {
            // With the bits 0, 0, 1, 0 in the first word, the third edge is at position 3 with two
            // 0 bits before it, so it belongs to node 1.
            const std::uint64_t at = parent + std::uint64_t(std::countr_zero(zeros)) - zerosBefore;
            const std::uint8_t b = label[k];
            const std::uint8_t p = states[at];
            if (b == 0x0A || b == 0x0D) [[unlikely]] {
                if (at == 0)
                    throw Refusal(b == 0x0A ? Case::emptyLabel : Case::matchesEverything);
                // The byte at index at - 1 is on the edge into this node, so a 0x0D marker must
                // directly follow a dot.
                if (b == 0x0D && label[at - 1] != '.')
                    throw Refusal(Case::partialLabel);
                // For a child of the root, that dot is the very first byte and no label stands
                // before it.
                if (b == 0x0D && at <= rootChildren)
                    throw Refusal(Case::emptyLabel);
                // At least two labels must have begun before a marker: after "a." the count is 1
                // and is refused, after "a.b." it is 2.
                if ((p & 3) < 2)
                    throw Refusal(Case::wholeZone);
            }
            states[k + 1] = next[p][b == '.'];
            ++k;
        }
        parent += width - zerosBefore;
    }
}

} // namespace

QString Refusal::reason() const
{
    switch (kind()) {
    case Case::item: return text("item ") + QString::number(payload());
    case Case::notRuleSet: return text("not-srs");
    case Case::version: return text("version");
    case Case::compression: return text("zlib");
    case Case::checksum: return text("checksum");
    case Case::tooLarge: return text("too-large");
    case Case::malformed: return text("malformed");
    case Case::logicalRule: return text("logical-rule");
    case Case::inverted: return text("inverted");
    case Case::noDomainItem: return text("empty-rule");
    case Case::matchesEverything: return text("matches-everything");
    case Case::partialLabel: return text("partial-label");
    case Case::emptyLabel: return text("empty-label");
    case Case::tooManyRules: return text("too-many-rules");
    case Case::wholeZone: return text("whole-zone");
    }
    return text("malformed");
}

// Unpacks raw DEFLATE data into at most cap bytes. The input must hold at least one byte, because
// its last one is split off; inspect ensures this by its length test.
QByteArray inflate(const QByteArray& deflate, qsizetype cap)
{
    // Negative window bits select data without the zlib header and checksum, which inspect checks
    // itself.
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        throw Refusal(Case::compression);
    // Declared only after a successful init, so that the stream is released on the return and on
    // every throw below.
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&stream};
    QByteArray payload;
    payload.reserve(std::min<qsizetype>(cap, deflate.size() * 4));
    std::vector<unsigned char> buffer(65536);
    auto* input = reinterpret_cast<unsigned char*>(const_cast<char*>(deflate.constData()));
    // The last byte is held back: the stream must not end before it, and must end with it.
    for (int phase = 1; phase <= 2; ++phase) {
        stream.next_in = phase == 1 ? input : input + deflate.size() - 1;
        stream.avail_in = phase == 1 ? uInt(deflate.size() - 1) : 1;
        for (;;) {
            stream.next_out = buffer.data();
            stream.avail_out = uInt(buffer.size());
            const uInt before = stream.avail_in;
            const int result = ::inflate(&stream, phase == 1 ? Z_NO_FLUSH : Z_FINISH);
            const qsizetype produced = qsizetype(buffer.size() - stream.avail_out);
            // Tested before appending, so the payload itself never grows beyond the cap.
            if (payload.size() + produced > cap)
                throw Refusal(Case::tooLarge);
            payload.append(reinterpret_cast<const char*>(buffer.data()), produced);
            if (result == Z_STREAM_END) {
                if (phase == 1 || stream.avail_in != 0)
                    throw Refusal(Case::compression);
                return payload;
            }
            // Z_BUF_ERROR only says that no progress was possible with the current buffers; the
            // tests below decide what that means.
            if (result != Z_OK && result != Z_BUF_ERROR)
                throw Refusal(Case::compression);
            const bool filled = stream.avail_out == 0;
            // A full output buffer may leave more output waiting, so used-up input ends the phase
            // only when there was room to spare. In the second phase this means that the stream
            // did not end with its last byte.
            if (stream.avail_in == 0 && !filled) {
                if (phase == 1)
                    break;
                throw Refusal(Case::compression);
            }
            // Neither input nor output moved, so another round would repeat forever.
            if (produced == 0 && before == stream.avail_in)
                throw Refusal(Case::compression);
        }
    }
    throw Refusal(Case::compression);
}

void inspect(const QByteArray& file)
{
    const qsizetype n = file.size();
    if (n < 4 || !file.startsWith("SRS"))
        throw Refusal(Case::notRuleSet);
    const auto version = static_cast<std::uint8_t>(file[3]);
    if (version < 1 || version > 5)
        throw Refusal(Case::version);
    // Four bytes of header, two of zlib header, at least one of data and four of checksum make 11.
    if (n < 11)
        throw Refusal(Case::compression);
    const auto cmf = static_cast<std::uint8_t>(file[4]);
    const auto flg = static_cast<std::uint8_t>(file[5]);
    // Requires the deflate method, a window within the zlib limit, no preset dictionary and a
    // header divisible by 31: 0x78 0x9C gives 30876 = 31 * 996.
    if ((cmf & 0x0F) != 8 || (cmf & 0x80) || (flg & 0x20) || (cmf * 256 + flg) % 31 != 0)
        throw Refusal(Case::compression);
    // The DEFLATE data in place, without a copy.
    const QByteArray payload = inflate(QByteArray::fromRawData(file.constData() + 6, n - 10), payloadCap);
    const auto* tail = reinterpret_cast<const unsigned char*>(file.constData()) + n - 4;
    const std::uint32_t stored = (std::uint32_t(tail[0]) << 24) | (std::uint32_t(tail[1]) << 16) | (std::uint32_t(tail[2]) << 8)
                               | tail[3];
    // The checksum covers the unpacked bytes, so it can be compared only after inflate.
    if (std::uint32_t(adler32(1, reinterpret_cast<const Bytef*>(payload.constData()), uInt(payload.size()))) != stored)
        throw Refusal(Case::checksum);

    Reader r{reinterpret_cast<const unsigned char*>(payload.constData()), payload.size()};
    const std::uint64_t rules = r.uvarint();
    if (rules > ruleCap)
        throw Refusal(Case::tooManyRules);
    for (std::uint64_t rule = 0; rule < rules; ++rule) {
        const std::uint8_t type = r.byte();
        if (type == 1)
            throw Refusal(Case::logicalRule);
        if (type != 0)
            throw Refusal(Case::malformed);
        int domainItems = 0;
        // A rule is a run of items closed by 0xFF and one more byte, which must be 0.
        for (bool done = false; !done;) {
            const std::uint8_t item = r.byte();
            if (item == 2) {
                r.byte(); // present, not examined
                const auto leaves = r.words();
                const auto bitmap = r.words();
                const QByteArrayView labels = r.bytes();
                checkDomainTrie(leaves, bitmap, labels);
                ++domainItems;
            } else if (item == 0xFF) {
                if (r.byte() != 0)
                    throw Refusal(Case::inverted);
                if (domainItems == 0)
                    throw Refusal(Case::noDomainItem);
                done = true;
            } else {
                // Other items cannot be stepped over, as nothing here knows their length; the type
                // number goes into the reason.
                throw Refusal(Case::item, item);
            }
        }
    }
    // The payload must end with its last rule; a count of 0 passes only with nothing after it.
    if (r.left() != 0)
        throw Refusal(Case::malformed);
}

} // namespace halvo::RuleSetInspector
