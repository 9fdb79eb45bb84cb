// The connectivity module: its view model's values by state, and the QML module rendered
// offscreen in every screen state and clicked.
#include "design/design_system.h"
#include "design/motion.h"
#include "features/network_configuration/network_configuration_view_model.h"
#include "features/network_configuration/vpn_settings_applier.h"
#include "shared/halvo_log.h"
#include "network_configuration_states.h"
#include "support/test_support.h"

#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace halvo;
using F = NetworkConfigurationFeature;

namespace {

// The coroutine finishes at once and ignores its stop token, so settings changed by a click reach
// the state without any applying work behind them.
VPNSettingsApplier quietApplier()
{
    return VPNSettingsApplier{[](std::stop_token) -> QCoro::Task<void> { co_return; }};
}

} // namespace

TEST(NetworkConfigurationViewModel, ShowsTheSettingsTheSessionAndTheConfirmation)
{
    // The stored choice here is the untrusted Wi-Fi mode, row 2, yet the table expects row 1:
    // while the kill switch is on, the model shows On launch whatever is stored. The badge still
    // counts both settings, hence 2.
    AppSettings killSwitchOn;
    killSwitchOn.killSwitch = true;
    killSwitchOn.autoConnect = AutoConnectMode::onUntrustedWifi;
    AppSettings malware;
    malware.dnsPreset = DNSPreset::malware;
    AppSettings all = killSwitchOn;
    all.dnsPreset = DNSPreset::adblock;
    const struct {
        const char* name;
        AppSettings settings;
        bool signedIn;
        bool confirming;
        bool toggle;
        int autoConnectRow;
        int dnsRow;
        bool autoConnectEnabled;
        bool dnsEnabled;
        const char* badge;
        bool badgeActive;
    } cases[] = {
        {"defaults", {}, true, false, false, 0, 0, true, true, "0", false},
        {"a DNS filter", malware, true, false, false, 0, 2, true, true, "1", true},
        {"kill switch on shows On launch, disabled", killSwitchOn, true, false, true, 1, 0, false, true, "2", true},
        {"everything changed", all, true, false, true, 1, 1, false, true, "3", true},
        {"signed out", {}, false, false, false, 0, 0, false, false, "0", false},
        {"asking", {}, true, true, false, 0, 0, true, true, "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built afresh for each case. The model refers to the store, so it is declared second and
        // destroyed first.
        Store<F> store(test::configurationState(c.settings, c.signedIn, c.confirming), Dependencies::testing());
        NetworkConfigurationViewModel model(store);
        EXPECT_EQ(model.killSwitchOn(), c.toggle);
        EXPECT_EQ(model.selectedAutoConnect(), c.autoConnectRow);
        EXPECT_EQ(model.selectedDnsPreset(), c.dnsRow);
        EXPECT_EQ(model.autoConnectEnabled(), c.autoConnectEnabled);
        EXPECT_EQ(model.dnsPresetEnabled(), c.dnsEnabled);
        EXPECT_EQ(model.badgeText(), QString::fromUtf8(c.badge));
        EXPECT_EQ(model.badgeActive(), c.badgeActive);
        EXPECT_EQ(model.confirming(), c.confirming);
    }
    test::drainEvents();
}

TEST(NetworkConfigurationViewModel, FollowsWritesAndSignOutFromElsewhere)
{
    {
        // Writes made through this const object after the store was built still reach the model,
        // so the settings and the session are shared handles, not plain values held by the state.
        const F::State state = test::configurationState({}, true);
        Store<F> store(state, Dependencies::testing());
        NetworkConfigurationViewModel model(store);
        int badgeChanges = 0;
        QObject::connect(&model, &NetworkConfigurationViewModel::badgeTextChanged, [&] { ++badgeChanges; });
        state.appSettings.update([](AppSettings& s) { s.dnsPreset = DNSPreset::family; });
        EXPECT_EQ(model.badgeText(), QStringLiteral("1"));
        EXPECT_EQ(model.selectedDnsPreset(), 3);
        // Haptics is not among the three settings the badge counts, so the text stays 1 and no
        // further signal may arrive.
        state.appSettings.update([](AppSettings& s) { s.haptics = false; });
        EXPECT_EQ(badgeChanges, 1) << "only a change of the count redraws the badge";
        state.authSession.set({});
        EXPECT_FALSE(model.dnsPresetEnabled());
    }
    // Runs after the inner scope has destroyed the model and the store, so that work they left in
    // the event queue ends within this test.
    test::drainEvents();
}

// Builds the state, store, view model and QML item in that order through show(), then drives them
// with mouse events sent to a real window. Tests read results from `state`, the model or the
// items' properties. Anything that changes the layout should be followed by render(), which also
// resizes the window to the card.
class ConfigModuleView : public ::testing::Test {
protected:
    // The preference is a process-wide singleton, so TearDown sets it back to false for the tests
    // that follow. Reduced motion keeps pictures from catching an animation half way.
    void SetUp() override { MotionPreference::instance().setReduceMotion(true); }
    void TearDown() override
    {
        EXPECT_EQ(capture.messages(), QStringList()) << "the module runs without warnings";
        // The order matters: the item holds a pointer to the model, and the model refers to the
        // store, so each goes before what it uses.
        view.reset();
        model.reset();
        store.reset();
        test::drainEvents(); // the view model's followers end
        MotionPreference::instance().setReduceMotion(false);
    }

    void show(AppSettings settings, bool signedIn = true)
    {
        state.emplace(test::configurationState(settings, signedIn));
        // The test keeps `state` beside the store, and uses it both to write settings from outside
        // and to see what a click wrote.
        store = std::make_unique<Store<F>>(*state, Dependencies::testing().set(quietApplier()));
        model = std::make_unique<NetworkConfigurationViewModel>(*store);
        DesignSystem::install(engine);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        // The wrapper adds a `closes` counter to the module, so a test can read how often the
        // close signal fired without connecting to it from C++.
        component.setData(
            "import Halvo.Features.NetworkConfiguration\nMacConfigModule { property int closes: 0; onClose: closes++ }",
            QUrl(QStringLiteral("qrc:/module_test.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // The view model is handed over at creation, before the bindings are first completed, and
        // the caller owns the returned item. A root that is not a QQuickItem would become null
        // here and fail the check below.
        view.reset(qobject_cast<QQuickItem*>(
            component.createWithInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(model.get())}})));
        ASSERT_TRUE(view) << component.errorString().toStdString();
        // The panel lays the module out 276 wide on its dark surface, with room for the card's shadow.
        window.setColor(QColor(0x1c, 0x1c, 0x1e));
        // This sets only the visual parent; ownership stays with `view`.
        view->setParentItem(window.contentItem());
        view->setWidth(view->implicitWidth());
        view->setPosition(QPointF(margin, margin));
        fit();
        window.show();
        render();
    }
    void fit()
    {
        view->setHeight(view->implicitHeight());
        // The margin is added on both sides, so a module 276 wide gets a window 356 wide.
        window.resize(int(view->width() + 2 * margin), int(view->implicitHeight() + 2 * margin));
    }
    // Layout settles while a frame is made, so the window follows the card's height between frames.
    QImage render()
    {
        // A grab makes a frame, which may change the card's implicit height, and fit() then
        // resizes the window for the next one. After two rounds the final grab has the settled
        // size.
        for (int frame = 0; frame < 2; ++frame) {
            test::drainEvents();
            window.grabWindow();
            fit();
        }
        test::drainEvents();
        return window.grabWindow();
    }
    // Through the item tree: rows made by a Repeater are not QObject children of the view.
    static QQuickItem* findIn(QQuickItem* item, const QString& name)
    {
        // Searches depth first and includes the starting item; the first match wins, and null
        // means the name is nowhere in the tree.
        if (item->objectName() == name)
            return item;
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = findIn(child, name))
                return found;
        }
        return nullptr;
    }
    QQuickItem* find(const QString& name) const { return findIn(view.get(), name); }
    QPointF centre(const QString& name) const
    {
        QQuickItem* item = find(name);
        EXPECT_TRUE(item) << name.toStdString();
        // A missing item has already been recorded as a failure, and the origin returned for it
        // lies in the empty margin, where a click hits nothing of the module.
        return item ? item->mapToScene(QPointF(item->width() / 2, item->height() / 2)) : QPointF();
    }
    void mouse(QEvent::Type type, QPointF at)
    {
        // Qt wants the button that caused the event and the buttons held after it as separate
        // values: a press has left in both, a release has left and none, and a move has none in
        // both.
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, at, window.mapToGlobal(at), button, buttons, Qt::NoModifier);
        // Delivered to the window at a position rather than to the item, so hit testing and
        // disabled items behave as they would for a user. Draining afterwards lets queued
        // reactions finish before the caller checks anything.
        QCoreApplication::sendEvent(&window, &event);
        test::drainEvents();
    }
    void click(const QString& name)
    {
        const QPointF at = centre(name);
        // The pointer moves there first, so the item sees a hover before the press.
        mouse(QEvent::MouseMove, at);
        mouse(QEvent::MouseButtonPress, at);
        mouse(QEvent::MouseButtonRelease, at);
    }
    void save(const char* name)
    {
        const QString dir = QStringLiteral(HALVO_PICTURES_DIR);
        ASSERT_TRUE(QDir().mkpath(dir));
        // The picture is written for viewing and not compared with anything; the test fails only
        // if it cannot be saved.
        EXPECT_TRUE(render().save(dir + QStringLiteral("/config_module_") + QLatin1String(name) + QStringLiteral(".png")));
    }
    // A missing item counts as not visible, and so does one whose parent is hidden, since
    // isVisible() takes the ancestors into account.
    bool visible(const QString& name) const { return find(name) && find(name)->isVisible(); }

    static constexpr double margin = 40;
    // Declared first, so it is constructed before the engine and the window and destroyed after
    // them.
    LogCapture capture;
    std::optional<F::State> state;
    std::unique_ptr<Store<F>> store;
    std::unique_ptr<NetworkConfigurationViewModel> model;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> view;
};

