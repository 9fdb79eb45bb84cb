// The toast overlay: the view model's card values, and the QML overlay rendered offscreen.
#include "features/announcements/announcements_environment.h"
#include "features/announcements/announcements_feature.h"
#include "features/announcements/announcements_view_model.h"
#include "design/announcer.h"
#include "design/colors.h"
#include "design/design_system.h"
#include "platform/app_storage.h"
#include "platform/open_url_client.h"
#include "shared/halvo_log.h"
#include "store/clock.h"
#include "store/store.h"
#include "support/test_support.h"
#include "support/quick_input.h"

#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace halvo;
using F = AnnouncementsFeature;

namespace {

Announcement item(const char* id, const QString& title, AnnouncementType type = AnnouncementType::info,
                  AnnouncementSeverity severity = AnnouncementSeverity::normal)
{
    Announcement a;
    a.id = QString::fromUtf8(id);
    a.type = type;
    a.severity = severity;
    a.source = AnnouncementSource::inline_;
    a.title = LocalizedTexts{{"en", title}};
    return a;
}

AnnouncementContent content(Announcement a, std::optional<QString> body = std::nullopt)
{
    const QString title = a.title->value("en");
    return AnnouncementContent{std::move(a), title, std::move(body)};
}

QString markupText()
{
    return QStringLiteral("<img src=\"file:///etc/hostname\"> <a href=\"https://evil.example\">link</a> <b>bold</b>");
}

Announcement blockingItem()
{
    Announcement a = item("blocker", QStringLiteral("Update required"), AnnouncementType::update, AnnouncementSeverity::critical);
    a.blocking = true;
    a.maxVersion = QStringLiteral("1.0.0");
    a.action = AnnouncementAction{{{"en", "Download the update"}}, QStringLiteral("https://halvo.app/download")};
    a.body = LocalizedTexts{{"en", "This version can no longer connect. Install the update to continue."}};
    return a;
}

Announcement withBody(Announcement a, const QString& body)
{
    a.body = LocalizedTexts{{"en", body}};
    return a;
}

// Cards that together are taller than the panel.
std::vector<Announcement> tallCards(int count)
{
    std::vector<Announcement> cards;
    for (int i = 0; i < count; ++i) {
        const QByteArray id = QByteArray::number(i);
        cards.push_back(withBody(item(id.constData(), QStringLiteral("Notice %1").arg(i)),
                                 QStringLiteral("A body of a line or two, so that the cards are tall enough.")));
    }
    return cards;
}

Announcement critical()
{
    Announcement a = item("critical", QStringLiteral("Service outage in Frankfurt"), AnnouncementType::outage,
                          AnnouncementSeverity::critical);
    a.action = AnnouncementAction{{{"en", "Status page"}}, QStringLiteral("https://status.halvo.app/incidents")};
    return withBody(a, QStringLiteral("Connections to Frankfurt may fail. We are working on it."));
}

Announcement markup()
{
    Announcement a = item("markup", markupText(), AnnouncementType::warning, AnnouncementSeverity::high);
    a.action = AnnouncementAction{{{"en", markupText()}}, QStringLiteral("https://halvo.app/")};
    return withBody(a, markupText());
}

} // namespace

