#include "features/announcements/announcements_environment.h"
#include "features/announcements/announcements_feature.h"
#include "platform/app_storage.h"
#include "platform/open_url_client.h"
#include "services/nodes/announcements_client.h"
#include "shared/halvo_log.h"
#include "store/cancellation.h"
#include "store/clock.h"
#include "support/test_store.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

using namespace halvo;
using namespace halvo::test;
using F = AnnouncementsFeature;
namespace Cadence = AnnouncementCadence;
using namespace std::chrono_literals;

namespace {

const QTimeZone zone(0);
const QDateTime start(QDate(2026, 3, 10), QTime(9, 0), zone);

Announcement item(const char* id, std::optional<QString> updatedAt = std::nullopt)
{
    Announcement a;
    a.id = QString::fromUtf8(id);
    a.source = AnnouncementSource::inline_;
    a.title = LocalizedTexts{{"en", QStringLiteral("Title %1").arg(a.id)}};
    a.updatedAt = std::move(updatedAt);
    return a;
}

Announcement blockingItem(const char* id)
{
    Announcement a = item(id);
    a.blocking = true;
    a.severity = AnnouncementSeverity::critical;
    a.maxVersion = QStringLiteral("9");
    a.action = AnnouncementAction{{}, QStringLiteral("https://halvo.app/update")};
    return a;
}

AnnouncementContent shown(const Announcement& a)
{
    return AnnouncementContent{a, a.title->value("en"), std::nullopt};
}

AnnouncementsSnapshot snapshot(std::vector<Announcement> list, bool fallback = false)
{
    return {std::move(list), fallback};
}

// The feature's world: scripted fetch results (each fetch waits one virtual second), storage in
// memory, a settable wall clock, and the links it opened.
struct World {
    std::shared_ptr<std::deque<std::variant<AnnouncementsSnapshot, AnnouncementsError>>> results =
        std::make_shared<std::deque<std::variant<AnnouncementsSnapshot, AnnouncementsError>>>();
    std::shared_ptr<QDateTime> now = std::make_shared<QDateTime>(start);
    std::shared_ptr<QList<QUrl>> opened = std::make_shared<QList<QUrl>>();
    std::shared_ptr<int> fetches = std::make_shared<int>(0);
    std::shared_ptr<std::optional<QString>> version = std::make_shared<std::optional<QString>>();
    AppStorage storage = AppStorage::inMemory();
    TestClock clock;

    Dependencies dependencies()
    {
        Dependencies deps = Dependencies::testing();
        deps.set(AnnouncementsClient{[results = results, fetches = fetches, version = version, c = clock.clock()](
                                         std::optional<QString> v, std::stop_token token) -> QCoro::Task<AnnouncementsSnapshot> {
            ++*fetches;
            *version = v;
            auto next = results->front();
            results->pop_front();
            co_await c.sleep(1s, token);
            if (auto* error = std::get_if<AnnouncementsError>(&next))
                throw *error;
            co_return std::get<AnnouncementsSnapshot>(next);
        }});
        deps.set(storage);
        deps.set(Date{[now = now] { return *now; }});
        deps.set(AnnouncementsEnvironment{[] { return QLocale(QStringLiteral("en_US")); }, [] { return zone; },
                                          [] { return std::optional<QString>(QStringLiteral("1.0.0")); },
                                          [] { return QStringLiteral("macos"); }});
        deps.set(AnnouncementCatalog::fromMap({}));
        deps.set(OpenURLClient{[opened = opened](const QUrl& url) { opened->append(url); }});
        return deps;
    }

    Cadence::Records records() const { return Cadence::load(*storage.defaults); }
    bool stored() const { return storage.defaults->value(QLatin1StringView(Cadence::storageKey)).isValid(); }
};

// Sends refresh and delivers the next scripted result.
void refresh(TestStore<F>& store, World& world, std::variant<AnnouncementsSnapshot, AnnouncementsError> result,
             TestStore<F>::Expect expect)
{
    world.results->push_back(std::move(result));
    store.send(F::Refresh{});
    world.clock.advance(1s);
    store.receive<F::Fetched>(std::move(expect));
}

} // namespace

TEST(AnnouncementsFeature, OneImpressionPerRevisionPerVisit)
{
    World world;
    TestStore<F> store({}, world.dependencies());
    const Announcement r1 = item("a", QStringLiteral("r1"));
    refresh(store, world, snapshot({r1}), [&](F::State& s) {
        s.items = {shown(r1)};
        s.countedThisVisit = {AnnouncementRevision::of(r1)};
    });
    EXPECT_EQ(*world.version, QStringLiteral("1.0.0"));
    EXPECT_EQ(world.records().value("a").impressions, 1);
    refresh(store, world, snapshot({r1}), {});
    EXPECT_EQ(world.records().value("a").impressions, 1) << "the same visit counts once";

    store.send(F::VisitEnded{}, [](F::State& s) { s.countedThisVisit.clear(); });
    refresh(store, world, snapshot({r1}), [&](F::State& s) { s.countedThisVisit = {AnnouncementRevision::of(r1)}; });
    EXPECT_EQ(world.records().value("a").impressions, 2);

    const Announcement r2 = item("a", QStringLiteral("r2"));
    refresh(store, world, snapshot({r2}), [&](F::State& s) {
        s.items = {shown(r2)};
        s.countedThisVisit.insert(AnnouncementRevision::of(r2));
    });
    EXPECT_EQ(world.records().value("a"), (Cadence::Record{QStringLiteral("r2"), 1, std::nullopt}))
        << "a new revision counts again, in the same visit";
}

