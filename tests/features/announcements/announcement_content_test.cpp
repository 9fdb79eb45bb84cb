#include "features/announcements/announcement_content.h"

#include <gtest/gtest.h>

using namespace halvo;

namespace {

const QTimeZone zone(3600); // a fixed zone: UTC+1 all year
QDateTime local(int day, int hour, int minute = 0)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute), zone);
}
const QDateTime now = local(10, 9);

const AnnouncementCatalog catalog = AnnouncementCatalog::fromMap({
    {"k.active.title", "Active %{when}"},
    {"k.body", "Plain body"},
    {"k.title", "Plain title"},
    {"k.resolved.title", "Done"},
    {"k.resolved.body", "Ended %{end}"},
    {"w.title", "From %{start} to %{end}"},
    {"empty.title", ""},
    {"self.title", "self.title"},
    {"p.title", "%{start} %{unknown}"},
});

Announcement catalogItem(const char* key, std::optional<AnnouncementWindow> window = std::nullopt)
{
    Announcement a;
    a.id = QString::fromUtf8(key);
    a.source = AnnouncementSource::catalog;
    a.contentKey = QString::fromUtf8(key);
    a.window = std::move(window);
    return a;
}

Announcement inlineItem(const char* id, LocalizedTexts title, std::optional<LocalizedTexts> body = std::nullopt)
{
    Announcement a;
    a.id = QString::fromUtf8(id);
    a.source = AnnouncementSource::inline_;
    a.title = std::move(title);
    a.body = std::move(body);
    return a;
}

std::optional<AnnouncementContent> render(const Announcement& a, const QLocale& locale = QLocale(QStringLiteral("en_US")))
{
    return AnnouncementContent::render(a, now, locale, zone, catalog);
}

AnnouncementContext context()
{
    return AnnouncementContext{
        QStringLiteral("1.4.0"), QStringLiteral("macos"), QStringLiteral("DE"), now, QLocale(QStringLiteral("en_US")), zone};
}

QStringList ids(const std::vector<AnnouncementContent>& items)
{
    QStringList result;
    for (const auto& item : items)
        result << item.announcement.id;
    return result;
}

} // namespace

TEST(AnnouncementContent, SelectionKeepsTheServicesOrder)
{
    Announcement low = inlineItem("low", {{"en", "Low"}});
    low.priority = 1;
    low.severity = AnnouncementSeverity::low;
    Announcement critical = inlineItem("critical", {{"en", "Critical"}});
    critical.priority = 100;
    critical.severity = AnnouncementSeverity::critical;
    Announcement tooNew = inlineItem("tooNew", {{"en", "x"}});
    tooNew.minVersion = QStringLiteral("1.4.1");
    Announcement floor = inlineItem("floor", {{"en", "x"}});
    floor.minVersion = QStringLiteral("1.4");
    Announcement ceiling = inlineItem("ceiling", {{"en", "x"}});
    ceiling.maxVersion = QStringLiteral("1.4.0");
    Announcement ios = inlineItem("ios", {{"en", "x"}});
    ios.audience = AnnouncementAudience{std::nullopt, QStringList{"ios"}};
    Announcement german = inlineItem("german", {{"en", "x"}});
    german.audience = AnnouncementAudience{QStringList{"de"}, QStringList{"MacOS"}};
    Announcement capped = inlineItem("capped", {{"en", "x"}});
    capped.maxImpressions = 1;
    Announcement resolved = catalogItem("k", AnnouncementWindow{local(1, 8), local(2, 8)});

    const std::vector<Announcement> list{low, critical, tooNew, floor, ceiling, ios, german, capped, resolved};
    const AnnouncementCadence::Records records{{"capped", {std::nullopt, 1, std::nullopt}}};
    EXPECT_EQ(ids(AnnouncementContent::visible(list, context(), records, {}, catalog)),
              QStringList({"low", "critical", "floor", "ceiling", "german", "k"}));
    EXPECT_EQ(ids(AnnouncementContent::visible(list, context(), records, {AnnouncementRevision::of(capped)}, catalog)),
              QStringList({"low", "critical", "floor", "ceiling", "german", "capped", "k"}))
        << "an announcement counted this visit stays";
    EXPECT_TRUE(AnnouncementContent::visible({}, context(), {}, {}, catalog).empty());
}

