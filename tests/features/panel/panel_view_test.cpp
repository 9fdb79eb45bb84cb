// The panel rendered offscreen in each of its states, written as PNGs to look at, with the
// checks that matter for each: size and chrome, what shows, what a click sends.
#include "design/design_system.h"
#include "design/motion.h"
#include "design/virtual_animation_driver.h"
#include "features/analytics/analytics_texts.h"
#include "features/analytics/analytics_view_model.h"
#include "features/app/app_view_model.h"
#include "features/home/home_view_model.h"
#include "features/network_configuration/network_configuration_view_model.h"
#include "features/network_configuration/network_configuration_states.h"
#include "features/network_configuration/vpn_settings_applier.h"
#include "features/panel/panel_home.h"
#include "features/panel/panel_view_model.h"
#include "features/panel/server_tile_view_model.h"
#include "features/setup/mac_setup_view_model.h"
#include "features/welcome/onboarding_sample.h"
#include "features/welcome/onboarding_view_model.h"
#include "models/tunnel_config_error.h"
#include "services/auth/keychain_client.h"
#include "shared/in_memory_keychain_backend.h"
#include "platform/updater.h"
#include "shared/halvo_log.h"
#include "support/test_support.h"
#include "support/quick_input.h"

#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace halvo;
using namespace std::chrono_literals;

namespace {

// Pixels left free on each side of the panel in a picture: a panel 320 wide gives an image 400
// wide.
constexpr int margin = 40;

// Home's values as its view model shows them.
const char* const homeStandIn = R"(import QtQuick
QtObject {
    property int vpnState: 0
    property int networkStatus: 0
    property int elapsedSeconds: 0
    property string displayIP: "203.0.113.24"
    property bool isServerSelectorDisabled: false
    property QtObject analytics: null
})";

// A slot other modules fill, drawn so a picture shows where it sits.
QString slotComponent(const char* label, int height)
{
    // Chained arg() calls fill the lowest-numbered marker left, so the height goes to %1 and the
    // label to %2. The label lands inside a QML string literal as it is, so it must hold no quotes
    // or backslashes.
    return QStringLiteral(R"(import QtQuick
import Halvo.Design
Rectangle {
    implicitHeight: %1
    color: "transparent"
    border.color: Colors.borderSecondary
    radius: 12
    HalvoText { anchors.centerIn: parent; text: "%2"; color: Colors.textSecondary; token: Typography.system13Regular }
})")
        .arg(height)
        .arg(QLatin1String(label));
}

// The texts are read as UTF-8, and fields not set here keep their defaults.
Node node(qint64 id, const char* name, const char* country)
{
    Node n;
    n.id = id;
    n.name = QString::fromUtf8(name);
    n.country = QString::fromUtf8(country);
    return n;
}

} // namespace