TEST(AnnouncementsViewModel, CardValues)
{
    const QVariantMap card = AnnouncementsViewModel::card(
        *AnnouncementContent::render(critical(), QDateTime(), QLocale(), QTimeZone(0), AnnouncementCatalog::fromMap({})));
    EXPECT_EQ(card.value("symbol").toString(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(card.value("tone").toString(), QStringLiteral("critical"));
    EXPECT_TRUE(card.value("closable").toBool());
    EXPECT_TRUE(card.value("hasLink").toBool());
    EXPECT_EQ(card.value("linkLabel").toString(), QStringLiteral("Status page"));
    EXPECT_EQ(card.value("linkHost").toString(), QStringLiteral("status.halvo.app"));
    EXPECT_EQ(card.value("spokenText").toString(),
              QStringLiteral("Service outage in Frankfurt. Connections to Frankfurt may fail. We are working on it."));

    Announcement labelless = item("l", QStringLiteral("T"), AnnouncementType::degraded, AnnouncementSeverity::low);
    labelless.action = AnnouncementAction{{{"de", "Mehr"}}, QStringLiteral("https://halvo.app/")};
    labelless.blocking = true;
    const QVariantMap low = AnnouncementsViewModel::card(content(labelless, QString()));
    EXPECT_EQ(low.value("symbol").toString(), QStringLiteral("gauge.with.dots.needle.33percent"));
    EXPECT_EQ(low.value("linkLabel").toString(), QStringLiteral("Learn more"));
    EXPECT_FALSE(low.value("closable").toBool()) << "a blocking card has no close button";
    EXPECT_EQ(low.value("body").toString(), QString());
    EXPECT_EQ(low.value("spokenText").toString(), QStringLiteral("T")) << "an empty body is not spoken";

    for (const char* refused : {"http://halvo.app/", "https://user@halvo.app/", "https://evil.example/"}) {
        Announcement a = item("r", QStringLiteral("T"));
        a.action = AnnouncementAction{{}, QString::fromUtf8(refused)};
        EXPECT_FALSE(AnnouncementsViewModel::card(content(a)).value("hasLink").toBool()) << refused;
    }
}

Dependencies overlayDependencies(const std::shared_ptr<QList<QUrl>>& opened)
{
    Dependencies deps = Dependencies::testing();
    deps.set(OpenURLClient{[opened](const QUrl& url) { opened->append(url); }});
    deps.set(AppStorage::inMemory());
    deps.set(Date::constant(QDateTime(QDate(2026, 3, 10), QTime(9, 0), QTimeZone(0))));
    deps.set(AnnouncementsEnvironment{[] { return QLocale(QStringLiteral("en_US")); }, [] { return QTimeZone(0); },
                                      [] { return std::optional<QString>(QStringLiteral("1.0.0")); },
                                      [] { return QStringLiteral("macos"); }});
    deps.set(AnnouncementCatalog::fromMap({}));
    return deps;
}

class AnnouncementOverlay : public ::testing::Test {
protected:
    AnnouncementOverlay() : store({}, overlayDependencies(opened)), model(store)
    {
        Announcer::instance().clearHistory();
        DesignSystem::install(engine);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        // Something of the panel under the overlay, so that a picture shows what the cover hides.
        component.setData(R"(import QtQuick
import Halvo.Features.Announcements
Rectangle {
    id: panel
    required property AnnouncementsViewModel model
    color: "#2c2c2e"
    Text { x: 16; y: 180; text: "Panel content under the overlay"; color: "#ffffff"; font.pixelSize: 18; textFormat: Text.PlainText }
    Item {
        objectName: "panelButton"; y: 220; width: 40; height: 40; activeFocusOnTab: true; focus: true
        MouseArea { objectName: "panelButtonArea"; anchors.fill: parent; property int clicks: 0; onClicked: clicks++ }
    }
    AnnouncementToastOverlay { objectName: "overlay"; anchors.fill: parent; viewModel: panel.model }
})",
                          QUrl(QStringLiteral("qrc:/announcements_test.qml")));
        view.reset(qobject_cast<QQuickItem*>(
            component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)}})));
        EXPECT_TRUE(view) << component.errorString().toStdString();
        if (!view)
            return;
        window.resize(360, 420);
        view->setSize(window.size());
        view->setParentItem(window.contentItem());
        window.show();
    }
    ~AnnouncementOverlay() override { EXPECT_EQ(capture.messages(), QStringList()) << "the view runs without warnings"; }

    void show(std::vector<Announcement> list)
    {
        store.send(F::Fetched{AnnouncementsSnapshot{std::move(list), false}});
        test::drainEvents();
    }
    QImage render()
    {
        window.grabWindow();
        test::drainEvents();
        return window.grabWindow();
    }
    static void save(const QImage& image, const char* name)
    {
        const QString dir = QStringLiteral(HALVO_PICTURES_DIR);
        ASSERT_TRUE(QDir().mkpath(dir));
        EXPECT_TRUE(image.save(dir + QStringLiteral("/announcements_") + QLatin1String(name) + QStringLiteral(".png")));
    }
    // Visible items of the overlay by object name, in drawing order (Repeater delegates are found
    // through the item tree, not the object tree).
    QList<QQuickItem*> named(const char* name) const
    {
        QList<QQuickItem*> found;
        walk(view.get(), [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String(name) && item->isVisible())
                found << item;
        });
        return found;
    }
    static void walk(QQuickItem* item, const std::function<void(QQuickItem*)>& visit)
    {
        visit(item);
        for (QQuickItem* child : item->childItems())
            walk(child, visit);
    }
    QQuickItem* one(const char* name) const
    {
        const auto found = named(name);
        return found.size() == 1 ? found.front() : nullptr;
    }
    void click(QQuickItem* item)
    {
        test::clickMiddle(window, *item);
        test::drainEvents();
    }

    LogCapture capture;
    std::shared_ptr<QList<QUrl>> opened = std::make_shared<QList<QUrl>>();
    Store<F> store;
    AnnouncementsViewModel model;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> view;
};

