/*
 * Runs the announcements state: reduce changes it for each action and returns the effect to run.
 * Refresh starts a fetch whose outcome comes back as Fetched; a snapshot is then filtered, counted
 * and searched for a blocking item, while an error keeps the items and only lifts the block. The
 * cadence records live in UserDefaults and are loaded anew for each step that needs them, while
 * countedThisVisit stays in the state and keeps a revision from being counted again until
 * VisitEnded clears it.
 */
#include "announcements_feature.h"

#include "announcements_environment.h"
#include "platform/app_storage.h"
#include "platform/open_url_client.h"
#include "services/nodes/announcements_client.h"
#include "shared/halvo_log.h"
#include "store/clock.h"

#include <algorithm>

namespace halvo {

namespace {

using F = AnnouncementsFeature;

const QLoggingCategory& announcementsLog()
{
    return HalvoLog::category("announcements");
}

AnnouncementContext contextOf(const Dependencies& deps)
{
    const auto& env = deps.get<AnnouncementsEnvironment>();
    const QLocale locale = env.locale();
    AnnouncementContext context;
    // A build without a version is judged as 0.0.0 against an announcement's version limits,
    // although fetch passes the missing version on as none.
    context.appVersion = env.appVersion().value_or(QStringLiteral("0.0.0"));
    context.platform = env.platform();
    if (locale.territory() != QLocale::AnyTerritory)
        context.region = QLocale::territoryToCode(locale.territory());
    // Read once, so that reduceSnapshot filters, renders and looks for a block at the same instant
    // and cannot disagree with itself at the edge of a window.
    context.now = deps.get<Date>().now();
    context.locale = locale;
    context.timeZone = env.timeZone();
    return context;
}

void reduceSnapshot(F::State& state, const AnnouncementsSnapshot& snapshot, const Dependencies& deps)
{
    UserDefaults& defaults = *deps.get<AppStorage>().defaults;
    const AnnouncementCadence::Records loaded = AnnouncementCadence::load(defaults);
    // Changes go into a copy, and the loaded records stay as they were so that the end can compare
    // the two and skip the write when nothing changed.
    AnnouncementCadence::Records records = loaded;
    // A fallback snapshot does not prune the stored records, even when it is empty, and further
    // down it cannot set a block either. An empty ordinary snapshot does prune.
    if (!snapshot.isEdgeFallback)
        AnnouncementCadence::prune(snapshot.announcements, records);
    if (snapshot.announcements.empty()) {
        state.items.clear();
        state.blockingID.reset();
    } else {
        const AnnouncementContext context = contextOf(deps);
        state.items = AnnouncementContent::visible(snapshot.announcements, context, records, state.countedThisVisit,
                                                   deps.get<AnnouncementCatalog>());
        for (const AnnouncementContent& item : state.items) {
            // insert reports true only for a revision not yet counted, so a second fetch in the
            // same visit adds no impression. This must come after visible, which judges the items
            // by the records and the set as they were before this showing.
            if (state.countedThisVisit.insert(AnnouncementRevision::of(item.announcement)).second)
                AnnouncementCadence::recordImpression(item.announcement, records);
        }
        // The block is worked out afresh from the visible items, so an announcement that was
        // filtered out cannot block, and the first match in the service's order wins.
        state.blockingID.reset();
        if (!snapshot.isEdgeFallback) {
            const auto blocking = std::find_if(state.items.begin(), state.items.end(), [&](const AnnouncementContent& item) {
                return AnnouncementContent::isBlocking(item.announcement, context.now);
            });
            if (blocking != state.items.end())
                state.blockingID = blocking->announcement.id;
        }
    }
    if (records != loaded)
        AnnouncementCadence::save(defaults, records);
}

Effect<F::Action> fetch(const Dependencies& deps)
{
    // The client and the version are copied into the effect, because the coroutine can still be
    // running when the deps reference is no longer valid.
    const AnnouncementsClient client = deps.get<AnnouncementsClient>();
    const std::optional<QString> version = deps.get<AnnouncementsEnvironment>().appVersion();
    return Effect<F::Action>::run([client, version](Effect<F::Action>::Send send, std::stop_token token) -> QCoro::Task<void> {
               try {
                   AnnouncementsSnapshot snapshot = co_await client.fetch(version, token);
                   send(F::Fetched{std::move(snapshot)});
               } catch (const AnnouncementsError& error) {
                   // A failure travels in the same action as a success, and reduce tells them
                   // apart by which alternative the variant holds.
                   send(F::Fetched{error});
               }
           })
        .cancellable(F::fetchID, true);
}

void dismiss(F::State& state, const QString& id, const Dependencies& deps)
{
    const auto it = std::find_if(state.items.begin(), state.items.end(),
                                 [&](const AnnouncementContent& item) { return item.announcement.id == id; });
    // An unknown id is ignored. The test goes by the announcement's own blocking flag, not by
    // state.blockingID, and must stay in step with "closable" in the view model's card, or a close
    // button would do nothing.
    if (it == state.items.end() || !it->announcement.dismissible || it->announcement.blocking)
        return;
    UserDefaults& defaults = *deps.get<AppStorage>().defaults;
    AnnouncementCadence::Records records = AnnouncementCadence::load(defaults);
    // The iterator points into state.items, so the dismissal has to be recorded before erase_if
    // removes the item.
    AnnouncementCadence::recordDismissal(it->announcement, SecondsDate(deps.get<Date>().now()), records);
    AnnouncementCadence::save(defaults, records);
    std::erase_if(state.items, [&](const AnnouncementContent& item) { return item.announcement.id == id; });
}

void endVisit(F::State& state, const Dependencies& deps)
{
    // Cleared even when there are no items, so that the next visit counts the same revisions
    // again.
    state.countedThisVisit.clear();
    if (state.items.empty())
        return;
    const AnnouncementCadence::Records records = AnnouncementCadence::load(*deps.get<AppStorage>().defaults);
    const SecondsDate now(deps.get<Date>().now());
    // Passing false judges each item as a new visit would, without the leave that being counted in
    // this visit may give it. Items that no longer qualify go now, not at the next fetch.
    std::erase_if(state.items, [&](const AnnouncementContent& item) {
        return !AnnouncementCadence::isEligible(item.announcement, now, false, records);
    });
    // The blocking item may just have been removed, and a block must not outlast its card.
    if (state.blockingID && std::none_of(state.items.begin(), state.items.end(), [&](const AnnouncementContent& item) {
            return item.announcement.id == *state.blockingID;
        }))
        state.blockingID.reset();
}

} // namespace

Effect<F::Action> AnnouncementsFeature::reduce(State& state, const Action& action, const Dependencies& deps)
{
    if (const auto* fetched = std::get_if<Fetched>(&action)) {
        if (const auto* snapshot = std::get_if<AnnouncementsSnapshot>(&fetched->result))
            reduceSnapshot(state, *snapshot, deps);
        else
            state.blockingID.reset();
    } else if (const auto* tapped = std::get_if<DismissTapped>(&action)) {
        dismiss(state, tapped->id, deps);
    } else if (const auto* cta = std::get_if<CtaTapped>(&action)) {
        // The card offers a link only after the same policy has passed it, but the action can
        // carry any URL, so it is checked again before opening. The log gets the name of the
        // refusal and not the URL.
        if (const auto refusal = AnnouncementLinkPolicy::check(cta->url)) {
            HalvoLog::error(
                announcementsLog(),
                QStringLiteral("announcements: CTA dropped, refused %1").arg(AnnouncementLinkPolicy::rawValue(*refusal)));
            return Effect<Action>::none();
        }
        const OpenURLClient opener = deps.get<OpenURLClient>();
        const QUrl url = cta->url;
        return Effect<Action>::run([opener, url](Effect<Action>::Send, std::stop_token) -> QCoro::Task<void> {
            opener.open(url);
            co_return;
        });
    } else if (std::holds_alternative<Refresh>(action)) {
        return fetch(deps);
    } else if (std::holds_alternative<VisitEnded>(action)) {
        endVisit(state, deps);
    }
    return Effect<Action>::none();
}

// Leaves out the other fields, so two contents that differ only in severity, say, dump alike
// although operator== tells them apart.
void dumpValue(Dumper& d, const AnnouncementContent& c)
{
    d.record(QStringLiteral("AnnouncementContent"))
        .field(QStringLiteral("id"), c.announcement.id)
        .field(QStringLiteral("updatedAt"), c.announcement.updatedAt)
        .field(QStringLiteral("title"), c.title)
        .field(QStringLiteral("body"), c.body)
        .end();
}

void dumpValue(Dumper& d, const AnnouncementRevision& r)
{
    d.record(QStringLiteral("AnnouncementRevision"))
        .field(QStringLiteral("id"), r.id)
        .field(QStringLiteral("updatedAt"), r.updatedAt)
        .end();
}

void dumpValue(Dumper& d, const AnnouncementsSnapshot& s)
{
    // Announcements are reduced to their ids, in the service's order, which keeps the dump short.
    QStringList ids;
    for (const Announcement& a : s.announcements)
        ids << a.id;
    d.record(QStringLiteral("AnnouncementsSnapshot"))
        .field(QStringLiteral("ids"), ids)
        .field(QStringLiteral("isEdgeFallback"), s.isEdgeFallback)
        .end();
}

void dumpValue(Dumper& d, const AnnouncementsError& e)
{
    d.raw(QString::fromUtf8(e.what()));
}

void dumpValue(Dumper& d, const AnnouncementsFeature::Fetched& f)
{
    d.record(QStringLiteral("Fetched")).field(QStringLiteral("result"), f.result).end();
}

void dumpValue(Dumper& d, const AnnouncementsFeature::DismissTapped& a)
{
    d.record(QStringLiteral("DismissTapped")).field(QStringLiteral("id"), a.id).end();
}

void dumpValue(Dumper& d, const AnnouncementsFeature::CtaTapped& a)
{
    d.record(QStringLiteral("CtaTapped")).field(QStringLiteral("url"), a.url).end();
}

void dumpValue(Dumper& d, const AnnouncementsFeature::State& s)
{
    d.record(QStringLiteral("AnnouncementsFeature::State"))
        .field(QStringLiteral("items"), s.items)
        .field(QStringLiteral("blockingID"), s.blockingID)
        .field(QStringLiteral("countedThisVisit"), s.countedThisVisit)
        .end();
}

} // namespace halvo
