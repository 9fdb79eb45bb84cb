#pragma once

#include "shared/seconds_date.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>

#include <cmath>
#include <limits>
#include <optional>

namespace halvo {

// Strict readers of one JSON value (a QJsonValue, or a reference into an object or array): a
// value of another JSON type gives nothing.
namespace Json {

template<typename Value>
std::optional<QString> string(const Value& value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// A JSON number with no fractional part that fits in 64 bits.
template<typename Value>
std::optional<qint64> integer(const Value& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() gives the value when it is a whole number inside 64 bits (an integer as parsed,
    // or a double such as 3.0), else the default; the default itself is checked apart.
    constexpr qint64 marker = std::numeric_limits<qint64>::min();
    const qint64 result = value.toInteger(marker);
    if (result != marker)
        return result;
    if (value.toDouble() == -9223372036854775808.0)
        return marker;
    return std::nullopt;
}

template<typename Value>
std::optional<double> number(const Value& value)
{
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

// A date as the platform's JSON coder writes it: a number of seconds since 2001-01-01T00:00:00Z.
template<typename Value>
std::optional<SecondsDate> date(const Value& value)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return SecondsDate::fromReferenceSeconds(value.toDouble());
}

template<typename Value>
std::optional<bool> boolean(const Value& value)
{
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

// The same on an object's member, read in place (no copy of the value); a missing member gives nothing.
template<typename Read>
auto member(const QJsonObject& object, QLatin1StringView key, Read read) -> decltype(read(*object.constBegin()))
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return std::nullopt;
    return read(*it);
}
inline std::optional<QString> stringMember(const QJsonObject& object, QLatin1StringView key)
{
    return member(object, key, [](const QJsonValueConstRef& v) { return string(v); });
}
inline std::optional<qint64> integerMember(const QJsonObject& object, QLatin1StringView key)
{
    return member(object, key, [](const QJsonValueConstRef& v) { return integer(v); });
}
inline std::optional<double> numberMember(const QJsonObject& object, QLatin1StringView key)
{
    return member(object, key, [](const QJsonValueConstRef& v) { return number(v); });
}
inline std::optional<bool> booleanMember(const QJsonObject& object, QLatin1StringView key)
{
    return member(object, key, [](const QJsonValueConstRef& v) { return boolean(v); });
}

} // namespace Json

} // namespace halvo
