/*
 * Parses JSON text into Qt values, reads members out of them and writes compact text again, for
 * the models' decode and encode methods. The require functions turn a missing or mistyped member
 * into a DecodingError naming the key, so a model can read field after field without checks of its
 * own. SharedTexts carries state from one element of a list to the next, and ObjectWriter gathers
 * text in its buffer until finish() hands it over.
 */
#include "models/json_reading.h"

#include "shared/json_validity.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>


namespace halvo {

namespace Json {

// Reading "DE", "DE", "FR", "DE" in one slot: the second equals the last text and is returned at
// once, while the fourth is built again but the set gives back its first "DE", so equal texts
// share storage.
QString SharedTexts::text(std::size_t slot, const Member& member)
{
    if (slot >= last_.size())
        last_.resize(slot + 1);
    // Taken after the resize, which may move the elements. A new slot holds an undefined value
    // that equals no string, so its first text goes through the set.
    Last& last = last_[slot];
    if (member.equals(last.stored))
        return last.text;
    last.text = *texts_.insert(member.json().toString());
    last.stored = member.stored();
    return last.text;
}

bool isAbsent(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isUndefined() || value.isNull();
}

QString requireString(const QJsonObject& object, QLatin1StringView key)
{
    if (auto s = stringMember(object, key))
        return *std::move(s);
    throw DecodingError(QStringLiteral("%1 is missing or not a string").arg(key));
}

qint64 requireInteger(const QJsonObject& object, QLatin1StringView key)
{
    if (auto i = integerMember(object, key))
        return *i;
    throw DecodingError(QStringLiteral("%1 is missing or not an integer").arg(key));
}

QString requireString(const std::optional<Member>& member, const Key& key)
{
    if (member && member->json().isString())
        return member->json().toString();
    throw DecodingError(QStringLiteral("%1 is missing or not a string").arg(key.name()));
}

QString requireString(const std::optional<Member>& member, const Key& key, SharedTexts* shared, std::size_t slot)
{
    if (!shared)
        return requireString(member, key);
    // The type is checked here because SharedTexts::text would turn a value that is not a string
    // into "" without an error.
    if (member && member->json().isString())
        return shared->text(slot, *member);
    throw DecodingError(QStringLiteral("%1 is missing or not a string").arg(key.name()));
}

qint64 requireInteger(const std::optional<Member>& member, const Key& key)
{
    if (auto i = integer(member))
        return *i;
    throw DecodingError(QStringLiteral("%1 is missing or not an integer").arg(key.name()));
}

QJsonArray requireArray(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        throw DecodingError(QStringLiteral("%1 is missing or not an array").arg(key));
    return value.toArray();
}

QJsonValue parse(const QByteArray& bytes)
{
    if (!JsonValidity::isDocument(bytes))
        throw DecodingError(QStringLiteral("not JSON"));
    // QJsonDocument accepts only an object or an array at the top level; wrapping the text in an
    // array lets a scalar top level ("null", a string, a number) parse as the JSON it is.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError) {
        if (document.isObject())
            return document.object();
        return document.array();
    }
    QByteArray wrapped;
    wrapped.reserve(bytes.size() + 2);
    wrapped.append('[').append(bytes).append(']');
    // Exactly one element must come out: wrapped, an empty text would give none and "1,2" would
    // give two.
    const QJsonDocument scalar = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || scalar.array().size() != 1)
        throw DecodingError(QStringLiteral("not JSON"));
    return scalar.array().at(0);
}

QJsonObject parseObject(const QByteArray& bytes)
{
    if (!JsonValidity::isDocument(bytes))
        throw DecodingError(QStringLiteral("not JSON"));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("not JSON"));
    // Text such as [1] parses but fails here, with a message that sets it apart from text that is
    // not JSON.
    if (!document.isObject())
        throw DecodingError(QStringLiteral("the top level is not an object"));
    return document.object();
}

QByteArray compact(const QJsonValue& value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A scalar is written inside an array and the brackets are cut off: true becomes "[true]", six
    // bytes, and mid(1, 4) leaves "true".
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

ObjectWriter& ObjectWriter::add(QLatin1StringView key, const QJsonValue& value)
{
    return addRaw(key, compact(value));
}

ObjectWriter& ObjectWriter::addRaw(QLatin1StringView key, const QByteArray& json)
{
    // The buffer starts as "{", so a size of 1 means no member has been written and no comma is
    // due.
    if (text_.size() > 1)
        text_.append(',');
    // Keys are the models' own ASCII names and need no escaping.
    text_.append('"').append(key.data(), key.size()).append("\":").append(json);
    return *this;
}

QByteArray ObjectWriter::finish()
{
    // Must be the last call on a writer, since the buffer is moved out to the caller.
    text_.append('}');
    return std::move(text_);
}

} // namespace Json

} // namespace halvo