TEST(AnnouncementsFeature, EmptyListsPruneAndWriteOnlyWhatChanged)
{
    World world;
    TestStore<F> store({}, world.dependencies());
    refresh(store, world, snapshot({}), {});
    EXPECT_FALSE(world.stored()) << "nothing to prune, nothing written";

    Cadence::save(*world.storage.defaults, {{"gone", {std::nullopt, 1, std::nullopt}}});
    refresh(store, world, snapshot({}, true), {});
    EXPECT_EQ(world.records().size(), 1) << "the edge's copy prunes nothing";
    refresh(store, world, snapshot({}), {});
    EXPECT_TRUE(world.records().isEmpty());
}

TEST(AnnouncementsFeature, TheEdgeFallbackNeverBlocksButStillCounts)
{
    World world;
    Cadence::save(*world.storage.defaults, {{"gone", {std::nullopt, 1, std::nullopt}}});
    TestStore<F> store({}, world.dependencies());
    const Announcement blocker = blockingItem("b");
    refresh(store, world, snapshot({blocker}, true), [&](F::State& s) {
        s.items = {shown(blocker)};
        s.countedThisVisit = {AnnouncementRevision::of(blocker)};
    });
    EXPECT_EQ(world.records().size(), 2);
    EXPECT_EQ(world.records().value("b").impressions, 1);

    const Announcement second = blockingItem("c");
    refresh(store, world, snapshot({item("x"), blocker, second}), [&](F::State& s) {
        s.items = {shown(item("x")), shown(blocker), shown(second)};
        s.blockingID = QStringLiteral("b");
        s.countedThisVisit.insert(AnnouncementRevision::of(item("x")));
        s.countedThisVisit.insert(AnnouncementRevision::of(second));
    });
    EXPECT_FALSE(world.records().contains("gone"));

    // A failed fetch lifts the cover and keeps the cards.
    refresh(store, world, AnnouncementsError::unreachable(), [](F::State& s) { s.blockingID.reset(); });
}

TEST(AnnouncementsFeature, TwoRefreshesDeliverOnce)
{
    World world;
    TestStore<F> store({}, world.dependencies());
    world.results->push_back(snapshot({item("old")}));
    world.results->push_back(snapshot({item("new")}));
    store.send(F::Refresh{});
    store.send(F::Refresh{});
    world.clock.advance(1s);
    store.receive<F::Fetched>([&](F::State& s) {
        s.items = {shown(item("new"))};
        s.countedThisVisit = {AnnouncementRevision::of(item("new"))};
    });
    EXPECT_EQ(*world.fetches, 2);
}

TEST(AnnouncementsFeature, DismissalsPersistOnlyForDismissibleNonBlockingCards)
{
    World world;
    const Announcement a = item("a");
    const Announcement fixed = [] {
        Announcement x = item("fixed");
        x.dismissible = false;
        return x;
    }();
    const Announcement blocker = blockingItem("b");
    F::State initial;
    initial.items = {shown(a), shown(fixed), shown(blocker), shown(a)};
    TestStore<F> store(initial, world.dependencies());

    store.send(F::DismissTapped{QStringLiteral("fixed")});
    store.send(F::DismissTapped{QStringLiteral("b")});
    store.send(F::DismissTapped{QStringLiteral("missing")});
    EXPECT_FALSE(world.stored());

    *world.now = start.addSecs(30);
    store.send(F::DismissTapped{QStringLiteral("a")}, [&](F::State& s) { s.items = {shown(fixed), shown(blocker)}; });
    EXPECT_EQ(world.records().value("a").dismissedAt, SecondsDate(start.addSecs(30)));
}

TEST(AnnouncementsFeature, VisitEndDropsCappedItemsAndTheirCover)
{
    World world;
    Announcement capped = blockingItem("capped");
    capped.maxImpressions = 1;
    const Announcement other = item("other");
    TestStore<F> store({}, world.dependencies());
    store.send(F::VisitEnded{});

    refresh(store, world, snapshot({capped, other}), [&](F::State& s) {
        s.items = {shown(capped), shown(other)};
        s.blockingID = QStringLiteral("capped");
        s.countedThisVisit = {AnnouncementRevision::of(capped), AnnouncementRevision::of(other)};
    });
    refresh(store, world, snapshot({capped, other}), {});
    store.send(F::VisitEnded{}, [&](F::State& s) {
        s.items = {shown(other)};
        s.blockingID.reset();
        s.countedThisVisit.clear();
    });
}

TEST(AnnouncementsFeature, LinksOpenOnlyWhenThePolicyAllowsThem)
{
    World world;
    LogCapture log;
    TestStore<F> store({}, world.dependencies());
    store.send(F::CtaTapped{QUrl(QStringLiteral("https://evil.example/"))});
    store.send(F::CtaTapped{QUrl(QStringLiteral("http://halvo.app/"))});
    EXPECT_TRUE(world.opened->isEmpty());
    EXPECT_EQ(log.messages(QStringLiteral("announcements")),
              QStringList({"announcements: CTA dropped, refused host", "announcements: CTA dropped, refused scheme"}));

    store.send(F::CtaTapped{QUrl(QStringLiteral("https://halvo.app/news"))});
    store.finish();
    EXPECT_EQ(*world.opened, QList<QUrl>{QUrl(QStringLiteral("https://halvo.app/news"))});
}