TEST(AnnouncementContent, CatalogTextsByPhaseThenPlainKeys)
{
    const AnnouncementWindow running{local(10, 8), local(10, 11)};
    Announcement active = catalogItem("k", running);
    active.params = LocalizedTexts{{"when", "now"}};
    const auto content = render(active);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->title, QStringLiteral("Active now"));
    EXPECT_FALSE(content->body) << "a phase title takes no plain body";

    const auto upcoming = render(catalogItem("k", AnnouncementWindow{local(10, 10), local(10, 11)}));
    ASSERT_TRUE(upcoming);
    EXPECT_EQ(upcoming->title, QStringLiteral("Plain title"));
    EXPECT_EQ(upcoming->body, QStringLiteral("Plain body"));

    const auto resolved = render(catalogItem("k", AnnouncementWindow{local(10, 7), local(10, 8)}));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->title, QStringLiteral("Done"));
    EXPECT_EQ(resolved->body, QStringLiteral("Ended 8:00 AM"));

    for (const char* missing : {"none", "empty", "self"})
        EXPECT_FALSE(render(catalogItem(missing))) << missing;
    Announcement noKey = catalogItem("k");
    noKey.contentKey = QString();
    EXPECT_FALSE(render(noKey));
}

TEST(AnnouncementContent, Placeholders)
{
    EXPECT_FALSE(render(catalogItem("w"))) << "a window placeholder without a window";
    Announcement withWindow = catalogItem("p", AnnouncementWindow{local(10, 14), local(10, 16)});
    withWindow.params = LocalizedTexts{{"start", "param"}};
    const auto content = render(withWindow);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->title, QStringLiteral("2:00 PM %{unknown}")) << "the window wins; unknown names stay";

    const QString huge(100000, u'x');
    Announcement big = catalogItem("k", AnnouncementWindow{local(10, 8), local(10, 11)});
    big.params = LocalizedTexts{{"when", huge + QStringLiteral("<b>")}};
    EXPECT_EQ(render(big)->title, QStringLiteral("Active ") + huge + QStringLiteral("<b>"));

    Announcement leftover = catalogItem("k", AnnouncementWindow{local(10, 8), local(10, 11)});
    leftover.params = LocalizedTexts{{"when", "%{end}x"}};
    const auto substituted = render(leftover);
    if (substituted) {
        EXPECT_FALSE(substituted->title.contains(QStringLiteral("%{end}")));
    }
}

TEST(AnnouncementContent, InlineTexts)
{
    QLocale::setDefault(QLocale(QStringLiteral("fr_FR")));
    EXPECT_EQ(render(inlineItem("a", {{"en", "Hello"}, {"fr", "Bonjour"}}))->title, QStringLiteral("Bonjour"));
    EXPECT_EQ(render(inlineItem("a", {{"en", "Hello"}}))->title, QStringLiteral("Hello"));
    EXPECT_FALSE(render(inlineItem("a", {{"de", "Hallo"}})));
    EXPECT_FALSE(render(inlineItem("a", {})));
    EXPECT_FALSE(render(inlineItem("a", {{"en", ""}})));
    EXPECT_EQ(render(inlineItem("a", {{"en", "x"}}, LocalizedTexts{}))->body, std::nullopt);
    EXPECT_EQ(render(inlineItem("a", {{"en", "x"}}, LocalizedTexts{{"en", ""}}))->body, QString());
    EXPECT_FALSE(render(inlineItem("a", {{"en", "At %{start}"}}))) << "no window";
    Announcement params = inlineItem("a", {{"en", "%{name}"}});
    params.params = LocalizedTexts{{"name", "x"}};
    EXPECT_EQ(render(params)->title, QStringLiteral("%{name}")) << "inline texts take no parameters";
    QLocale::setDefault(QLocale::c());
}