TEST_F(ConfigModuleView, EveryScreenState)
{
    show({});
    save("defaults");
    click(QStringLiteral("dnsRow2"));
    EXPECT_EQ(state->appSettings.get().dnsPreset, DNSPreset::malware);
    save("badge_1");
    // The filter has already made the count 1; this choice makes it 2, and the kill switch, once
    // confirmed, makes it 3.
    click(QStringLiteral("autoConnectRow2"));
    click(QStringLiteral("killSwitch"));
    EXPECT_TRUE(model->confirming()) << "flipping on asks first";
    EXPECT_FALSE(state->appSettings.get().killSwitch);
    EXPECT_FALSE(visible(QStringLiteral("rows")));
    save("confirmation");
    click(QStringLiteral("turnOn"));
    EXPECT_TRUE(state->appSettings.get().killSwitch);
    // Row 2 was picked above, but with the kill switch on the list shows row 1. The last check of
    // this test confirms that the stored choice survives.
    EXPECT_EQ(model->selectedAutoConnect(), 1);
    save("badge_3_kill_switch_on");
    EXPECT_FALSE(find(QStringLiteral("autoConnectRow0"))->isEnabled());
    click(QStringLiteral("autoConnectRow0"));
    EXPECT_EQ(state->appSettings.get().autoConnect, AutoConnectMode::onUntrustedWifi) << "a disabled row does nothing";
}

