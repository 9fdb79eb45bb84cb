// The tray item's look, the panel's placement and close rule, and the panel with a fake tray:
// toggled by clicks, told to the model, pictured offscreen.
#include "features/app/status_panel_fixture.h"
#include "support/quick_input.h"
#include "features/panel/menu_bar_glyph.h"
#include "features/panel/panel_placement.h"
#include "features/panel/status_panel.h"
#include "features/home/home_view_model.h"
#include "features/network_configuration/network_configuration_view_model.h"
#include "shared/halvo_log.h"

#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

#include <functional>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

QString elementsOf(const QPainterPath& path)
{
    QStringList out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        const char* kind = e.type == QPainterPath::MoveToElement  ? "M"
                         : e.type == QPainterPath::LineToElement  ? "L"
                         : e.type == QPainterPath::CurveToElement ? "C"
                                                                  : "c";
        out << QStringLiteral("%1%2,%3").arg(QString::fromLatin1(kind)).arg(e.x).arg(e.y);
    }
    return out.join(u' ');
}

void savePicture(const QImage& image, const QString& name)
{
    QDir().mkpath(QStringLiteral(HALVO_PICTURES_DIR));
    image.save(QStringLiteral(HALVO_PICTURES_DIR "/") + name);
}

} // namespace

TEST(MenuBarGlyph, ParsesItsPathFormat)
{
    const std::pair<const char*, const char*> cases[] = {
        {"M0 0 1 1 2 2 Z", "M0,0 L1,1 L2,2 L0,0"},
        {"M1-2", "M1,-2"},
        {"M0 0C1 1 2 2 3 3", "M0,0 C1,1 c2,2 c3,3"},
        {"M0 0C1 1 2 2 3", "M0,0"},      // an incomplete group draws nothing
        {"M0 0L5 5Q1 1", "M0,0"},        // other letters do nothing
        {"M0 1.2.3 0 1 1", "M0,0 L1,1"}, // a number that does not convert is skipped
    };
    for (const auto& [path, elements] : cases)
        EXPECT_EQ(elementsOf(MenuBarGlyph::parse(QString::fromLatin1(path))), QString::fromLatin1(elements)) << path;

    // Our outline: three closed subpaths in the 16-unit box, the inner two cut out (even-odd).
    const auto& glyph = MenuBarGlyph::path();
    EXPECT_EQ(glyph.fillRule(), Qt::OddEvenFill);
    EXPECT_TRUE(QRectF(1.9, 1.9, 12.2, 12.2).contains(glyph.boundingRect()));
    EXPECT_TRUE(glyph.contains(QPointF(3, 8)));
    EXPECT_FALSE(glyph.contains(QPointF(8, 5)));
}

TEST(MenuBarGlyph, ElapsedTexts)
{
    const std::tuple<qint64, const char*, const char*> cases[] = {
        {59, "00:59", "0:00:59"},      {3599, "59:59", "0:59:59"}, {3600, "01:00:00", "1:00:00"},
        {3909, "01:05:09", "1:05:09"}, {-5, "00:00", "0:00:00"},   {0, "00:00", "0:00:00"},
    };
    for (const auto& [s, title, spoken] : cases) {
        EXPECT_EQ(MenuBarGlyph::elapsedText(s), QString::fromUtf8(title)) << s;
        EXPECT_EQ(MenuBarGlyph::spokenElapsed(s), QString::fromUtf8(spoken)) << s;
    }
}

TEST(MenuBarGlyph, Appearance)
{
    using V = TrayVpnState;
    const struct {
        std::optional<V> vpn;
        qint64 elapsed;
        bool alert;
        TrayAppearance look;
    } cases[] = {
        {std::nullopt, 0, false, {false, false, {}, QStringLiteral("Unprotected"), QStringLiteral("Unprotected")}},
        {std::nullopt,
         0,
         true,
         {false, true, QStringLiteral("!"), QStringLiteral("Unprotected"), QStringLiteral("! — Unprotected")}},
        {V::connecting,
         0,
         true,
         {false, true, QStringLiteral("!"), QStringLiteral("Connecting…"), QStringLiteral("! — Connecting…")}},
        {V::connected,
         309,
         true,
         {true, false, QStringLiteral("05:09"), QStringLiteral("Protected, 0:05:09"), QStringLiteral("Protected, 0:05")}},
        {V::connected,
         0,
         false,
         {true, false, QStringLiteral("00:00"), QStringLiteral("Protected, 0:00:00"), QStringLiteral("Protected, 0:00")}},
        {V::connected,
         3659,
         false,
         {true, false, QStringLiteral("01:00:59"), QStringLiteral("Protected, 1:00:59"), QStringLiteral("Protected, 1:00")}},
    };
    for (const auto& c : cases) {
        const auto look = TrayAppearance::of(c.vpn, c.elapsed, c.alert);
        EXPECT_EQ(look, c.look) << look.toolTip.toStdString();
    }
}