TEST(AnnouncementContent, WindowTexts)
{
    const struct {
        const char* name;
        AnnouncementWindow window;
        const char* en;
        const char* de;
    } cases[] = {
        {"today", {local(10, 14), local(10, 16)}, "2:00 PM|4:00 PM", "14:00|16:00"},
        {"today to tomorrow", {local(10, 14), local(11, 10)}, "2:00 PM|Mar 11, 10:00 AM", "14:00|11. März, 10:00"},
        {"yesterday to today", {local(9, 20), local(10, 16)}, "Mar 9, 8:00 PM|4:00 PM", "9. März, 20:00|16:00"},
        {"a later day", {local(12, 14), local(12, 16)}, "Mar 12, 2:00 PM|4:00 PM", "12. März, 14:00|16:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [locale, expected] : {std::pair{"en_US", c.en}, std::pair{"de_DE", c.de}}) {
            const auto [start, end] = AnnouncementContent::windowTexts(c.window, now, QLocale(QString::fromLatin1(locale)), zone);
            EXPECT_EQ(start + u'|' + end, QString::fromUtf8(expected)) << locale;
        }
    }
}

TEST(AnnouncementContent, Phases)
{
    const AnnouncementWindow w{local(10, 8), local(10, 10)};
    EXPECT_EQ(AnnouncementPhases::evaluate(std::nullopt, now), std::nullopt);
    EXPECT_EQ(AnnouncementPhases::evaluate(w, local(10, 7)), AnnouncementPhase::upcoming);
    EXPECT_EQ(AnnouncementPhases::evaluate(w, local(10, 8)), AnnouncementPhase::active);
    EXPECT_EQ(AnnouncementPhases::evaluate(w, local(10, 10)), AnnouncementPhase::resolved);
    EXPECT_EQ(AnnouncementPhases::fromRaw(QStringLiteral("Active")), std::nullopt);
}

TEST(AnnouncementContent, BlockingRule)
{
    const AnnouncementLinkPolicy::Settings links{QStringLiteral("halvo.app"), {}, {}};
    Announcement a = inlineItem("a", {{"en", "x"}});
    a.blocking = true;
    a.severity = AnnouncementSeverity::critical;
    a.maxVersion = QStringLiteral("2.0");
    a.action = AnnouncementAction{{}, QStringLiteral("https://halvo.app/update")};
    EXPECT_TRUE(AnnouncementContent::isBlocking(a, now, links)) << "no window";
    a.window = AnnouncementWindow{local(10, 10), local(10, 11)};
    EXPECT_TRUE(AnnouncementContent::isBlocking(a, now, links)) << "before the window";
    a.window = AnnouncementWindow{local(10, 7), local(10, 9)};
    EXPECT_FALSE(AnnouncementContent::isBlocking(a, now, links)) << "ended, at its very end";
    a.window = std::nullopt;

    const std::vector<std::pair<const char*, std::function<void(Announcement&)>>> negatives{
        {"not blocking", [](Announcement& x) { x.blocking = false; }},
        {"high", [](Announcement& x) { x.severity = AnnouncementSeverity::high; }},
        {"no ceiling", [](Announcement& x) { x.maxVersion = std::nullopt; }},
        {"no action", [](Announcement& x) { x.action = std::nullopt; }},
        {"refused link", [](Announcement& x) { x.action->url = QStringLiteral("https://evil.example/"); }},
    };
    for (const auto& [name, change] : negatives) {
        Announcement b = a;
        change(b);
        EXPECT_FALSE(AnnouncementContent::isBlocking(b, now, links)) << name;
    }
}

TEST(AnnouncementCatalog, TheEmbeddedTableAnswersOnlyItsOwnKeys)
{
    const AnnouncementCatalog table = AnnouncementCatalog::liveValue();
    EXPECT_EQ(table.text(QStringLiteral("maintenance.catalog.title")), QStringLiteral("Server maintenance in %{region}"));
    EXPECT_EQ(table.text(QStringLiteral("maintenance.catalog.nothing")), std::nullopt);
    EXPECT_EQ(table.text(QStringLiteral("announcements.cta.learn_more")), std::nullopt) << "no text of the application's own";
}
