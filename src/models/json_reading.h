#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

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

// Strict readers of one JSON value: a value of another JSON type gives nothing.
namespace Json {

std::optional<QString> string(const QJsonValue& value);
// A JSON number with no fractional part that fits in 64 bits.
std::optional<qint64> integer(const QJsonValue& value);
std::optional<double> number(const QJsonValue& value);
std::optional<bool> boolean(const QJsonValue& value);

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