TEST_F(ConfigModuleView, TheBadgeRollsOnlyWhenTheCountChangesAndOnlyWhileShown)
{
    show({});
    // Motion comes on only after show() has rendered, since the fixture starts with it reduced and
    // the badge would then have no roll to observe.
    MotionPreference::instance().setReduceMotion(false);
    QQuickItem* digits = find(QStringLiteral("badgeDigits"));
    ASSERT_TRUE(digits);
    state->appSettings.update([](AppSettings& s) { s.haptics = false; });
    EXPECT_FALSE(digits->property("rolling").toBool()) << "another setting leaves the count alone";
    state->appSettings.update([](AppSettings& s) { s.dnsPreset = DNSPreset::malware; });
    EXPECT_TRUE(digits->property("rolling").toBool());
    EXPECT_EQ(digits->property("text").toString(), QStringLiteral("1"));
    window.hide();
    test::drainEvents();
    // Going from malware to family leaves the count at 1, and the next write raises it to 2. The
    // digits must reach 2 directly, without a roll left waiting for the window to return.
    state->appSettings.update([](AppSettings& s) { s.dnsPreset = DNSPreset::family; });
    state->appSettings.update([](AppSettings& s) { s.autoConnect = AutoConnectMode::onLaunch; });
    EXPECT_FALSE(digits->property("rolling").toBool()) << "nothing animates while hidden";
    EXPECT_EQ(digits->property("shownText").toString(), QStringLiteral("2"));
}

