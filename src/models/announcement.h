#pragma once

#include "shared/error_base.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace halvo {

enum class AnnouncementType { maintenance, outage, degraded, update, security, policy, warning, info };
enum class AnnouncementSeverity { critical, high, normal, low };
enum class AnnouncementSource { catalog, inline_ };

namespace AnnouncementRaw {
QString value(AnnouncementType type);
QString value(AnnouncementSeverity severity);
QString value(AnnouncementSource source);
// Exactly the raw values, letter case included; anything else gives nothing.
std::optional<AnnouncementType> type(const QString& raw);
std::optional<AnnouncementSeverity> severity(const QString& raw);
std::optional<AnnouncementSource> source(const QString& raw);
} // namespace AnnouncementRaw

using LocalizedTexts = QMap<QString, QString>;

// The call-to-action: a caption per language and a link kept as text until it is vetted.
struct AnnouncementAction {
    LocalizedTexts label;
    QString url;
    friend bool operator==(const AnnouncementAction&, const AnnouncementAction&) = default;
};

// Decoding only ever makes windows whose end is later than their start.
struct AnnouncementWindow {
    QDateTime startsAt;
    QDateTime endsAt;
    friend bool operator==(const AnnouncementWindow&, const AnnouncementWindow&) = default;
};

// An absent list and an empty one both restrict nothing, yet differ as values.
struct AnnouncementAudience {
    std::optional<QStringList> regions;
    std::optional<QStringList> platforms;
    friend bool operator==(const AnnouncementAudience&, const AnnouncementAudience&) = default;

    static bool admits(const std::optional<AnnouncementAudience>& audience, const QString& platform,
                       const std::optional<QString>& region);
};

struct Announcement {
    QString id;
    AnnouncementType type = AnnouncementType::info;
    AnnouncementSource source = AnnouncementSource::inline_;
    std::optional<QString> contentKey;
    std::optional<LocalizedTexts> params;
    std::optional<LocalizedTexts> title;
    std::optional<LocalizedTexts> body;
    std::optional<AnnouncementAction> action;
    bool dismissible = true;
    qint64 priority = 0;
    std::optional<QString> minVersion;
    std::optional<QString> maxVersion;
    AnnouncementSeverity severity = AnnouncementSeverity::normal;
    std::optional<AnnouncementWindow> window;
    bool blocking = false;
    std::optional<qint64> maxImpressions;
    std::optional<qint64> resurfaceAfterSeconds;
    std::optional<AnnouncementAudience> audience;
    // The revision marker, an opaque text never read as a date.
    std::optional<QString> updatedAt;

    friend bool operator==(const Announcement&, const Announcement&) = default;

    // One announcement object; throws DecodingError when its core is malformed.
    static Announcement decode(const QJsonObject& object);
    // -1, 0 or 1 as `a` is lower than, equal to or higher than `b`.
    static int compareVersions(const QString& a, const QString& b);
    static bool versionWithin(const QString& version, const std::optional<QString>& minimum, const std::optional<QString>& maximum);
};

AnnouncementAction decodeAnnouncementAction(const QJsonObject& object);

// The body of the announcements endpoint. Bad entries are skipped; the list keeps its order.
struct AnnouncementsListResponse {
    std::vector<Announcement> announcements;
    qint64 total = 0;

    // Throws DecodingError when the body is not an object with an "announcements" array.
    static AnnouncementsListResponse decode(const QByteArray& body);
};

// What one fetch yields.
struct AnnouncementsSnapshot {
    std::vector<Announcement> announcements;
    // The answer came from the service's fallback copy at the network edge.
    bool isEdgeFallback = false;
    friend bool operator==(const AnnouncementsSnapshot&, const AnnouncementsSnapshot&) = default;
};

enum class AnnouncementsErrorCase { transport, unreachable, decode };

struct AnnouncementsError : ErrorBase<AnnouncementsError, AnnouncementsErrorCase> {
    using Code = AnnouncementsErrorCase;
    static constexpr const char* typeName = "AnnouncementsError";
    static constexpr CaseName<Case> caseNames[] = {
        {Code::transport, "transport"},
        {Code::unreachable, "unreachable"},
        {Code::decode, "decode"},
    };
    explicit AnnouncementsError(Code c) noexcept : ErrorBase(c) {}
    static AnnouncementsError transport() { return AnnouncementsError(Code::transport); }
    static AnnouncementsError unreachable() { return AnnouncementsError(Code::unreachable); }
    static AnnouncementsError decode() { return AnnouncementsError(Code::decode); }
};

} // namespace halvo
