#pragma once

#include "announcement_cadence.h"
#include "announcement_catalog.h"
#include "announcement_link_policy.h"
#include "models/announcement.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <utility>
#include <vector>

namespace halvo {

enum class AnnouncementPhase { upcoming, active, resolved };

namespace AnnouncementPhases {
QString rawValue(AnnouncementPhase phase);
std::optional<AnnouncementPhase> fromRaw(const QString& raw);
// No window, no phase; the start instant is already active and the end instant already resolved.
std::optional<AnnouncementPhase> evaluate(const std::optional<AnnouncementWindow>& window, const QDateTime& now);
} // namespace AnnouncementPhases

// The running application and the moment an announcement list is judged against.
struct AnnouncementContext {
    QString appVersion;
    QString platform;
    std::optional<QString> region;
    QDateTime now;
    QLocale locale;
    QTimeZone timeZone;
};

// An announcement with its final texts.
struct AnnouncementContent {
    Announcement announcement;
    QString title; // never empty
    std::optional<QString> body;

    friend bool operator==(const AnnouncementContent&, const AnnouncementContent&) = default;

    // Version, audience, cadence and rendering, in the service's order; nothing is sorted.
    static std::vector<AnnouncementContent> visible(const std::vector<Announcement>& announcements,
                                                    const AnnouncementContext& context, const AnnouncementCadence::Records& records,
                                                    const AnnouncementRevisions& countedThisVisit,
                                                    const AnnouncementCatalog& catalog);
    // None when the announcement has no usable text. Inline texts follow the current language.
    static std::optional<AnnouncementContent> render(const Announcement& announcement, const QDateTime& now, const QLocale& locale,
                                                     const QTimeZone& timeZone, const AnnouncementCatalog& catalog);
    static bool isBlocking(const Announcement& announcement, const QDateTime& now,
                           const AnnouncementLinkPolicy::Settings& links = AnnouncementLinkPolicy::Settings::live());
    // The start and end texts of a window.
    static std::pair<QString, QString> windowTexts(const AnnouncementWindow& window, const QDateTime& now, const QLocale& locale,
                                                   const QTimeZone& timeZone);

    struct Texts {
        std::optional<QString> title;
        std::optional<QString> body;
    };
    static Texts catalogText(const QString& baseKey, const AnnouncementCatalog& catalog);
    static std::optional<std::pair<QString, std::optional<QString>>> renderCatalog(const Announcement& announcement,
                                                                                   std::optional<AnnouncementPhase> phase,
                                                                                   const LocalizedTexts& parameters,
                                                                                   const AnnouncementCatalog& catalog);
};

} // namespace halvo