// Builds the panel's QML view over real view models and stores with testing dependencies. A test
// calls show() with some content, changes the panel or Home's values, then uses render() or save()
// to let the layout settle before it measures or clicks. What the panel sends is collected in
// `sent` as text.
class PanelView : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The frozen time and the reduced motion below are shared by the whole process, so
        // TearDown puts both back for the tests that follow.
        DesignSystem::freezeTime(1.25);
        // Pictures of settled states: addresses and counts drawn as they land.
        MotionPreference::instance().setReduceMotion(true);
        // Has to come before the first component is created, as the QML here uses the design
        // system's colours and types.
        DesignSystem::install(engine);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        ServerSelectorFeature::State servers;
        // One node per country, with the German one selected, so the tile's label is the bare
        // country name. The label test starts from this list.
        servers.nodes = {node(3, "de-1", "Germany"), node(7, "nl-1", "Netherlands")};
        servers.selectedNode = SelectedNode::node(servers.nodes[0]);
        serverStore = std::make_unique<Store<ServerSelectorFeature>>(servers, Dependencies::testing());
        server = std::make_unique<ServerTileViewModel>(*serverStore);
        // The applier is replaced by a coroutine that finishes at once, so no test changes the
        // machine's VPN settings.
        configurationStore = std::make_unique<Store<NetworkConfigurationFeature>>(
            test::configurationState({}),
            Dependencies::testing().set(VPNSettingsApplier{[](std::stop_token) -> QCoro::Task<void> { co_return; }}));
        configuration = std::make_unique<NetworkConfigurationViewModel>(*configurationStore);
        rootStore = std::make_unique<Store<AppFeature>>(AppFeature::State{}, Dependencies::testing());
        app = std::make_unique<AppViewModel>(*rootStore);
        // The hooks use `panel` themselves, but not until they are run, by which time this
        // assignment is done.
        panel = std::make_unique<PanelViewModel>(updater, actions());
        home.reset(create(QString::fromLatin1(homeStandIn)));
        window.setColor(QColor(0x4a, 0x55, 0x68)); // a desktop under the panel
    }
    // Takes things down from the user to the used: the view, then the onboarding view model, then
    // the store it reads. Draining in between lets queued work and deferred deletions run while
    // the view models still exist.
    void TearDown() override
    {
        view.reset();
        test::drainEvents();
        onboarding.reset();
        welcomeStore.reset();
        // Checked after the view is gone, so a QML warning raised during its destruction fails the
        // test too.
        EXPECT_EQ(capture.messages(), QStringList()) << "the panel runs without warnings";
        DesignSystem::freezeTime(std::nullopt);
        MotionPreference::instance().setReduceMotion(false);
    }

    // Hooks that append a word to `sent` in the order they run. Enum arguments are written as
    // their integer values. They capture the fixture, which outlives the panel.
    PanelActions actions()
    {
        PanelActions a;
        a.back = [this](PanelBack b) { sent << QStringLiteral("back %1").arg(int(b)); };
        a.skip = [this](PanelSkip k) { sent << QStringLiteral("skip %1").arg(int(k)); };
        a.notice = [this](MacNotice::Action n) { sent << QStringLiteral("notice %1").arg(int(n)); };
        a.connect = [this] { sent << QStringLiteral("connect"); };
        // With `storeFollows`, the configuration opens and closes as Home's store would: at once.
        a.openConfiguration = [this] {
            // Recorded before the panel changes, so the entry is there whether or not the
            // configuration then opens.
            sent << QStringLiteral("configuration");
            if (storeFollows)
                panel->setControlCentre(false, true, true);
        };
        a.closeConfiguration = [this] {
            sent << QStringLiteral("close configuration");
            if (storeFollows)
                panel->setControlCentre(false, true, false);
        };
        a.finishSetup = [this] { sent << QStringLiteral("finish setup"); };
        a.closeWindow = [this] { sent << QStringLiteral("close"); };
        return a;
    }

    // Returns an object the caller owns, or null with a recorded failure if the source does not
    // compile. The running number gives each source its own URL, so error messages tell them
    // apart.
    QObject* create(const QString& source)
    {
        QQmlComponent component(&engine);
        component.setData(source.toUtf8(), QUrl(QStringLiteral("qrc:/panel_view_test_%1.qml").arg(++components)));
        QObject* object = component.create();
        EXPECT_TRUE(object) << component.errorString().toStdString();
        return object;
    }
    QQmlComponent* slot(const char* label, int height)
    {
        // The second argument makes the engine the parent, so the component lives as long as the
        // engine and callers need not delete it.
        auto* component = new QQmlComponent(&engine, &engine);
        component->setData(slotComponent(label, height).toUtf8(), QUrl(QStringLiteral("qrc:/panel_slot_%1.qml").arg(++components)));
        EXPECT_TRUE(component->isReady()) << component->errorString().toStdString();
        return component;
    }

    // Without stand-ins the panel draws its own analytics cards.
    void show(const PanelContent& content, bool standIns = true)
    {
        // Set before the view exists, so its very first frame already shows the wanted content.
        panel->setContent(content, false, false);
        // A later call just swaps the content of the existing view; `standIns` has no effect then.
        if (view)
            return;
        QQmlComponent component(&engine);
        component.setData("import Halvo.Features.Panel\nHalvoMenuBarView {}", QUrl(QStringLiteral("qrc:/panel_view_test.qml")));
        // A fatal assertion leaves this function but not the test that called it, which is why
        // tests wrap show() in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // Handed over at creation, so bindings in the view find their view models from the first
        // evaluation instead of null.
        QVariantMap properties{
            {QStringLiteral("viewModel"), QVariant::fromValue(app.get())},
            {QStringLiteral("panel"), QVariant::fromValue(panel.get())},
            {QStringLiteral("home"), QVariant::fromValue(home.get())},
            {QStringLiteral("server"), QVariant::fromValue(server.get())},
            {QStringLiteral("configuration"), QVariant::fromValue(configuration.get())},
            {QStringLiteral("setupScreen"), QVariant::fromValue(slot("Set-up steps", 360))},
        };
        if (standIns) {
            // Filling these two slots puts plain labelled boxes where the cards go. Left out, the
            // panel falls back to its own cards.
            properties.insert(QStringLiteral("chartCard"), QVariant::fromValue(slot("Protected time and traffic", 200)));
            properties.insert(QStringLiteral("sessionsCard"), QVariant::fromValue(slot("Connections", 96)));
        }
        view.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties)));
        ASSERT_TRUE(view) << component.errorString().toStdString();
        // This sets the visual parent only. The unique_ptr still owns the view, and destroying it
        // takes the view out of the window.
        view->setParentItem(window.contentItem());
        view->setPosition(QPointF(margin, margin));
        window.show();
    }
    void set(const char* property, const QVariant& value) { home->setProperty(property, value); }

    // Sizes the window to the view plus its margins and grabs it. Later frames pick up size
    // changes that an earlier grab brought about, so the last image is the one returned.
    QImage render()
    {
        QImage image;
        for (int frame = 0; frame < 3; ++frame) {
            test::drainEvents();
            window.resize(int(view->width()) + 2 * margin, int(view->height()) + 2 * margin);
            image = window.grabWindow();
        }
        return image;
    }
    // Goes through render(), so a test can read settled sizes right after it. A picture of the
    // same name is overwritten.
    void save(const char* name)
    {
        const QImage image = render();
        const QString dir = QStringLiteral(HALVO_PICTURES_DIR);
        ASSERT_TRUE(QDir().mkpath(dir));
        EXPECT_TRUE(image.save(dir + QStringLiteral("/panel_") + QLatin1String(name) + QStringLiteral(".png")));
    }
    // Looks by objectName among the view's QObject descendants and also finds hidden items, unlike
    // find(). Null if there is none.
    QQuickItem* named(const char* name) const { return view->findChild<QQuickItem*>(QString::fromLatin1(name)); }
    // Finds the first visible item of a QML type, or null. The class name is matched by its start
    // because the engine appends a generated suffix to the names of types written in QML.
    QQuickItem* find(const char* type) const
    {
        QQuickItem* found = nullptr;
        walk(view.get(), [&](QQuickItem* item) {
            // The walk cannot be cut short, so the check on `found` keeps the first match from
            // being replaced by a later one.
            if (!found && item->isVisible() && QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String(type)))
                found = item;
        });
        return found;
    }
    // Goes through the visual tree, a parent before its children, hidden items included; callers
    // filter for visibility themselves.
    static void walk(QQuickItem* item, const std::function<void(QQuickItem*)>& visit)
    {
        visit(item);
        for (QQuickItem* child : item->childItems())
            walk(child, visit);
    }
    // The item must not be null and must already be laid out, as the click goes to its middle on
    // screen. Call render() first when the layout has changed.
    void click(QQuickItem* item)
    {
        test::clickMiddle(window, *item);
        test::drainEvents();
    }

    // Home with no sign-in and no set-up steps, which leaves the control centre.
    static PanelContent controlCentre() { return panelContent({PanelDestination::home, {}}, PanelHome{}, false); }

    // Declared ahead of the engine and the window, so it is there before they are built and goes
    // after them.
    LogCapture capture;
    QQmlEngine engine;
    QQuickWindow window;
    Updater updater;
    // From here on each store stands before the view model that reads it. Members are destroyed in
    // reverse order, so no view model outlives its store.
    std::unique_ptr<Store<ServerSelectorFeature>> serverStore;
    std::unique_ptr<ServerTileViewModel> server;
    std::unique_ptr<Store<NetworkConfigurationFeature>> configurationStore;
    std::unique_ptr<NetworkConfigurationViewModel> configuration;
    std::unique_ptr<Store<AppFeature>> rootStore;
    std::unique_ptr<AppViewModel> app;
    std::unique_ptr<PanelViewModel> panel;
    std::unique_ptr<QObject> home;
    std::unique_ptr<QQuickItem> view;
    // Testing dependencies with a fixed date and a keychain held in memory, so the sign-in screens
    // neither change with the day nor touch the system's keychain.
    Dependencies welcomeDependencies()
    {
        Dependencies d = Dependencies::testing();
        d.set(Date::constant(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)));
        // The closure copies the shared pointer, so the backend stays alive for as long as a store
        // holds these dependencies.
        d.set(KeychainClient::over([b = keychain] { return b; }, QStringLiteral("app.halvo.shared"),
                                   QStringLiteral("TEAM.app.halvo.shared")));
        return d;
    }

    std::shared_ptr<InMemoryKeychainBackend> keychain = std::make_shared<InMemoryKeychainBackend>();
    std::unique_ptr<Store<WelcomeFeature>> welcomeStore;
    std::unique_ptr<OnboardingViewModel> onboarding;
    // The panel's calls in order; tests compare the whole list or clear it before a step.
    QStringList sent;
    // Off by default, so a tap on the configuration tile is recorded but leaves the tiles in
    // place.
    bool storeFollows = false;
    int components = 0;
};

