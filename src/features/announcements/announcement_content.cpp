/*
 * Turns the service's announcements into the texts to show. visible filters each one by version,
 * audience and cadence and hands the rest to render, which takes inline or catalog texts, fills in
 * the parameters and gives none when there is no title or a window placeholder is left over. One
 * moment from the context serves the cadence check, the phase and the window texts, so they agree
 * with each other. Nothing here keeps state: the caller brings the records and the revisions
 * already counted.
 */
#include "announcement_content.h"

#include "design/date_texts.h"
#include "models/locale_map.h"

namespace halvo {

namespace {

const QString startPlaceholder = QStringLiteral("%{start}");
const QString endPlaceholder = QStringLiteral("%{end}");

// Runs over the whole text once for each parameter: with start = 14:00, "From %{start}" becomes
// "From 14:00". A placeholder that has no parameter stays in the text, which is what
// holdsWindowPlaceholder looks for afterwards.
QString substituted(QString text, const LocalizedTexts& parameters)
{
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        text.replace(QStringLiteral("%{") + it.key() + u'}', it.value());
    return text;
}

bool holdsWindowPlaceholder(const QString& text)
{
    return text.contains(startPlaceholder) || text.contains(endPlaceholder);
}

} // namespace

QString AnnouncementPhases::rawValue(AnnouncementPhase phase)
{
    switch (phase) {
    case AnnouncementPhase::upcoming: return QStringLiteral("upcoming");
    case AnnouncementPhase::active: return QStringLiteral("active");
    case AnnouncementPhase::resolved: return QStringLiteral("resolved");
    }
    return {};
}

std::optional<AnnouncementPhase> AnnouncementPhases::fromRaw(const QString& raw)
{
    // Compares through rawValue, so both directions share one spelling and an unknown name gives
    // none.
    for (auto phase : {AnnouncementPhase::upcoming, AnnouncementPhase::active, AnnouncementPhase::resolved}) {
        if (raw == rawValue(phase))
            return phase;
    }
    return std::nullopt;
}

std::optional<AnnouncementPhase> AnnouncementPhases::evaluate(const std::optional<AnnouncementWindow>& window, const QDateTime& now)
{
    if (!window)
        return std::nullopt;
    // The tests run in time order, so the second need not look at startsAt again. For a window
    // from 10:00 to 12:00, 09:59 is upcoming, 10:00 is active and 12:00 is resolved.
    if (now < window->startsAt)
        return AnnouncementPhase::upcoming;
    if (now < window->endsAt)
        return AnnouncementPhase::active;
    return AnnouncementPhase::resolved;
}

std::vector<AnnouncementContent> AnnouncementContent::visible(const std::vector<Announcement>& announcements,
                                                              const AnnouncementContext& context,
                                                              const AnnouncementCadence::Records& records,
                                                              const AnnouncementRevisions& countedThisVisit,
                                                              const AnnouncementCatalog& catalog)
{
    const SecondsDate now(context.now);
    std::vector<AnnouncementContent> result;
    for (const Announcement& a : announcements) {
        if (!Announcement::versionWithin(context.appVersion, a.minVersion, a.maxVersion))
            continue;
        if (!AnnouncementAudience::admits(a.audience, context.platform, context.region))
            continue;
        if (!AnnouncementCadence::isEligible(a, now, countedThisVisit.contains(AnnouncementRevision::of(a)), records))
            continue;
        if (auto content = render(a, context.now, context.locale, context.timeZone, catalog))
            result.push_back(*std::move(content));
    }
    return result;
}

std::pair<QString, QString> AnnouncementContent::windowTexts(const AnnouncementWindow& window, const QDateTime& now,
                                                             const QLocale& locale, const QTimeZone& timeZone)
{
    const auto text = [&](const QDateTime& moment, bool timeOnly) {
        return timeOnly ? DateTexts::time(moment, locale, timeZone) : DateTexts::monthDayTime(moment, locale, timeZone);
    };
    const QString start = text(window.startsAt, DateTexts::sameDay(window.startsAt, now, timeZone));
    // The end also drops its date when it falls on the start's day, since the start text then
    // already names that day. Seen on 1 May, a window from 3 May 22:00 to 3 May 23:00 gives a date
    // and time for the start and only a time for the end; an end on 4 May gets its own date.
    const QString end = text(window.endsAt, DateTexts::sameDay(window.endsAt, now, timeZone)
                                                || DateTexts::sameDay(window.endsAt, window.startsAt, timeZone));
    return {start, end};
}

AnnouncementContent::Texts AnnouncementContent::catalogText(const QString& baseKey, const AnnouncementCatalog& catalog)
{
    const auto lookup = [&](const QString& key) -> std::optional<QString> {
        auto text = catalog.text(key);
        // An empty text or the key echoed back counts as missing, so a raw key is not shown as a
        // title or body.
        if (!text || text->isEmpty() || *text == key)
            return std::nullopt;
        return text;
    };
    Texts texts;
    texts.title = lookup(baseKey + QStringLiteral(".title"));
    // The body is looked up only beside a title of the same base key, so the two cannot come from
    // different entries.
    if (texts.title)
        texts.body = lookup(baseKey + QStringLiteral(".body"));
    return texts;
}

std::optional<std::pair<QString, std::optional<QString>>> AnnouncementContent::renderCatalog(const Announcement& announcement,
                                                                                             std::optional<AnnouncementPhase> phase,
                                                                                             const LocalizedTexts& parameters,
                                                                                             const AnnouncementCatalog& catalog)
{
    if (!announcement.contentKey || announcement.contentKey->isEmpty())
        return std::nullopt;
    const QString& key = *announcement.contentKey;
    Texts texts;
    if (phase)
        texts = catalogText(key + u'.' + AnnouncementPhases::rawValue(*phase), catalog);
    // The fallback replaces title and body together. For the key "x" in the active phase,
    // x.active.title is tried first and then x.title; when x.active.title exists without
    // x.active.body, the body stays unset and x.body is not used.
    if (!texts.title)
        texts = catalogText(key, catalog);
    if (!texts.title)
        return std::nullopt;
    std::optional<QString> body;
    if (texts.body)
        body = substituted(*texts.body, parameters);
    return std::pair{substituted(*texts.title, parameters), body};
}

std::optional<AnnouncementContent> AnnouncementContent::render(const Announcement& a, const QDateTime& now, const QLocale& locale,
                                                               const QTimeZone& timeZone, const AnnouncementCatalog& catalog)
{
    LocalizedTexts windowValues;
    if (a.window) {
        const auto [start, end] = windowTexts(*a.window, now, locale, timeZone);
        windowValues.insert(QStringLiteral("start"), start);
        windowValues.insert(QStringLiteral("end"), end);
    }
    QString title;
    std::optional<QString> body;
    if (a.source == AnnouncementSource::inline_) {
        const auto resolved = a.title ? LocaleMap::resolve(*a.title) : std::nullopt;
        // An inline title that is missing or resolves to nothing drops the whole announcement,
        // while a missing body only leaves the body unset.
        if (!resolved || resolved->isEmpty())
            return std::nullopt;
        // Inline texts get the window's values alone; a.params is used for catalog texts only.
        title = substituted(*resolved, windowValues);
        if (a.body && !a.body->isEmpty()) {
            if (const auto text = LocaleMap::resolve(*a.body))
                body = substituted(*text, windowValues);
        }
    } else {
        LocalizedTexts parameters = a.params.value_or(LocalizedTexts{});
        parameters.insert(windowValues); // the window's values win
        auto rendered = renderCatalog(a, AnnouncementPhases::evaluate(a.window, now), parameters, catalog);
        if (!rendered)
            return std::nullopt;
        title = std::move(rendered->first);
        body = std::move(rendered->second);
    }
    // Without a window, and without a parameter of that name for catalog texts, %{start} or %{end}
    // is still in the text here. The announcement is then dropped rather than shown with the raw
    // placeholder. Placeholders of other names are not tested.
    if (holdsWindowPlaceholder(title) || (body && holdsWindowPlaceholder(*body)))
        return std::nullopt;
    return AnnouncementContent{a, title, body};
}

bool AnnouncementContent::isBlocking(const Announcement& a, const QDateTime& now, const AnnouncementLinkPolicy::Settings& links)
{
    // The flag alone is not enough: severity, a maxVersion and an action are needed too, and the
    // link must pass the policy, because a card whose link is refused offers no link to follow.
    if (!a.blocking || a.severity != AnnouncementSeverity::critical || !a.maxVersion || !a.action)
        return false;
    if (!AnnouncementLinkPolicy::vettedURL(*a.action, links))
        return false;
    // An upcoming window blocks just as an active one does, and no window blocks without an end.
    // For 10:00 to 12:00, 09:00 and 11:59 block and 12:00 does not.
    return !a.window || now < a.window->startsAt || now < a.window->endsAt;
}

} // namespace halvo