TEST_F(AnnouncementOverlay, NoItemsLeaveThePanelAsItIs)
{
    ASSERT_TRUE(view);
    show({});
    EXPECT_TRUE(named("cardTitle").isEmpty());
    EXPECT_FALSE(one("blockingCover"));
    save(render(), "empty");
}

TEST_F(AnnouncementOverlay, TwoCardsInTheirOrder)
{
    ASSERT_TRUE(view);
    Announcement second = item("second", QStringLiteral("New servers in Lisbon"), AnnouncementType::update,
                               AnnouncementSeverity::low);
    show({withBody(item("first", QStringLiteral("Scheduled maintenance"), AnnouncementType::maintenance),
                   QStringLiteral("Some servers will restart tonight.")),
          second});
    const auto titles = named("cardTitle");
    ASSERT_EQ(titles.size(), 2);
    EXPECT_EQ(titles[0]->property("text").toString(), QStringLiteral("Scheduled maintenance"));
    EXPECT_LT(titles[0]->mapToScene({0, 0}).y(), titles[1]->mapToScene({0, 0}).y());
    EXPECT_FALSE(one("scrollIndicator"));
    EXPECT_EQ(Announcer::instance().history(),
              QStringList({"Scheduled maintenance. Some servers will restart tonight.", "New servers in Lisbon"}));
    save(render(), "two_cards");

    // A press on the close button dismisses that card; the one that stays is not spoken again.
    const auto closes = named("cardClose");
    ASSERT_EQ(closes.size(), 2);
    click(closes[0]);
    ASSERT_EQ(named("cardTitle").size(), 1);
    EXPECT_EQ(named("cardTitle")[0]->property("text").toString(), QStringLiteral("New servers in Lisbon"));
    EXPECT_EQ(Announcer::instance().history().size(), 2);

    // A new list keeps the cards it still holds, in its own order; only a changed text is spoken.
    show({item("third", QStringLiteral("Third")), second});
    show({second, item("third", QStringLiteral("Third, revised"))});
    QStringList order;
    for (QQuickItem* title : named("cardTitle"))
        order << title->property("text").toString();
    EXPECT_EQ(order, QStringList({"New servers in Lisbon", "Third, revised"}));
    EXPECT_EQ(Announcer::instance().history().mid(2), QStringList({"Third", "Third, revised"}));
}

TEST_F(AnnouncementOverlay, CriticalCardWithLinkAndHost)
{
    ASSERT_TRUE(view);
    show({critical()});
    ASSERT_TRUE(one("cardHost"));
    EXPECT_EQ(one("cardHost")->property("text").toString(), QStringLiteral("status.halvo.app"));
    EXPECT_EQ(one("cardLink")->property("text").toString(), QStringLiteral("Status page"));
    save(render(), "critical_link");
    click(one("cardLink"));
    EXPECT_EQ(*opened, QList<QUrl>{QUrl(QStringLiteral("https://status.halvo.app/incidents"))});
    EXPECT_EQ(named("cardTitle").size(), 1) << "the card stays";
}

