/*
 * Renders values as indented text by overload resolution on dumpValue. dump() creates a Dumper and
 * passes the value to dumpAny, which calls the matching overload or falls back to the type's name.
 * Containers and record fields call dumpAny again for their parts, so nesting follows the value's
 * own structure. The text and the indent depth live in the one Dumper that is passed down, so each
 * opened block or record has to be closed before its caller goes on.
 */
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <concepts>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

namespace halvo {

// A readable, indented dump of a value, for test failures and diagnostics. A type opts in with
// an overload found by argument-dependent lookup:
//     friend void dumpValue(Dumper& d, const State& s)
//     { d.record("State").field("destination", s.destination).field("banner", s.banner); }
// A type without one prints its name.
class Dumper {
public:
    QString text() const { return out_; }

    Dumper& raw(const QString& s)
    {
        out_ += s;
        return *this;
    }

    // Begins a record; end it with end() after its fields (record() with no fields prints the name).
    Dumper& record(const QString& name)
    {
        // Nothing is written yet: whether the name gets a parenthesis is known only at the first
        // field() or at end(). The two stacks grow and shrink together, one entry for each open
        // record.
        pending_.push_back(name);
        pendingFields_.push_back(0);
        return *this;
    }

    template<class T>
    Dumper& field(const QString& name, const T& value);

    Dumper& end()
    {
        // Needs an open record, as back() on an empty vector is undefined. A record "State" with
        // one field `banner` that is nil gives "State(", an indented "banner: nil" and ")" on
        // three lines; without fields it gives just "State".
        if (pendingFields_.back() == 0)
            out_ += pending_.back();
        else
            closeBlock(u')');
        pending_.pop_back();
        pendingFields_.pop_back();
        return *this;
    }

    void openBlock(const QString& head, QChar open)
    {
        out_ += head + open;
        ++indent_;
    }
    void newline() { out_ += u'\n' + QString(indent_ * 2, u' '); }
    void closeBlock(QChar close)
    {
        // Outdent before the line break, so that the bracket lines up with the line that opened
        // the block.
        --indent_;
        newline();
        out_ += close;
    }

    static QString typeName(const std::type_info& info);

private:
    QString out_;
    int indent_ = 0;
    std::vector<QString> pending_;
    std::vector<int> pendingFields_;
};

inline void dumpValue(Dumper& d, bool v)
{
    d.raw(v ? QStringLiteral("true") : QStringLiteral("false"));
}
template<class T>
requires(std::integral<T> && !std::same_as<T, bool>) void dumpValue(Dumper& d, T v)
{
    d.raw(QString::number(v));
}
template<std::floating_point T>
void dumpValue(Dumper& d, T v)
{
    // 17 significant digits tell any two different doubles apart, at the price of 0.1 printing as
    // 0.10000000000000001.
    d.raw(QString::number(v, 'g', 17));
}
inline void dumpValue(Dumper& d, const QString& v)
{
    d.raw(u'"' + v + u'"');
}
inline void dumpValue(Dumper& d, const std::string& v)
{
    dumpValue(d, QString::fromStdString(v));
}
inline void dumpValue(Dumper& d, const char* v)
{
    dumpValue(d, QString::fromUtf8(v));
}
inline void dumpValue(Dumper& d, const QByteArray& v)
{
    // Only the size goes out, so arrays of equal length print alike.
    d.raw(QStringLiteral("<%1 bytes>").arg(v.size()));
}
inline void dumpValue(Dumper& d, const QDateTime& v)
{
    d.raw(v.isValid() ? v.toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("<invalid date>"));
}
inline void dumpValue(Dumper& d, const QUrl& v)
{
    d.raw(v.toString());
}
inline void dumpValue(Dumper& d, const QUuid& v)
{
    d.raw(v.toString(QUuid::WithoutBraces));
}
inline void dumpValue(Dumper& d, std::monostate)
{
    d.raw(QStringLiteral("()"));
}
template<class Rep, class Period>
void dumpValue(Dumper& d, std::chrono::duration<Rep, Period> v)
{
    // Converted to seconds whatever the unit: 1500 ms prints as "1.5s".
    d.raw(QStringLiteral("%1s").arg(std::chrono::duration<double>(v).count()));
}
template<class T>
requires std::is_enum_v<T>
void dumpValue(Dumper& d, T v)
{
    // C++ offers no enumerator names here, so the underlying number is shown, as in "Kind(1)" for
    // an enum Kind.
    d.raw(QStringLiteral("%1(%2)").arg(Dumper::typeName(typeid(T))).arg(static_cast<long long>(v)));
}

// Declared ahead of its definition because the container overloads below call it for their
// elements, while it in turn chooses among those overloads.
template<class T>
void dumpAny(Dumper& d, const T& v);

template<class T>
void dumpValue(Dumper& d, const std::optional<T>& v)
{
    if (v)
        dumpAny(d, *v);
    else
        d.raw(QStringLiteral("nil"));
}

template<class Range>
void dumpSequence(Dumper& d, const Range& r)
{
    if (r.begin() == r.end()) {
        d.raw(QStringLiteral("[]"));
        return;
    }
    d.openBlock({}, u'[');
    for (const auto& e : r) {
        d.newline();
        dumpAny(d, e);
        // The comma follows the last element too, so appending an element leaves the earlier lines
        // unchanged in a diff.
        d.raw(QStringLiteral(","));
    }
    d.closeBlock(u']');
}

template<class T>
void dumpValue(Dumper& d, const std::vector<T>& v)
{
    dumpSequence(d, v);
}
template<class T>
void dumpValue(Dumper& d, const QList<T>& v)
{
    dumpSequence(d, v);
}
template<class T>
void dumpValue(Dumper& d, const std::set<T>& v)
{
    dumpSequence(d, v);
}
template<class K, class V>
void dumpValue(Dumper& d, const std::map<K, V>& m)
{
    if (m.empty()) {
        d.raw(QStringLiteral("[:]"));
        return;
    }
    d.openBlock({}, u'[');
    for (const auto& [k, v] : m) {
        d.newline();
        dumpAny(d, k);
        d.raw(QStringLiteral(": "));
        dumpAny(d, v);
        d.raw(QStringLiteral(","));
    }
    d.closeBlock(u']');
}
template<class... Ts>
void dumpValue(Dumper& d, const std::variant<Ts...>& v)
{
    std::visit([&](const auto& alt) { dumpAny(d, alt); }, v);
}

// The Dumper argument brings namespace halvo into the lookup, so overloads for standard and Qt
// types are found as well. An overload must be declared before the first dump of its type, because
// the compiler may reuse the answer it got then.
template<class T>
concept Dumpable = requires(Dumper& d, const T& v)
{
    dumpValue(d, v);
};

template<class T>
void dumpAny(Dumper& d, const T& v)
{
    if constexpr (Dumpable<T>)
        dumpValue(d, v);
    else
        d.raw(Dumper::typeName(typeid(T)));
}

template<class T>
Dumper& Dumper::field(const QString& name, const T& value)
{
    // The first field writes the held-back name and opens the block. The count goes up before the
    // value is dumped, since a nested record pushes its own entries onto the stacks.
    if (pendingFields_.back()++ == 0)
        openBlock(pending_.back(), u'(');
    newline();
    out_ += name + QStringLiteral(": ");
    dumpAny(*this, value);
    return *this;
}

template<class T>
QString dump(const T& value)
{
    Dumper d;
    dumpAny(d, value);
    return d.text();
}

// Lines of `before` and `after` around their differences, marked "-" and "+".
QString dumpDiff(const QString& before, const QString& after);

} // namespace halvo