// Every action of Home reaches the server tile; its labels are worked out again only for a new
// node list.
TEST_F(PanelView, ServerLabelsFollowTheNodeListAlone)
{
    using S = ServerSelectorFeature;
    // The one computation is the one made when the view model was built.
    EXPECT_EQ(server->labelComputations(), 1);
    // Three actions that change the state but not the nodes. Each reaches the tile, and none may
    // add to the count.
    serverStore->send(S::WindowVisibilityChanged{false});
    serverStore->send(S::LatencyMeasured{3, std::chrono::milliseconds(41)});
    serverStore->send(S::LatencyMeasured{7, std::chrono::milliseconds(12)});
    EXPECT_EQ(server->labelComputations(), 1);
    EXPECT_EQ(server->label(), QStringLiteral("Germany"));
    // Two nodes now share a country, so the label needs a number: de-1, still selected, becomes
    // "Germany 1".
    serverStore->send(S::NodesFetched{S::NodesFetched::Success{{node(3, "de-1", "Germany"), node(9, "de-2", "Germany")}, {}}});
    EXPECT_EQ(server->labelComputations(), 2);
    EXPECT_EQ(server->label(), QStringLiteral("Germany 1"));
}

TEST_F(PanelView, Launching)
{
    // Default root and home values, the state before anything is known; the panel already has the
    // sign-in screens' width of 320.
    ASSERT_NO_FATAL_FAILURE(show(panelContent({}, {}, false)));
    EXPECT_EQ(view->width(), 320);
    EXPECT_FALSE(panel->hasNotice());
    save("launching");
}