TEST_F(AnnouncementOverlay, ABlockingAnnouncementCoversThePanel)
{
    ASSERT_TRUE(view);
    show({blockingItem()});
    EXPECT_TRUE(model.blocking());
    ASSERT_TRUE(one("blockingCover"));
    EXPECT_FALSE(one("cardClose")) << "a blocking card cannot be closed";
    const QImage picture = render();
    save(picture, "blocking");
    EXPECT_EQ(picture.pixelColor(4, 4), Color::bgPrimary()) << "the cover is opaque";
    EXPECT_EQ(picture.pixelColor(4, picture.height() - 4), Color::bgPrimary());

    // Tab keeps moving among the cover's own controls, never to the panel under it.
    const auto inOverlay = [&](QQuickItem* item) {
        for (; item; item = item->parentItem()) {
            if (item->objectName() == QLatin1String("overlay"))
                return true;
        }
        return false;
    };
    for (int i = 0; i < 3; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &press);
        test::drainEvents();
        EXPECT_TRUE(inOverlay(window.activeFocusItem())) << i;
    }
}

TEST_F(AnnouncementOverlay, ManyCardsScroll)
{
    ASSERT_TRUE(view);
    show(tallCards(8));
    EXPECT_TRUE(one("scrollIndicator"));
    const QImage picture = render();
    save(picture, "scrolling");

    // The cards lie over the panel's white line (y 180 to about 202): in a card's padding, above
    // and below its own texts, nothing of that line shows through.
    auto* column = one("cardColumn");
    ASSERT_TRUE(column);
    int checked = 0;
    for (QQuickItem* card : column->childItems()) {
        const QRectF box = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        for (int y = int(box.top()) + 2; y < int(box.bottom()) - 2; ++y) {
            const bool padding = y < box.top() + 10 || y > box.bottom() - 10;
            if (!padding || y < 178 || y > 204)
                continue;
            ++checked;
            for (int x = 30; x < 300; ++x)
                ASSERT_LT(picture.pixelColor(x, y).red(), 160) << "panel text through a card at " << x << "," << y;
        }
    }
    EXPECT_GT(checked, 0) << "a card's padding lies over the panel's line";
}

// The last card closed, the panel under it takes the very next press: the emptied column is laid
// out again only at the next frame, and its scroller must not keep the press until then.
TEST_F(AnnouncementOverlay, APressRightAfterTheLastCardGoesReachesThePanel)
{
    ASSERT_TRUE(view);
    show(tallCards(6));
    render();
    ASSERT_TRUE(one("scrollIndicator")) << "the cards are taller than the panel";
    QQuickItem* panelButton = one("panelButtonArea");
    ASSERT_TRUE(panelButton);

    // No event turns between the cards going and the press.
    store.send(F::Fetched{AnnouncementsSnapshot{{}, false}});
    ASSERT_TRUE(named("cardTitle").isEmpty());
    click(panelButton);
    EXPECT_EQ(panelButton->property("clicks").toInt(), 1);
}

TEST_F(AnnouncementOverlay, ServiceTextsArePlainText)
{
    ASSERT_TRUE(view);
    show({markup()});
    for (const char* name : {"cardTitle", "cardBody", "cardLink"})
        EXPECT_EQ(one(name) ? one(name)->property("text").toString() : QString(), markupText()) << name;
    // Every text item of the overlay, service text or not, is plain.
    int texts = 0;
    walk(view.get(), [&](QQuickItem* item) {
        if (!item->inherits("QQuickText"))
            return;
        ++texts;
        EXPECT_EQ(item->property("textFormat").toInt(), 0) << item->objectName().toStdString();
    });
    EXPECT_GT(texts, 4);
    save(render(), "markup");
}

TEST_F(AnnouncementOverlay, ALongTitleWraps)
{
    ASSERT_TRUE(view);
    show({withBody(item("long", QStringLiteral("A very long announcement title that goes on and on, well past the "
                                               "width of the panel, to show that it wraps rather than being cut off")),
                   QStringLiteral("Short body."))});
    QQuickItem* title = one("cardTitle");
    ASSERT_TRUE(title);
    EXPECT_GT(title->property("lineCount").toInt(), 2);
    EXPECT_FALSE(title->property("truncated").toBool());
    save(render(), "long_title");
}