// The count is drawn in tabular digits: a 1 takes the room of a 0, so the badge's text keeps its
// width as the count changes.
TEST_F(ConfigModuleView, TheBadgeCountHasMonospacedDigits)
{
    show({});
    QQuickItem* shown = find(QStringLiteral("currentDigits"));
    ASSERT_TRUE(shown);
    // Measured while the badge reads 0, as default settings give a count of 0; the same item is
    // measured again once it reads 1.
    const qreal zero = shown->implicitWidth();
    EXPECT_GT(zero, 0);
    state->appSettings.update([](AppSettings& s) { s.dnsPreset = DNSPreset::malware; });
    render();
    ASSERT_EQ(find(QStringLiteral("badgeDigits"))->property("text").toString(), QStringLiteral("1"));
    EXPECT_EQ(shown->implicitWidth(), zero);
    save("badge_1");
}

TEST_F(ConfigModuleView, SignedOutListsAreInactiveButTheToggleWorks)
{
    show({}, false);
    save("signed_out");
    // The click lands on the row, but the list is disabled without a session, so the preset keeps
    // its default.
    click(QStringLiteral("dnsRow1"));
    EXPECT_EQ(state->appSettings.get().dnsPreset, DNSPreset::default_);
    click(QStringLiteral("killSwitch"));
    EXPECT_TRUE(model->confirming());
}

TEST_F(ConfigModuleView, HoveredAndPressedRows)
{
    show({});
    const QPointF at = centre(QStringLiteral("dnsRow1"));
    mouse(QEvent::MouseMove, at);
    EXPECT_TRUE(find(QStringLiteral("dnsRow1"))->property("isHovered").toBool());
    save("hovered_row");
    // Press and release are sent apart so that the picture in between shows the row held down.
    mouse(QEvent::MouseButtonPress, at);
    save("pressed_row");
    mouse(QEvent::MouseButtonRelease, at);
    EXPECT_EQ(state->appSettings.get().dnsPreset, DNSPreset::adblock);
}

TEST_F(ConfigModuleView, TheBackButtonCallsCloseAndSendsNothing)
{
    show({});
    click(QStringLiteral("killSwitch"));
    int reductions = 0;
    // Attached after the kill switch click, so the action that opened the confirmation is not
    // counted. Back is therefore pressed while the confirmation is showing, and must reach the
    // `closes` counter without an action passing through the store.
    auto observation = ScopedStore<F>(*store).observe([&](const F::State&) { ++reductions; });
    click(QStringLiteral("back"));
    EXPECT_EQ(view->property("closes").toInt(), 1);
    EXPECT_EQ(reductions, 0) << "closing is the panel's business";
}