// The item follows Home's connection while at home; elsewhere only the set-up can raise the alert.
TEST(MenuBarGlyph, AppearanceOfTheRootState)
{
    const auto at = [](VPNState vpn, qint64 elapsed, bool error) {
        HomeFeature::State home;
        home.button.vpnState = vpn;
        home.networkStatus.elapsedSeconds = elapsed;
        if (error)
            home.networkStatus.connectionError = QStringLiteral("No connection");
        AppFeature::State root;
        root.destination = AppFeature::Home{home};
        return root;
    };
    const struct {
        const char* name;
        AppFeature::State root;
        bool setUpPending;
        bool tinted;
        const char* title;
    } cases[] = {
        {"launching", AppFeature::State{}, false, false, ""},
        {"launching, set-up pending", AppFeature::State{}, true, false, "!"},
        {"home, disconnected", at(VPNState::disconnected, 0, false), false, false, ""},
        {"home, connection error", at(VPNState::disconnected, 0, true), false, false, "!"},
        {"home, connecting, set-up pending", at(VPNState::connecting, 0, false), true, false, "!"},
        {"home, connected", at(VPNState::connected, 65, false), false, true, "01:05"},
        {"home, connected over an alert", at(VPNState::connected, 3600, true), true, true, "01:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto look = trayAppearance(c.root, c.setUpPending);
        EXPECT_EQ(look.tinted, c.tinted);
        EXPECT_EQ(look.title, QString::fromUtf8(c.title));
        EXPECT_EQ(look.alert, !c.tinted && *c.title != 0);
    }
}

TEST(PanelPlacement, CentredUnderTheAnchorAndKeptInside)
{
    const QRect screen(0, 0, 1920, 1080);
    const QRect topBar(0, 32, 1920, 1048); // the area under a top bar
    const QRect bottomBar(0, 0, 1920, 1040);
    const QRect second(1920, 0, 1280, 1024);
    const struct {
        const char* name;
        std::optional<QRect> anchor;
        QRect available;
        QSize size;
        QPoint at;
    } cases[] = {
        {"centred under the item", QRect(1000, 4, 24, 24), topBar, {320, 400}, {852, 40}},
        {"right edge 8 px inside", QRect(1890, 4, 24, 24), topBar, {320, 400}, {1592, 40}},
        {"left edge 8 px inside", QRect(2, 4, 24, 24), topBar, {320, 400}, {8, 40}},
        {"wider than the screen keeps its left edge", QRect(100, 4, 24, 24), QRect(0, 0, 300, 600), {320, 200}, {8, 34}},
        {"above an item on a bottom bar", QRect(1000, 1048, 24, 24), bottomBar, {320, 400}, {852, 632}},
        {"taller than the area keeps its top edge", QRect(1000, 4, 24, 24), topBar, {320, 1200}, {852, 40}},
        {"tall panel above a bottom bar stays inside", QRect(1000, 1048, 24, 24), bottomBar, {320, 1000}, {852, 32}},
        {"no anchor: top-right corner", std::nullopt, screen, {320, 400}, {1592, 8}},
        {"second screen", QRect(3000, 4, 24, 24), second, {320, 400}, {2852, 34}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(placePanel(c.anchor, c.available, c.size), c.at) << c.name;
    // A panel of the capped height fits its margins exactly, under a top bar and above a bottom one.
    for (const auto& [anchor, area] :
         {std::pair{QRect(1000, 4, 24, 24), topBar}, std::pair{QRect(1000, 1048, 24, 24), bottomBar}}) {
        const QSize capped(320, panelHeightCap(area));
        const QPoint at = placePanel(anchor, area, capped);
        EXPECT_EQ(at.y(), area.top() + 8);
        EXPECT_EQ(at.y() + capped.height(), area.bottom() + 1 - 8);
    }
    EXPECT_EQ(panelHeightCap(QRect(0, 0, 100, 10)), 0);
}

TEST(PanelPlacement, CloseRule)
{
    EXPECT_TRUE(PanelCloseRule::closesOnFocusLoss(false, true));
    EXPECT_FALSE(PanelCloseRule::closesOnFocusLoss(true, true)) << "our own menu or dialog";
    EXPECT_FALSE(PanelCloseRule::closesOnFocusLoss(false, false)) << "the fallback window stays";
    EXPECT_TRUE(PanelCloseRule::clickReopens(std::nullopt, 0));
    EXPECT_FALSE(PanelCloseRule::clickReopens(1000, 1299));
    EXPECT_TRUE(PanelCloseRule::clickReopens(1000, 1300));
}

// The panel runs without a warning from Qt.
class StatusPanelTest : public StatusPanelFixture {
protected:
    ~StatusPanelTest() override
    {
        drainEvents();
        EXPECT_EQ(qtWarnings(capture), QStringList()) << "the panel runs without warnings";
    }

    LogCapture capture;
};

TEST_F(StatusPanelTest, TrayClicksToggleThePanel)
{
    HalvoAppModel model(deps());
    auto tray = std::make_unique<FakeTrayIcon>(true);
    auto* fake = tray.get();
    fake->rect = QRect(600, 0, 24, 24);
    StatusPanel panel(model, std::move(tray), engine, clock.clock());
    drainEvents();
    EXPECT_TRUE(fake->shown);
    EXPECT_EQ(fake->iconSets, 1);
    EXPECT_EQ(fake->toolTip, QStringLiteral("Unprotected"));
    EXPECT_FALSE(panel.isPanelVisible());
    EXPECT_TRUE(model.store().state().welcome()) << "the root started";
    EXPECT_TRUE(model.setupStore().state().didLaunch) << "the panel launched the set-up";
    EXPECT_FALSE(model.setupStore().state().isPresented);

    fake->click();
    EXPECT_TRUE(panel.isPanelVisible());
    EXPECT_FALSE(model.isPanelVisible()) << "the first frame goes before the model's work";
    drainEvents();
    EXPECT_TRUE(model.isPanelVisible());
    fake->click();
    EXPECT_FALSE(panel.isPanelVisible());
    EXPECT_FALSE(model.isPanelVisible());
    // Closed before it drew: the model hears nothing of it.
    fake->click();
    fake->click();
    drainEvents();
    EXPECT_FALSE(model.isPanelVisible());

    // Focus lost to another program closes; the click that took it does not reopen at once.
    fake->click();
    panel.focusLost(false);
    EXPECT_FALSE(panel.isPanelVisible());
    clock.advance(100ms);
    fake->click();
    EXPECT_FALSE(panel.isPanelVisible());
    clock.advance(300ms);
    fake->click();
    EXPECT_TRUE(panel.isPanelVisible());
    panel.focusLost(true);
    EXPECT_TRUE(panel.isPanelVisible()) << "focus went to our own window";
    EXPECT_EQ(fake->iconSets, 1) << "the icon is sent again only when its variant changes";
    EXPECT_EQ(fake->toolTipSets, 1) << "the tooltip is sent again only when its text changes";
}

// With a tray host the item shows from the least it needs: the panel's content is built on the
// loop's first idle turn, or at once by a click that comes before it.
TEST_F(StatusPanelTest, ThePanelContentFollowsTheTrayItem)
{
    for (const bool clickFirst : {false, true}) {
        SCOPED_TRACE(clickFirst);
        HalvoAppModel model(deps());
        auto tray = std::make_unique<FakeTrayIcon>(true);
        auto* fake = tray.get();
        StatusPanel panel(model, std::move(tray), engine, clock.clock());
        EXPECT_TRUE(fake->shown);
        EXPECT_FALSE(panel.window()->rootObject()) << "nothing built before the loop turns";
        if (clickFirst) {
            fake->click();
            ASSERT_TRUE(panel.window()->rootObject());
            EXPECT_TRUE(panel.isPanelVisible());
        } else {
            drainEvents();
            ASSERT_TRUE(panel.window()->rootObject());
            EXPECT_FALSE(panel.isPanelVisible());
        }
        EXPECT_NE(panel.window()->rootObject()->property("signIn").value<QObject*>(), nullptr) << "the views handed over";
        panel.close();
        drainEvents();
    }
}

// The set-up store is watched too: steps still to do raise the alert once their progress loads.
TEST_F(StatusPanelTest, PendingSetUpStepsRaiseTheTrayAlert)
{
    auto d = deps();
    MacSetupClient setup = RootDoubles::finishedSetup();
    setup.loadProgress = [] { return std::map<MacSetupStep, MacSetupProgress>{}; };
    setup.loginItemStatus = [] { return MacLoginItemStatus::notEnabled; };
    d.set(setup);
    HalvoAppModel model(d);
    auto tray = std::make_unique<FakeTrayIcon>(true);
    auto* fake = tray.get();
    StatusPanel panel(model, std::move(tray), engine, clock.clock());
    drainEvents();
    ASSERT_TRUE(model.setupStore().state().hasPendingSteps());
    EXPECT_EQ(fake->toolTip, QStringLiteral("! — Unprotected"));
    EXPECT_EQ(fake->iconSets, 2) << "the plain icon, then the one with the badge";
}

TEST_F(StatusPanelTest, WithoutATrayHostThePanelIsAWindow)
{
    HalvoAppModel model(deps());
    StatusPanel panel(model, std::make_unique<FakeTrayIcon>(false), engine, clock.clock());
    drainEvents();
    EXPECT_TRUE(panel.isPanelVisible());
    panel.focusLost(false);
    EXPECT_TRUE(panel.isPanelVisible());
    // Escape closes a tray panel; the window stays, since nothing could bring it back.
    QObject* view = panel.window()->rootObject()->property("panel").value<QObject*>();
    ASSERT_TRUE(view);
    QMetaObject::invokeMethod(view, "exitCommand");
    EXPECT_TRUE(panel.isPanelVisible());
}

TEST_F(StatusPanelTest, EscapeClosesTheTrayPanel)
{
    HalvoAppModel model(deps());
    StatusPanel panel(model, std::make_unique<FakeTrayIcon>(true), engine, clock.clock());
    drainEvents();
    panel.show();
    ASSERT_TRUE(panel.isPanelVisible());
    QMetaObject::invokeMethod(panel.window()->rootObject()->property("panel").value<QObject*>(), "exitCommand");
    EXPECT_FALSE(panel.isPanelVisible());
}

// Escape in the panel, with the kill switch's confirmation in the network configuration: the
// first cancels the confirmation, the next closes the panel.
TEST_F(StatusPanelTest, EscapeCancelsTheConfirmationBeforeItClosesThePanel)
{
    HalvoAppModel model(deps(Start::home));
    StatusPanel panel(model, std::make_unique<FakeTrayIcon>(true), engine, clock.clock());
    drainEvents();
    panel.show();
    drainEvents();
    panel.binding().viewModel().configurationTapped();
    drainEvents();
    auto* configuration = qobject_cast<NetworkConfigurationViewModel*>(panel.binding().configuration());
    ASSERT_TRUE(configuration);
    configuration->toggleKillSwitch(true);
    drainEvents();
    ASSERT_TRUE(configuration->confirming());
    ASSERT_TRUE(panel.window()->rootObject()->findChild<QQuickItem*>(QStringLiteral("confirmation"))->isVisible());
    const auto escape = [&] {
        for (auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent key(type, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(panel.window(), &key);
        }
        drainEvents();
    };

    escape();
    EXPECT_FALSE(configuration->confirming());
    EXPECT_FALSE(configuration->killSwitchOn()) << "cancelled, not confirmed";
    EXPECT_TRUE(panel.isPanelVisible());
    escape();
    EXPECT_FALSE(panel.isPanelVisible());
}

// The settings window's sign-in lives in the panel: asking for it opens the panel, and asks
// nothing of a panel that is gone.
TEST_F(StatusPanelTest, TheSettingsSignInOpensThePanel)
{
    HalvoAppModel model(deps());
    {
        StatusPanel panel(model, std::make_unique<FakeTrayIcon>(true), engine, clock.clock());
        drainEvents();
        model.openSettings();
        drainEvents();
        ASSERT_TRUE(model.settingsWindow());
        EXPECT_FALSE(panel.isPanelVisible());
        model.settingsWindow()->windowModel().signInCardTapped();
        EXPECT_TRUE(panel.isPanelVisible());
    }
    model.settingsWindow()->windowModel().signInCardTapped();
}

// Settings opened from the panel comes forward at once, again on the next turn (after the panel
// has gone) and once more 300 ms later, so a window that took the focus meanwhile gives it back.
TEST_F(StatusPanelTest, SettingsFromThePanelComesForwardThreeTimes)
{
    HalvoAppModel model(deps());
    StatusPanel panel(model, std::make_unique<FakeTrayIcon>(true), engine, clock.clock());
    drainEvents();
    panel.show();
    drainEvents();
    QWindow other;
    other.resize(100, 100);
    other.show();

    panel.binding().viewModel().openSettingsFromPanel();
    ASSERT_TRUE(model.settingsWindow());
    QWindow* settings = model.settingsWindow()->view();
    EXPECT_FALSE(panel.isPanelVisible());
    other.requestActivate(); // before the next turn
    drainEvents();
    EXPECT_EQ(QGuiApplication::focusWindow(), settings) << "the next turn";

    other.requestActivate();
    drainEvents();
    ASSERT_EQ(QGuiApplication::focusWindow(), &other);
    clock.advance(std::chrono::milliseconds(299));
    drainEvents();
    EXPECT_EQ(QGuiApplication::focusWindow(), &other);
    clock.advance(std::chrono::milliseconds(1));
    drainEvents();
    EXPECT_EQ(QGuiApplication::focusWindow(), settings) << "300 ms later";
}

// The panel opened again before those 300 ms keeps the focus the user gave it.
TEST_F(StatusPanelTest, ThePanelOpenedAgainKeepsTheFocusFromTheSettingsWindow)
{
    HalvoAppModel model(deps());
    StatusPanel panel(model, std::make_unique<FakeTrayIcon>(true), engine, clock.clock());
    drainEvents();
    panel.show();
    drainEvents();
    panel.binding().viewModel().openSettingsFromPanel();
    ASSERT_TRUE(model.settingsWindow());
    drainEvents();
    ASSERT_FALSE(panel.isPanelVisible());
    panel.show();
    drainEvents();
    clock.advance(std::chrono::milliseconds(300));
    drainEvents();
    EXPECT_TRUE(panel.isPanelVisible());
    EXPECT_EQ(QGuiApplication::focusWindow(), panel.window());
}

// Home is attached before the view loads: the view gets its view models all the same, or the
// control centre has nothing to draw once the root reaches home.
TEST_F(StatusPanelTest, TheViewHoldsHomeFromTheStart)
{
    HalvoAppModel model(deps());
    StatusPanel panel(model, std::make_unique<FakeTrayIcon>(false), engine, clock.clock());
    drainEvents();
    QQuickItem* root = panel.window()->rootObject();
    ASSERT_TRUE(root);
    for (const char* name : {"home", "server", "configuration", "setup", "signIn"})
        EXPECT_NE(root->property(name).value<QObject*>(), nullptr) << name;
}

// Connected with the panel hidden, the clock's ticks reach the tray's tooltip (a minute at a
// time) but not the hidden view; shown, the view is current before its first frame.
TEST_F(StatusPanelTest, AHiddenPanelsViewWaitsAndIsCurrentWhenShown)
{
    auto d = deps(Start::home);
    const QDateTime start(QDate(2026, 3, 10), QTime(9, 0), QTimeZone::utc());
    d.set(Date{[start, c = clock.clock()] {
        return start.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(c.now()).count());
    }});
    auto vpn = d.get<VPNManagerClient>();
    vpn.status = [] {
        auto [stream, feed] = AsyncStream<VpnStatus>::make();
        feed.yield(VpnStatus::connected);
        return stream;
    };
    vpn.connectedDate = [start]() -> QCoro::Task<std::optional<SecondsDate>> { co_return SecondsDate(start.addSecs(-58)); };
    d.set(vpn);
    HalvoAppModel model(d);
    auto tray = std::make_unique<FakeTrayIcon>(true);
    auto* fake = tray.get();
    StatusPanel panel(model, std::move(tray), engine, clock.clock());
    drainEvents();
    ASSERT_TRUE(model.store().state().isHome());
    QObject* home = panel.binding().home();
    ASSERT_TRUE(home);
    int announced = 0;
    QObject::connect(qobject_cast<HomeViewModel*>(home), &HomeViewModel::elapsedTextChanged, [&] { ++announced; });
    for (int i = 0; i < 5; ++i) {
        clock.advance(1s);
        drainEvents();
    }
    EXPECT_EQ(model.store().state().home()->networkStatus.elapsedSeconds, 63);
    EXPECT_EQ(announced, 0) << "the hidden view heard none of the ticks";
    EXPECT_EQ(fake->toolTip, QStringLiteral("Protected, 0:01"));

    panel.show();
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(home->property("elapsedText").toString(), QStringLiteral("01:03"));
    clock.advance(1s);
    drainEvents();
    EXPECT_EQ(announced, 2) << "shown, every tick reaches the view";
}

// The control centre floats over the desktop only in a tray host's frameless window over a
// compositor; otherwise it keeps the painted look with rounded corners. A compositor that starts
// The settings' card opens a sign-in of its own each time. The last one's key was typed and it
// closed; the panel hides, and the card opens a new one while the panel's view is held back. The
// panel's first frame shows an empty key field and a key row with nothing typed, and nothing of
// the last key reaches the new sign-in.
TEST_F(StatusPanelTest, TheCardsNextSignInStartsWithAnEmptyKey)
{
    HalvoAppModel model(deps(Start::home));
    StatusPanel panel(model, std::make_unique<FakeTrayIcon>(true), engine, clock.clock());
    drainEvents();
    model.openSettings();
    drainEvents();
    SettingsWindowModel& settings = model.settingsWindow()->windowModel();
    QQuickWindow* window = panel.window();
    // The shown item of that name.
    const std::function<QQuickItem*(QQuickItem*, const QString&)> find = [&](QQuickItem* item, const QString& name) {
        if (item->objectName() == name && item->isVisible())
            return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = find(child, name))
                return found;
        }
        return static_cast<QQuickItem*>(nullptr);
    };
    const auto named = [&](const char* name) { return find(window->contentItem(), QString::fromLatin1(name)); };
    const auto click = [&](const char* name) {
        QQuickItem* item = named(name);
        ASSERT_TRUE(item) << name;
        test::clickMiddle(*window, *item);
        drainEvents();
    };
    const auto login = [&] { return model.settingsStore().state()->login; };

    settings.signInCardTapped();
    drainEvents();
    ASSERT_TRUE(panel.isPanelVisible());
    ASSERT_EQ(panel.binding().viewModel().screen(), QStringLiteral("settingsSignIn"));
    ASSERT_NO_FATAL_FAILURE(click("signInButton"));
    ASSERT_TRUE(named("keyField"));
    for (const QChar c : QStringLiteral("abcd2345efgh6789")) {
        for (auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent key(type, c.toUpper().unicode(), Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(window, &key);
        }
    }
    drainEvents();
    ASSERT_TRUE(login());
    ASSERT_EQ(login()->keyInput, QStringLiteral("ABCD-2345-EFGH-6789"));
    model.settingsStore().send(SettingsFeature::LoginDismissed{});
    drainEvents();
    panel.close();
    drainEvents();

    settings.signInCardTapped();
    ASSERT_TRUE(panel.isPanelVisible());
    ASSERT_TRUE(login());
    // The field and the key row, wherever a key field shows.
    const auto expectNoKey = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(login()->keyInput, QString()) << "the last key sent to the new sign-in";
        QQuickItem* field = named("keyField");
        if (!field)
            return;
        EXPECT_EQ(field->property("text").toString(), QString());
        // The key row beside the field draws the typed characters.
        int rows = 0;
        for (QQuickItem* sibling : field->parentItem()->childItems()) {
            if (sibling->property("characters").isValid()) {
                ++rows;
                EXPECT_EQ(sibling->property("characters").toString(), QString());
            }
        }
        EXPECT_EQ(rows, 1);
    };
    // Before the first frame, and once it is drawn.
    expectNoKey("shown");
    ASSERT_FALSE(window->grabWindow().isNull());
    expectNoKey("drawn");
    drainEvents();
    ASSERT_NO_FATAL_FAILURE(click("signInButton"));
    ASSERT_TRUE(named("keyField"));
    expectNoKey("the sign-in screen");
    savePicture(window->grabWindow(), QStringLiteral("panel-settings-sign-in-again.png"));
}

// or stops later changes the look of the window already made.
TEST_F(StatusPanelTest, TheWindowSeesThroughOnlyOverACompositor)
{
    const struct {
        bool trayHost;
        bool composited;
        bool translucent;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    const PanelContent controlCentre = panelContent({PanelDestination::home, {}}, PanelHome{}, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tray host " << c.trayHost << ", composited " << c.composited);
        HalvoAppModel model(deps());
        auto compositor = std::make_unique<FakeCompositor>(c.composited);
        auto* fake = compositor.get();
        StatusPanel panel(model, std::make_unique<FakeTrayIcon>(c.trayHost), engine, clock.clock(), std::move(compositor));
        drainEvents();
        PanelViewModel& view = panel.binding().viewModel();
        view.setContent(controlCentre, false, false);
        const auto expect = [&](bool translucent) {
            EXPECT_EQ(view.translucentWindow(), translucent);
            EXPECT_EQ(view.backed(), !translucent);
            EXPECT_EQ(view.radius(), translucent ? 0 : 12);
        };
        expect(c.translucent);
        fake->setComposited(!c.composited);
        expect(c.trayHost && !c.composited);
    }
}

TEST_F(StatusPanelTest, Pictures)
{
    for (bool keyStored : {false, true}) {
        HalvoAppModel model(deps(keyStored ? Start::launching : Start::welcome));
        StatusPanel panel(model, std::make_unique<FakeTrayIcon>(false), engine, clock.clock());
        drainEvents();
        auto* window = panel.window();
        ASSERT_TRUE(window->rootObject());
        EXPECT_EQ(window->rootObject()->property("viewModel").value<QObject*>()->property("destination").toString(),
                  keyStored ? QStringLiteral("launching") : QStringLiteral("welcome"));
        EXPECT_GE(window->width(), 320);
        const QImage picture = window->grabWindow();
        ASSERT_FALSE(picture.isNull());
        savePicture(picture, keyStored ? QStringLiteral("panel-launching.png") : QStringLiteral("panel-welcome.png"));
    }

    // The tray glyph in its variants, large enough to look at.
    QImage sheet(3 * 72, 72, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0x80, 0x80, 0x80));
    QPainter p(&sheet);
    p.drawImage(4, 4, MenuBarGlyph::image(64, std::nullopt));
    p.drawImage(76, 4, MenuBarGlyph::image(64, QColor(Qt::white)));
    p.drawImage(148, 4, MenuBarGlyph::image(64, QColor(0x3a, 0xd2, 0x9f)));
    p.end();
    savePicture(sheet, QStringLiteral("tray-glyphs.png"));
}

// The symbolic icon the build makes from the outline covers the same pixels as the outline the
// tray draws itself.
TEST(TrayGlyphIcon, TheBuiltIconIsTheOutline)
{
    QImageReader reader(QStringLiteral(HALVO_GLYPH_ICON));
    reader.setScaledSize(QSize(64, 64));
    const QImage built = reader.read().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(built.isNull()) << reader.errorString().toStdString();
    const QImage drawn = MenuBarGlyph::image(64, QColor(Qt::black)).convertToFormat(QImage::Format_ARGB32);
    int differing = 0, covered = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const int a = qAlpha(built.pixel(x, y)), b = qAlpha(drawn.pixel(x, y));
            covered += b > 128;
            differing += std::abs(a - b) > 96;
        }
    }
    EXPECT_GT(covered, 64 * 64 / 4);
    EXPECT_LT(differing, 64) << "only edge pixels may differ";
}
