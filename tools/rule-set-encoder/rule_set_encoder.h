#pragma once

// Writes binary rule-set files: domain keys (written backwards, markers included) as level-order
// succinct tries, rules, the zlib stream and the header. For the seed list and the tests.

#include <QByteArray>
#include <QList>

#include <zlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace halvo::RuleSetEncoder {

inline void uvarint(QByteArray& out, std::uint64_t value)
{
    do {
        std::uint8_t b = value & 0x7F;
        value >>= 7;
        if (value)
            b |= 0x80;
        out.append(char(b));
    } while (value);
}

inline void words(QByteArray& out, const std::vector<std::uint64_t>& list)
{
    uvarint(out, list.size());
    for (const std::uint64_t word : list) {
        for (int i = 7; i >= 0; --i)
            out.append(char((word >> (8 * i)) & 0xFF));
    }
}

inline void setBit(std::vector<std::uint64_t>& bits, std::uint64_t i)
{
    if (bits.size() <= i / 64)
        bits.resize(i / 64 + 1);
    bits[i / 64] |= std::uint64_t(1) << (i % 64);
}

// A domain item (type byte included) holding `keys`.
inline QByteArray domainItem(const QList<QByteArray>& keys)
{
    struct Node {
        std::map<std::uint8_t, std::unique_ptr<Node>> children;
        bool leaf = false;
    };
    Node root;
    for (const QByteArray& key : keys) {
        Node* at = &root;
        for (const char c : key) {
            auto& child = at->children[std::uint8_t(c)];
            if (!child)
                child = std::make_unique<Node>();
            at = child.get();
        }
        at->leaf = true;
    }
    std::vector<const Node*> order{&root};
    std::vector<std::uint64_t> leaves, bitmap;
    QByteArray labels;
    std::uint64_t bitIndex = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i]->leaf)
            setBit(leaves, i);
        for (const auto& [byte, child] : order[i]->children) {
            labels.append(char(byte));
            order.push_back(child.get());
            ++bitIndex; // a 0 bit per edge
        }
        setBit(bitmap, bitIndex++);
    }
    leaves.resize(std::max<std::size_t>(leaves.size(), (order.size() + 63) / 64));
    QByteArray out(1, char(2));
    out.append(char(0));
    words(out, leaves);
    words(out, bitmap);
    uvarint(out, labels.size());
    out.append(labels);
    return out;
}

// A default rule of the given items.
inline QByteArray rule(const QList<QByteArray>& items, bool inverted = false)
{
    QByteArray out(1, char(0));
    for (const auto& item : items)
        out.append(item);
    out.append(char(0xFF));
    out.append(char(inverted ? 1 : 0));
    return out;
}

inline QByteArray payload(const QList<QByteArray>& rules)
{
    QByteArray out;
    uvarint(out, rules.size());
    for (const auto& r : rules)
        out.append(r);
    return out;
}

// "SRS", the version, then the payload as a zlib stream (header, DEFLATE data, Adler-32).
inline QByteArray file(const QByteArray& payload, std::uint8_t version = 1)
{
    uLongf size = compressBound(uLong(payload.size()));
    QByteArray z(qsizetype(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(payload.constData()), uLong(payload.size()),
              9);
    z.resize(qsizetype(size));
    return QByteArray("SRS") + char(version) + z;
}

// Domain names to keys: written backwards, each ending with the domain marker.
inline QList<QByteArray> domainKeys(const QList<QByteArray>& names)
{
    QList<QByteArray> keys;
    for (const QByteArray& name : names) {
        QByteArray key;
        for (auto it = name.rbegin(); it != name.rend(); ++it)
            key.append(*it);
        keys.append(key + char(0x0A));
    }
    return keys;
}

} // namespace halvo::RuleSetEncoder
