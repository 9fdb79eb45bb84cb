#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <limits>
#include <optional>
#include <stdexcept>

namespace halvo {

// A value that does not decode as the model its reader expects. `description` names what was
// wrong (for example "empty activation_key"); it never carries the value itself.
class DecodingError : public std::runtime_error {
public:
    explicit DecodingError(const QString& description);
    QString description() const;
};

// Strict readers of one JSON value (a QJsonValue, or a reference into an object or array): a
// value of another JSON type gives nothing.
namespace Json {

template <typename Value>
std::optional<QString> string(const Value& value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// A JSON number with no fractional part that fits in 64 bits.
template <typename Value>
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

template <typename Value>
std::optional<double> number(const Value& value)
{
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

template <typename Value>
std::optional<bool> boolean(const Value& value)
{
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

// The same on an object's member, read in place (no copy of the value); a missing member gives nothing.
template <typename Read>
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

// Whether the key is missing or holds null.
bool isAbsent(const QJsonObject& object, QLatin1StringView key);

// Required members: throw DecodingError when the key is missing or of another type.
QString requireString(const QJsonObject& object, QLatin1StringView key);
qint64 requireInteger(const QJsonObject& object, QLatin1StringView key);
QJsonArray requireArray(const QJsonObject& object, QLatin1StringView key);

// The top level of a document that must be an object.
QJsonObject parseObject(const QByteArray& bytes);
// Any JSON value at the top level (the parser's own rules); throws DecodingError when not JSON.
QJsonValue parse(const QByteArray& bytes);

// Compact JSON text of one value (any type, scalars included).
QByteArray compact(const QJsonValue& value);

// Writes a compact JSON object with its keys in the order they are added (QJsonObject sorts them).
class ObjectWriter {
public:
    ObjectWriter& add(QLatin1StringView key, const QJsonValue& value);
    // `json` is already the compact text of the value.
    ObjectWriter& addRaw(QLatin1StringView key, const QByteArray& json);
    QByteArray finish();

private:
    QByteArray text_ = QByteArray("{");
};

} // namespace Json

} // namespace halvo
