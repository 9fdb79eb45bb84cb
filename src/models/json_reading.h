#pragma once

#include "shared/error_base.h"
#include "shared/json_values.h"

#include <QByteArray>
#include <QCborMap>
#include <QCborValue>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>

#include <limits>
#include <optional>
#include <vector>

namespace halvo {

enum class DecodingErrorCase { dataCorrupted };

// A value that does not decode as the model its reader expects. `description` (the payload) names
// what was wrong (for example "empty activation_key"); it never carries the value itself.
class DecodingError : public ErrorBase<DecodingError, DecodingErrorCase, QString> {
public:
    static constexpr const char* typeName = "DecodingError";
    static constexpr CaseName<Case> caseNames[] = {{Case::dataCorrupted, "dataCorrupted"}};

    explicit DecodingError(QString description) : ErrorBase(Case::dataCorrupted, std::move(description)) {}
    const QString& description() const noexcept { return payload(); }
};

namespace Json {

// A member name prepared once for comparing with an object's keys in place.
class Key {
public:
    explicit Key(QLatin1StringView name) : name_(name), value_(name) {}
    QLatin1StringView name() const { return name_; }
    const QCborValue& value() const { return value_; }

private:
    QLatin1StringView name_;
    QCborValue value_;
};

// One member's value, readable as JSON (the readers above) or compared in place as stored.
class Member {
public:
    Member(QJsonValueConstRef json, QCborValueConstRef stored) : json_(json), stored_(stored) {}
    const QJsonValueConstRef& json() const { return json_; }
    // Whether the value is exactly `value` (same type and content), without copying it out.
    bool equals(const QCborValue& value) const { return stored_ == value; }
    QCborValue stored() const { return stored_; }

private:
    QJsonValueConstRef json_;
    QCborValueConstRef stored_;
};

// Finds members of one object without making a QString of each key. Qt keeps an object's keys
// sorted, so asking in that order usually finds each key at the member after the last one found,
// checked in place; any other key falls back to a search, so the order only matters for speed.
class Members {
public:
    explicit Members(const QJsonObject& object) : object_(object), stored_(QCborMap::fromJsonObject(object)), size_(object.size())
    {
    }
    std::optional<Member> find(const Key& key)
    {
        if (next_ < size_) {
            const auto guess = stored_.constBegin() + next_;
            if (guess.key() == key.value())
                return at(next_++);
        }
        const auto found = object_.constFind(key.name());
        if (found == object_.constEnd())
            return std::nullopt;
        const qsizetype index = found - object_.constBegin();
        next_ = index + 1;
        return at(index);
    }

private:
    Member at(qsizetype index) const { return Member(*(object_.constBegin() + index), (stored_.constBegin() + index).value()); }

    const QJsonObject& object_;
    QCborMap stored_;
    qsizetype size_;
    qsizetype next_ = 0;
};

// Texts that repeat across a list (countries, codes, statuses), made once and shared. A text equal
// to the one last read in its slot is reused without being copied out of the document.
class SharedTexts {
public:
    QString text(std::size_t slot, const Member& member);

private:
    struct Last {
        QCborValue stored;
        QString text;
    };
    std::vector<Last> last_;
    QSet<QString> texts_;
};

// The readers above on a member found by Members; a missing member gives nothing.
inline std::optional<qint64> integer(const std::optional<Member>& member)
{
    return member ? integer(member->json()) : std::nullopt;
}
inline std::optional<double> number(const std::optional<Member>& member)
{
    return member ? number(member->json()) : std::nullopt;
}
inline std::optional<bool> boolean(const std::optional<Member>& member)
{
    return member ? boolean(member->json()) : std::nullopt;
}
// Required members found by Members: throw DecodingError naming `key` when missing or mistyped.
QString requireString(const std::optional<Member>& member, const Key& key);
// The same, with the text shared through `shared` (in its `slot`) when given.
QString requireString(const std::optional<Member>& member, const Key& key, SharedTexts* shared, std::size_t slot);
qint64 requireInteger(const std::optional<Member>& member, const Key& key);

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
