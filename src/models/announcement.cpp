#include "models/announcement.h"

#include "models/iso8601_timestamp.h"
#include "models/json_reading.h"

#include <QJsonArray>
#include <QLocale>

#include <array>
#include <utility>

namespace halvo {

namespace {

template<class E, std::size_t N>
QString rawOf(const std::array<std::pair<E, const char*>, N>& table, E value)
{
    for (const auto& [e, raw] : table) {
        if (e == value)
            return QString::fromLatin1(raw);
    }
    return {};
}

template<class E, std::size_t N>
std::optional<E> caseOf(const std::array<std::pair<E, const char*>, N>& table, const QString& raw)
{
    for (const auto& [e, name] : table) {
        if (raw == QLatin1StringView(name))
            return e;
    }
    return std::nullopt;
}

constexpr std::array<std::pair<AnnouncementType, const char*>, 8> typeNames{{
    {AnnouncementType::maintenance, "maintenance"},
    {AnnouncementType::outage, "outage"},
    {AnnouncementType::degraded, "degraded"},
    {AnnouncementType::update, "update"},
    {AnnouncementType::security, "security"},
    {AnnouncementType::policy, "policy"},
    {AnnouncementType::warning, "warning"},
    {AnnouncementType::info, "info"},
}};
constexpr std::array<std::pair<AnnouncementSeverity, const char*>, 4> severityNames{{
    {AnnouncementSeverity::critical, "critical"},
    {AnnouncementSeverity::high, "high"},
    {AnnouncementSeverity::normal, "normal"},
    {AnnouncementSeverity::low, "low"},
}};
constexpr std::array<std::pair<AnnouncementSource, const char*>, 2> sourceNames{{
    {AnnouncementSource::catalog, "catalog"},
    {AnnouncementSource::inline_, "inline"},
}};

bool absent(const QJsonValue& v)
{
    return v.isUndefined() || v.isNull();
}

[[noreturn]] void fail(QLatin1StringView key)
{
    throw DecodingError(QStringLiteral("%1 is of the wrong kind").arg(key));
}

std::optional<QString> optionalText(const QJsonObject& o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return std::nullopt;
    if (!v.isString())
        fail(key);
    return v.toString();
}

std::optional<LocalizedTexts> textsOf(const QJsonValue& v)
{
    if (!v.isObject())
        return std::nullopt;
    LocalizedTexts texts;
    const QJsonObject o = v.toObject();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        texts.insert(it.key(), it.value().toString());
    }
    return texts;
}

std::optional<LocalizedTexts> optionalTexts(const QJsonObject& o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    if (absent(v))
        return std::nullopt;
    auto texts = textsOf(v);
    if (!texts)
        fail(key);
    return texts;
}

std::optional<LocalizedTexts> paramsOf(const QJsonValue& v)
{
    if (!v.isObject())
        return std::nullopt;
    LocalizedTexts params;
    const QJsonObject o = v.toObject();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        const QJsonValue value = it.value();
        if (value.isString())
            params.insert(it.key(), value.toString());
        else if (value.isBool())
            params.insert(it.key(), value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        else if (const auto integer = Json::integer(value))
            params.insert(it.key(), QString::number(*integer));
        else if (value.isDouble())
            params.insert(it.key(), QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest));
    }
    if (params.isEmpty())
        return std::nullopt;
    return params;
}

std::optional<AnnouncementWindow> windowOf(const QJsonValue& v)
{
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    const auto start = Json::stringMember(o, QLatin1StringView("starts_at"));
    const auto end = Json::stringMember(o, QLatin1StringView("ends_at"));
    if (!start || !end)
        return std::nullopt;
    const auto startsAt = ISO8601Timestamp::parse(*start);
    const auto endsAt = ISO8601Timestamp::parse(*end);
    if (!startsAt || !endsAt || !(*endsAt > *startsAt))
        return std::nullopt;
    return AnnouncementWindow{*startsAt, *endsAt};
}