TEST_F(PanelView, SignInScreens)
{
    // Builds a welcome state from the three facts that decide the header: the mode, whether the
    // intro was seen, and whether the login form is open.
    const auto welcome = [](WelcomeMode mode, bool introSeen, bool login) {
        WelcomeFeature::State s;
        s.mode = mode;
        s.isPresentingLogin = login;
        s.appSettings.update([&](AppSettings& a) { a.onboardingIntroSeen = introSeen; });
        return s;
    };
    // An empty `skip` means the header shows no Skip. On a first run Skip gives way to the back
    // button once the login form opens; in the login gate there is a back button throughout.
    const struct {
        const char* name;
        WelcomeFeature::State state;
        PanelScreen screen;
        const char* skip;
        bool back;
    } cases[] = {
        {"welcome_intro_skip", welcome(WelcomeMode::firstRun, false, false), PanelScreen::welcome, "Skip", false},
        {"welcome_skip", welcome(WelcomeMode::firstRun, true, false), PanelScreen::welcome, "Skip", false},
        {"welcome_sign_in_back", welcome(WelcomeMode::firstRun, true, true), PanelScreen::welcome, "", true},
        {"home_sign_in", welcome(WelcomeMode::loginGate, true, false), PanelScreen::homeSignIn, "", true},
        {"settings_sign_in", welcome(WelcomeMode::loginGate, true, true), PanelScreen::settingsSignIn, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The screen goes before the welcome flow it shows.
        if (view) {
            // Switching to the launching content unloads the sign-in screen, and draining lets it
            // finish. The view then drops its pointer, so nothing reads the flow while it is
            // replaced.
            panel->setContent(panelContent({}, {}, false), false, false);
            test::drainEvents();
            view->setProperty("signIn", QVariant::fromValue<QObject*>(nullptr));
        }
        welcomeStore = std::make_unique<Store<WelcomeFeature>>(c.state, welcomeDependencies());
        onboarding = std::make_unique<OnboardingViewModel>(ScopedStore<WelcomeFeature>(*welcomeStore));
        const PanelSignIn sign = PanelSignIn::of(c.state);
        // The same sign-in goes to a different place for each screen: into the root for welcome,
        // into Home's first field for its own sign-in, and into Home's last field, with settings
        // present, for the settings.
        const PanelContent content = c.screen == PanelScreen::welcome ? panelContent({PanelDestination::welcome, sign}, {}, false)
                                   : c.screen == PanelScreen::homeSignIn
                                       ? panelContent({PanelDestination::home, {}}, PanelHome{sign, false, {}}, false)
                                       : panelContent({PanelDestination::home, {}}, PanelHome{{}, true, sign}, false);
        ASSERT_NO_FATAL_FAILURE(show(content));
        // Set after show(), since the first round creates the view there.
        view->setProperty("signIn", QVariant::fromValue(onboarding.get()));
        EXPECT_EQ(render().width(), 320 + 2 * margin);
        EXPECT_GE(view->height(), 700);
        EXPECT_EQ(panel->skipTitle(), QString::fromUtf8(c.skip));
        EXPECT_EQ(panel->hasBack(), c.back);
        save(c.name);
    }
    // The same order as between rounds: the screen goes first, then the pointer to its view model.
    panel->setContent(panelContent({}, {}, false), false, false);
    test::drainEvents();
    view->setProperty("signIn", QVariant::fromValue<QObject*>(nullptr));
}

// A screen too short for the sign-in screens' 700 px (768 px less a top bar): the panel keeps
// within its cap, the buttons and the consent line stay inside it and the text scrolls above them.
TEST_F(PanelView, SignInFitsAShortScreen)
{
    WelcomeFeature::State state;
    // With the intro already seen, the flow starts on the screen that holds the sign-in buttons
    // and the consent line.
    state.appSettings.update([](AppSettings& a) { a.onboardingIntroSeen = true; });
    welcomeStore = std::make_unique<Store<WelcomeFeature>>(state, welcomeDependencies());
    onboarding = std::make_unique<OnboardingViewModel>(ScopedStore<WelcomeFeature>(*welcomeStore));
    ASSERT_NO_FATAL_FAILURE(show(panelContent({PanelDestination::welcome, PanelSignIn::of(state)}, {}, false)));
    view->setProperty("signIn", QVariant::fromValue(onboarding.get()));
    // The first cap still leaves room for 700 px but not for all the text; the second is well
    // under that height, so the panel has to shrink.
    const struct {
        const char* name;
        int cap;
    } cases[] = {{"sign_in_short_screen", 720}, {"sign_in_very_short_screen", 480}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Applied to the living view, so the second round also checks that a panel already laid
        // out adapts to a smaller cap.
        view->setProperty("maxHeight", c.cap);
        save(c.name);
        EXPECT_LE(view->height(), c.cap);
        // The first screen's own items (the sign-in form has a button of the same name).
        const auto shown = [&](const char* name) {
            QQuickItem* found = nullptr;
            walk(view.get(), [&](QQuickItem* item) {
                if (!found && item->isVisible() && item->objectName() == QLatin1String(name))
                    found = item;
            });
            return found;
        };
        // The lower edge of each item, in the panel's coordinates, must not pass the cap.
        for (const char* name : {"signInButton", "createAccountButton", "consentLine"}) {
            QQuickItem* item = shown(name);
            ASSERT_TRUE(item && item->isVisible()) << name;
            EXPECT_LE(item->mapToItem(view.get(), QPointF(0, item->height())).y(), c.cap) << name << " stays inside the panel";
        }
        QQuickItem* text = shown("welcomeScroll");
        ASSERT_TRUE(text);
        // Content taller than the viewport is what makes the text scroll; equal heights would mean
        // that something else had been squeezed.
        EXPECT_GT(text->property("contentHeight").toReal(), text->height()) << "the text scrolls";
    }
    panel->setContent(panelContent({}, {}, false), false, false);
    test::drainEvents();
    view->setProperty("signIn", QVariant::fromValue<QObject*>(nullptr));
}

TEST_F(PanelView, SetUpWithTheBanner)
{
    // Set before the view exists: the panel keeps the notice and shows it once the content allows
    // one.
    panel->setNotice(MacNotice::connectionNotice(QStringLiteral("The server is not answering. Try another one."),
                                                 QStringLiteral("exclamationmark.triangle.fill"), false));
    // The last argument, true, puts the set-up steps in place of the control centre.
    ASSERT_NO_FATAL_FAILURE(show(panelContent({PanelDestination::home, {}}, PanelHome{}, true)));
    EXPECT_TRUE(panel->hasNotice());
    save("setup_banner");
}

// A screen shorter than the set-up steps: the cards scroll and Continue stays inside the panel;
// on a tall screen the panel keeps its full height.
TEST_F(PanelView, SetUpFitsAShortScreen)
{
    // Both are locals of this test, so they go before TearDown runs. That is why the view is reset
    // at the end of the test body.
    Store<MacSetupFeature> setupStore(MacSetupFeature::State{}, Dependencies::testing());
    MacSetupViewModel setup(setupStore);
    ASSERT_NO_FATAL_FAILURE(show(panelContent({PanelDestination::home, {}}, PanelHome{}, true)));
    view->setProperty("setup", QVariant::fromValue<QObject*>(&setup));
    // Hides the fixture's helper of the same name on purpose of visibility: this one skips hidden
    // items that share the objectName.
    const auto named = [this](const char* name) {
        QQuickItem* found = nullptr;
        walk(view.get(), [&](QQuickItem* item) {
            if (!found && item->isVisible() && item->objectName() == QLatin1String(name))
                found = item;
        });
        return found;
    };
    render();
    // The height without a cap, kept to show later that lifting the cap restores it exactly.
    const qreal fullHeight = view->height();
    QQuickItem* steps = named("setupSteps");
    ASSERT_TRUE(steps);
    EXPECT_GT(fullHeight, 700);
    EXPECT_FALSE(steps->property("interactive").toBool()) << "nothing scrolls on a tall screen";
    // A viewport as tall as its content has nothing left to scroll.
    EXPECT_EQ(steps->height(), steps->property("contentHeight").toReal());

    const struct {
        const char* name;
        bool banner;
    } cases[] = {{"setup_short_screen", false}, {"setup_short_screen_banner", true}};
    // The rounds build on one another: the cap stays, and the second adds the banner, which takes
    // height away from the cards.
    for (const auto& c : cases) {
        if (c.banner)
            panel->setNotice(MacNotice::connectionNotice(QStringLiteral("The server is not answering. Try another one."),
                                                         QStringLiteral("exclamationmark.triangle.fill"), false));
        view->setProperty("maxHeight", 600);
        save(c.name);
        // One pixel of slack allows for rounding in the layout.
        EXPECT_NEAR(view->height(), 600, 1) << c.name;
        EXPECT_TRUE(steps->property("interactive").toBool()) << c.name;
        EXPECT_GT(steps->property("contentHeight").toReal(), steps->height()) << c.name;
        // Looked up anew in each round, after save() has settled the layout.
        QQuickItem* continueButton = named("setupContinue");
        ASSERT_TRUE(continueButton) << c.name;
        const QPointF bottom = continueButton->mapToItem(view.get(), QPointF(0, continueButton->height()));
        // The limit is 600 less the 16 px bottom margin, plus half a pixel for rounding: 584.5.
        EXPECT_LE(bottom.y(), 600 - 16 + 0.5) << c.name << ": Continue stays in sight above the bottom margin";
    }

    // Infinity lifts the cap. The banner has to go as well, or the height could not match the one
    // measured at the start.
    view->setProperty("maxHeight", std::numeric_limits<double>::infinity());
    panel->setNotice(std::nullopt);
    render();
    EXPECT_EQ(view->height(), fullHeight) << "a tall screen again shows everything";
    // The view holds a pointer to the local set-up view model, so it must be gone before that
    // leaves scope.
    view.reset();
    test::drainEvents();
}

// One view goes through the states in turn, each building on the last. The connected one uses long
// values to test the fit: 45296 seconds, which is 12:34:56, and a full IPv6 address.
TEST_F(PanelView, ControlCentreStates)
{
    ASSERT_NO_FATAL_FAILURE(show(controlCentre()));
    // The control centre is 20 px narrower than the sign-in screens.
    EXPECT_EQ(view->width(), 300);
    EXPECT_FALSE(panel->backed());
    save("control_centre_disconnected");

    set("vpnState", 1);
    set("networkStatus", 1);
    save("control_centre_connecting");

    set("vpnState", 2);
    set("networkStatus", 2);
    set("elapsedSeconds", 45296);
    set("displayIP", QStringLiteral("2001:db8:85a3:8d3:1319:8a2e:370:7348"));
    panel->setHomeFacts(false, 2);
    // The first argument brings in the set-up cards; the last keeps the configuration closed.
    panel->setControlCentre(true, false, false);
    save("control_centre_connected_setup_cards");

    panel->setNotice(MacNotice::connectionNotice(QStringLiteral("No connection. The kill switch blocks traffic outside the VPN."),
                                                 QStringLiteral("exclamationmark.triangle.fill"), true));
    save("control_centre_lockout");

    // A window that cannot be transparent (no compositor): the painted look.
    panel->setTranslucentWindow(false);
    EXPECT_TRUE(panel->backed());
    // The painted look adds a background but must not change the width.
    EXPECT_EQ(view->width(), 300);
    save("control_centre_painted");
}

// Home's states as the control centre draws them from Home's own view model: the connect tile's
// time, status and address, and the notice of a failed connect or of the kill switch's lockout.
TEST_F(PanelView, ControlCentreDrawsHomesStates)
{
    // Each setter starts from a default Home state and changes what its case needs. The other
    // columns are what the tile should read from it; a dash stands for an address not yet known.
    const struct {
        const char* name;
        std::function<void(HomeFeature::State&)> set;
        const char* title;
        const char* status;
        const char* address;
        bool notice;
    } cases[] = {
        {"disconnected_locating", [](HomeFeature::State&) {}, "00:00", "Unprotected:", "—", false},
        {"disconnected_located", [](HomeFeature::State& s) { s.displayIP = QStringLiteral("203.0.113.9"); }, "00:00",
         "Unprotected:", "203.0.113.9", false},
        {"connecting",
         [](HomeFeature::State& s) {
             s.button.vpnState = VPNState::connecting;
             s.networkStatus.status = NetworkStatusState::initialising;
         },
         "00:00", "Connecting", "—", false},
        {"protected",
         [](HomeFeature::State& s) {
             s.button.vpnState = VPNState::connected;
             s.networkStatus.status = NetworkStatusState::protected_;
             // 3725 seconds are 1 hour, 2 minutes and 5 seconds, hence "1:02:05". Under an hour
             // the hours are left out: 95 seconds give "01:35".
             s.networkStatus.elapsedSeconds = 3725;
             // Too long for the tile, so the expected text keeps the first four groups and ends in
             // an ellipsis.
             s.displayIP = QStringLiteral("2001:db8:85a3:8d3:1319:8a2e:370:7348");
         },
         "1:02:05", "Protected:", "2001:db8:85a3:8d3:…", false},
        {"no_signal",
         [](HomeFeature::State& s) {
             s.button.vpnState = VPNState::connected;
             // A lost signal does not end the tunnel: the time runs on and the label still says
             // protected.
             s.networkStatus.status = NetworkStatusState::noSignal;
             s.networkStatus.elapsedSeconds = 95;
             s.displayIP = QStringLiteral("198.51.100.7");
         },
         "01:35", "Protected:", "198.51.100.7", false},
        {"notice",
         [](HomeFeature::State& s) {
             // The text is made by Home's own function from the error itself, so the case follows
             // the wording a failed connect really gets.
             s.networkStatus.connectionError = HomeFeature::noticeText(
                 std::make_exception_ptr(TunnelConfigError(TunnelConfigErrorCase::nodeFull)));
             s.networkStatus.connectionErrorIcon = QStringLiteral("gauge.with.dots.needle.100percent");
         },
         "00:00", "Unprotected:", "—", true},
        {"lockout",
         [](HomeFeature::State& s) {
             s.networkStatus.connectionError = HomeFeature::killSwitchLockoutText();
             s.networkStatus.isKillSwitchLockout = true;
         },
         "00:00", "Unprotected:", "—", true},
    };
    ASSERT_NO_FATAL_FAILURE(show(controlCentre()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HomeFeature::State state;
        c.set(state);
        // Read before the state is moved into the store on the next line; afterwards it would be
        // empty or unspecified.
        panel->setNotice(PanelHomeState::notice(state));
        Store<HomeFeature> store(std::move(state), Dependencies::testing());
        HomeViewModel model(store);
        view->setProperty("home", QVariant::fromValue<QObject*>(&model));
        save((QStringLiteral("control_centre_home_") + QLatin1String(c.name)).toUtf8().constData());
        // Searched again in each round, once save() has brought the tile up to date.
        QQuickItem* tile = find("MacConnectTile");
        ASSERT_TRUE(tile);
        EXPECT_EQ(tile->property("elapsedTitle").toString(), QString::fromUtf8(c.title));
        EXPECT_EQ(tile->property("statusLabel").toString(), QString::fromUtf8(c.status));
        EXPECT_EQ(tile->property("address").toString(), QString::fromUtf8(c.address));
        EXPECT_EQ(panel->hasNotice(), c.notice);
        view->setProperty("home", QVariant::fromValue<QObject*>(home.get()));
        test::drainEvents();
    }
}

// The cards read the snapshot of Home's analytics view model and follow it when it loads.
TEST_F(PanelView, AnalyticsCardsDrawHomesSnapshot)
{
    Store<AnalyticsFeature> analyticsStore(AnalyticsFeature::State{}, Dependencies::testing());
    AnalyticsViewModel analytics{ScopedStore<AnalyticsFeature>(analyticsStore)};
    // Given to Home before the view is created, so the cards find the view model when they load.
    home->setProperty("analytics", QVariant::fromValue<QObject*>(&analytics));
    ASSERT_NO_FATAL_FAILURE(show(controlCentre(), false));
    panel->setControlCentre(false, false, false);
    render();
    QQuickItem* chart = find("MacChartCard");
    QQuickItem* sessions = find("MacSessionsCard");
    ASSERT_TRUE(chart);
    ASSERT_TRUE(sessions);
    // 276 is the panel's 300 px less 24 px of side margins.
    EXPECT_EQ(chart->width(), 276) << "the card takes the column's width";
    // Reads through the card's model at each call, so the same lambda serves before and after the
    // snapshot loads.
    const auto chartText = [&] { return chart->property("model").value<QObject*>()->property("protectedTimeText").toString(); };
    EXPECT_EQ(chartText(), AnalyticsView::noData()) << "nothing loaded yet";

    // Made from a fixed time and zone, and kept so that the expected text can be worked out from
    // the same data.
    const auto sample = OnboardingSample::snapshot(QDateTime(QDate(2026, 3, 28), QTime(12, 0), Qt::UTC), QTimeZone::utc());
    analyticsStore.send(AnalyticsFeature::SnapshotLoaded{sample});
    // The store's change reaches the view model and the cards through the event loop.
    test::drainEvents();
    EXPECT_EQ(chartText(), AnalyticsView::totalTimeText(sample).value_or(QString()));
    EXPECT_EQ(sessions->property("snapshot"), analytics.snapshot());
    save("control_centre_cards");
}

TEST_F(PanelView, TilesSendTheirActions)
{
    ASSERT_NO_FATAL_FAILURE(show(controlCentre()));
    // The tiles have no final position until a frame is laid out, and a click needs one.
    render();
    click(find("MacConnectTile"));
    // With `storeFollows` off this opens nothing, so the tiles stay there for the next click.
    click(find("MacConfigTile"));
    panel->setControlCentre(true, true, false);
    // The finish tile has just been added, and it has to be laid out before it can be clicked.
    render();
    click(find("MacFinishSetupTile"));
    EXPECT_EQ(sent, (QStringList{QStringLiteral("connect"), QStringLiteral("configuration"), QStringLiteral("finish setup")}));

    // The first argument marks the session as ending. The tile is still shown, but its tap must be
    // ignored.
    panel->setHomeFacts(true, 0);
    render();
    sent.clear();
    click(find("MacConnectTile"));
    EXPECT_TRUE(sent.isEmpty()) << "a tile of a session that is ending does nothing";
}

TEST_F(PanelView, ConfigurationModuleInPlaceOfTheTiles)
{
    ASSERT_NO_FATAL_FAILURE(show(controlCentre()));
    panel->setControlCentre(false, true, true);
    // find() skips hidden items, so null means that the tiles are out of sight. No events are
    // drained first: without a tap the swap is immediate.
    EXPECT_FALSE(find("MacConnectTile"));
    save("configuration");
}

TEST_F(PanelView, EntranceHalfWay)
{
    // SetUp turned motion down; without this the tiles would appear at once and there would be no
    // half-way state.
    MotionPreference::instance().setReduceMotion(false);
    // Animations advance by the time given to advanceBy(), not by the clock, so the half-way
    // picture does not depend on the machine's speed.
    test::VirtualAnimationDriver driver;
    driver.install();
    ASSERT_NO_FATAL_FAILURE(show(controlCentre()));
    panel->setControlCentre(true, false, false);
    render();
    // Shown and exposed: the tiles spring in one after another.
    panel->replayTileEntrance();
    // The replay hides the tiles now and shows them on the next turn; the springs start once that
    // turn has run.
    test::drainEvents();
    driver.advanceBy(160);
    save("entrance_half_way");
    // Far longer than the springs need, so the last picture shows them at rest.
    driver.advanceBy(2000);
    save("entrance_done");
    // The driver is a local, so it is taken out before it goes out of scope.
    driver.uninstall();
}

// The configuration module and the tile grid replace one another: a tap swaps them on the spring,
// the module growing from its bottom trailing corner; anything else swaps them at once.
TEST_F(PanelView, ConfigurationSwap)
{
    MotionPreference::instance().setReduceMotion(false);
    test::VirtualAnimationDriver driver;
    driver.install();
    // Needed for a tap to swap anything: the hooks then answer it by opening or closing the
    // configuration at once.
    storeFollows = true;
    ASSERT_NO_FATAL_FAILURE(show(controlCentre()));
    panel->replayTileEntrance();
    test::drainEvents();
    // Lets the entrance finish, so that its own movement does not mix with the swap measured
    // below.
    driver.advanceBy(2000);
    render();
    // Taken by objectName because the module is not on show yet and find() would pass over it.
    QQuickItem* grid = named("tileGrid");
    QQuickItem* module = named("configurationModule");
    ASSERT_TRUE(grid && module);
    // Maps through the module's current scale, so the point stays still only if the scaling is
    // anchored at that very corner.
    const auto corner = [&] { return module->mapToScene(QPointF(module->width(), module->height())); };

    click(find("MacConfigTile"));
    // Part of the way through the spring: both sides must be partly visible, which is why
    // opacities and scale are checked against ranges and not exact values.
    driver.advanceBy(96);
    EXPECT_TRUE(grid->isVisible()) << "the grid fades while the module grows";
    EXPECT_GT(grid->opacity(), 0);
    EXPECT_LT(grid->opacity(), 1);
    EXPECT_GT(module->opacity(), 0);
    EXPECT_LT(module->scale(), 1);
    EXPECT_GT(module->scale(), 0.85);
    EXPECT_FALSE(grid->isEnabled()) << "the leaving grid takes no taps";
    // Taken while the module is still scaled down, to be compared with the corner at full size.
    const QPointF growingFrom = corner();
    save("configuration_opening");
    driver.advanceBy(2000);
    EXPECT_FALSE(grid->isVisible());
    EXPECT_EQ(module->opacity(), 1);
    EXPECT_EQ(module->scale(), 1);
    EXPECT_EQ(corner(), growingFrom) << "the bottom trailing corner stays put";

    // The module's back button swaps back on the spring.
    QQuickItem* back = view->findChild<QQuickItem*>(QStringLiteral("back"));
    ASSERT_TRUE(back);
    click(back);
    EXPECT_EQ(sent.last(), QStringLiteral("close configuration"));
    // Closing runs the same swap the other way, so here too both must be partly visible.
    driver.advanceBy(96);
    EXPECT_TRUE(module->isVisible()) << "the module stays while it leaves";
    EXPECT_GT(module->opacity(), 0);
    EXPECT_LT(module->scale(), 1);
    EXPECT_GT(grid->opacity(), 0);
    save("configuration_closing");
    driver.advanceBy(2000);
    EXPECT_EQ(grid->opacity(), 1);
    // The container stays, but its `item` is null again: the module is unloaded when it has left,
    // not just hidden.
    EXPECT_FALSE(named("configurationModule")->property("item").value<QObject*>()) << "gone once it left";

    // Opened or closed by anything but a tap (the panel going away), the swap is immediate.
    panel->setControlCentre(false, true, true);
    // Checked without moving the driver on, so an animated swap would fail here.
    EXPECT_FALSE(grid->isVisible());
    panel->setControlCentre(false, true, false);
    EXPECT_EQ(grid->opacity(), 1);
    EXPECT_TRUE(grid->isVisible());

    // The panel hidden half-way: the swap lands at once, and nothing runs hidden.
    click(find("MacConfigTile"));
    // Stops early in the spring; after hiding, the end values must be reached with no further time
    // given to the driver.
    driver.advanceBy(48);
    window.hide();
    test::drainEvents();
    EXPECT_EQ(module->opacity(), 1);
    EXPECT_FALSE(grid->isVisible());
    window.show();
    // Closes it again without a tap, so that the next tap opens it from the tiles.
    panel->setControlCentre(false, true, false);

    // Reduced motion: a tap swaps at once.
    MotionPreference::instance().setReduceMotion(true);
    // The tiles are back after the window was hidden and shown; a frame lays them out for the
    // click.
    render();
    click(find("MacConfigTile"));
    EXPECT_EQ(module->opacity(), 1);
    EXPECT_FALSE(grid->isVisible());
    driver.uninstall();
}