std::optional<QStringList> stringListOf(const QJsonValue& v)
{
    if (!v.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isString())
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

std::optional<AnnouncementAudience> audienceOf(const QJsonValue& v)
{
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    return AnnouncementAudience{stringListOf(o.value(QLatin1StringView("regions"))),
                                stringListOf(o.value(QLatin1StringView("platforms")))};
}

// A part's value: its leading run of numeric characters, read only when it is plain ASCII digits
// within 64 bits.
qint64 versionPartValue(QStringView part)
{
    qsizetype end = 0;
    bool asciiOnly = true;
    while (end < part.size()) {
        char32_t c = part.at(end).unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && end + 1 < part.size() && part.at(end + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(part.at(end), part.at(end + 1));
            width = 2;
        }
        if (!QChar::isNumber(c))
            break;
        if (c < u'0' || c > u'9')
            asciiOnly = false;
        end += width;
    }
    if (end == 0 || !asciiOnly)
        return 0;
    bool ok = false;
    const qint64 value = part.first(end).toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

QString AnnouncementRaw::value(AnnouncementType type)
{
    return rawOf(typeNames, type);
}
QString AnnouncementRaw::value(AnnouncementSeverity severity)
{
    return rawOf(severityNames, severity);
}
QString AnnouncementRaw::value(AnnouncementSource source)
{
    return rawOf(sourceNames, source);
}
std::optional<AnnouncementType> AnnouncementRaw::type(const QString& raw)
{
    return caseOf(typeNames, raw);
}
std::optional<AnnouncementSeverity> AnnouncementRaw::severity(const QString& raw)
{
    return caseOf(severityNames, raw);
}
std::optional<AnnouncementSource> AnnouncementRaw::source(const QString& raw)
{
    return caseOf(sourceNames, raw);
}

AnnouncementAction decodeAnnouncementAction(const QJsonObject& object)
{
    auto label = textsOf(object.value(QLatin1StringView("label")));
    if (!label)
        fail(QLatin1StringView("label"));
    const QJsonValue url = object.value(QLatin1StringView("url"));
    if (!url.isString())
        fail(QLatin1StringView("url"));
    return AnnouncementAction{*std::move(label), url.toString()};
}

Announcement Announcement::decode(const QJsonObject& o)
{
    Announcement a;
    a.id = Json::requireString(o, QLatin1StringView("id"));
    a.type = AnnouncementRaw::type(Json::requireString(o, QLatin1StringView("type"))).value_or(AnnouncementType::info);
    const QString source = Json::requireString(o, QLatin1StringView("source"));
    const auto sourceCase = AnnouncementRaw::source(source);
    if (!sourceCase)
        throw DecodingError(QStringLiteral("Unknown source value: ") + source);
    a.source = *sourceCase;
    a.contentKey = optionalText(o, QLatin1StringView("content_key"));
    a.params = paramsOf(o.value(QLatin1StringView("params")));
    a.title = optionalTexts(o, QLatin1StringView("title"));
    a.body = optionalTexts(o, QLatin1StringView("body"));
    if (const QJsonValue action = o.value(QLatin1StringView("action")); !absent(action)) {
        if (!action.isObject())
            fail(QLatin1StringView("action"));
        a.action = decodeAnnouncementAction(action.toObject());
    }
    if (const QJsonValue v = o.value(QLatin1StringView("dismissible")); !absent(v)) {
        if (!v.isBool())
            fail(QLatin1StringView("dismissible"));
        a.dismissible = v.toBool();
    }
    if (const QJsonValue v = o.value(QLatin1StringView("priority")); !absent(v)) {
        const auto priority = Json::integer(v);
        if (!priority)
            fail(QLatin1StringView("priority"));
        a.priority = *priority;
    }
    a.minVersion = optionalText(o, QLatin1StringView("min_version"));
    a.maxVersion = optionalText(o, QLatin1StringView("max_version"));
    if (const auto severity = Json::stringMember(o, QLatin1StringView("severity")))
        a.severity = AnnouncementRaw::severity(*severity).value_or(AnnouncementSeverity::normal);
    a.window = windowOf(o.value(QLatin1StringView("window")));
    a.blocking = Json::booleanMember(o, QLatin1StringView("blocking")).value_or(false);
    a.maxImpressions = Json::integerMember(o, QLatin1StringView("max_impressions"));
    a.resurfaceAfterSeconds = Json::integerMember(o, QLatin1StringView("resurface_after_seconds"));
    a.audience = audienceOf(o.value(QLatin1StringView("audience")));
    a.updatedAt = Json::stringMember(o, QLatin1StringView("updated_at"));
    return a;
}

AnnouncementsListResponse AnnouncementsListResponse::decode(const QByteArray& body)
{
    const QJsonObject object = Json::parseObject(body);
    AnnouncementsListResponse response;
    response.total = Json::integerMember(object, QLatin1StringView("total")).value_or(0);
    const QJsonArray list = Json::requireArray(object, QLatin1StringView("announcements"));
    response.announcements.reserve(static_cast<std::size_t>(list.size()));
    for (const QJsonValue& element : list) {
        if (!element.isObject())
            continue;
        try {
            response.announcements.push_back(Announcement::decode(element.toObject()));
        } catch (const DecodingError&) {
            // One bad entry costs only itself.
        }
    }
    return response;
}

int Announcement::compareVersions(const QString& a, const QString& b)
{
    const QList<QStringView> left = QStringView(a).split(u'.');
    const QList<QStringView> right = QStringView(b).split(u'.');
    const qsizetype count = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 x = i < left.size() ? versionPartValue(left.at(i)) : 0;
        const qint64 y = i < right.size() ? versionPartValue(right.at(i)) : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool Announcement::versionWithin(const QString& version, const std::optional<QString>& minimum,
                                 const std::optional<QString>& maximum)
{
    if (minimum && compareVersions(version, *minimum) < 0)
        return false;
    if (maximum && compareVersions(version, *maximum) > 0)
        return false;
    return true;
}

bool AnnouncementAudience::admits(const std::optional<AnnouncementAudience>& audience, const QString& platform,
                                  const std::optional<QString>& region)
{
    if (!audience)
        return true;
    const auto holds = [](const QStringList& list, const QString& value) { return list.contains(value, Qt::CaseInsensitive); };
    if (audience->platforms && !audience->platforms->isEmpty() && !holds(*audience->platforms, platform))
        return false;
    if (audience->regions && !audience->regions->isEmpty() && (!region || !holds(*audience->regions, *region)))
        return false;
    return true;
}

} // namespace halvo
