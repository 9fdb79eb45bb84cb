// The welcome screens on screen: each state rendered offscreen to a PNG in a 320-point panel,
// and the screens driven by clicks and keys through their view models.
#include "design/virtual_animation_driver.h"
#include "features/analytics/analytics_block_model.h"
#include "features/analytics/analytics_growth.h"
#include "features/welcome/onboarding_view_model.h"
#include "features/welcome/welcome_feature.h"
#include "features/welcome/welcome_view_time.h"
#include "support/test_support.h"

#include "design/design_system.h"
#include "design/motion.h"
#include "services/auth/auth_client.h"
#include "services/auth/keychain_client.h"
#include "shared/halvo_log.h"
#include "shared/in_memory_keychain_backend.h"

#include <QDir>
#include <QGuiApplication>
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
using namespace std::chrono_literals;
using F = WelcomeFeature;

namespace {

// A sign-up still out when the test ends.
QCoro::Task<SignupResult> pendingSignup(Clock clock, std::stop_token token)
{
    // The wait runs on the clock passed in, which here is the suite's TestClock, so it costs no
    // real time and the sign-up stays in flight until that clock is moved an hour on. The default
    // result only satisfies the return type.
    co_await clock.sleep(std::chrono::hours(1), token);
    co_return SignupResult{};
}

const QString newKey = QStringLiteral("7QX4-M2KD-9PRT-H3VB");

// The defaults give a first run whose intro has been seen, which opens on the first screen. Pass
// false for introSeen to start at the intro steps instead.
F::State welcomeState(WelcomeMode mode = WelcomeMode::firstRun, bool introSeen = true)
{
    F::State s;
    s.mode = mode;
    s.appSettings.update([&](AppSettings& a) { a.onboardingIntroSeen = introSeen; });
    return s;
}

// Depth-first walk over the visual children, returning the first visible match or null. Tests also
// use the null to check that a screen has gone.
QQuickItem* findNamed(QQuickItem* root, const QString& name)
{
    if (!root)
        return nullptr;
    // isVisible is the effective visibility, so an item under a hidden ancestor does not match
    // even when its own flag is set. A hidden page with the same name is passed over and the
    // search goes on.
    if (root->objectName() == name && root->isVisible())
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

// Fixture that builds a store, a view model over it and QML bound to that model, then drives the
// window with synthetic events and checks the store's state. Clock and animation driver are shared
// by the suite; engine, keychain and log capture are fresh for each test. Tests call show() first,
// or fill `loaded` and `window` themselves, since click, type, key and save all work on `window`.
class WelcomeScreens : public ::testing::Test {
protected:
    // The banner host's height in the panel's sign-in screens.
    static constexpr int panelHeight = 700;

    // Raw pointers because their lifetime is the suite's, not a test's: made in SetUpTestSuite and
    // deleted in TearDownTestSuite, once the process-wide hooks that use them are taken back.
    static inline test::VirtualAnimationDriver* driver = nullptr;
    static inline TestClock* clock = nullptr;
    static void SetUpTestSuite()
    {
        // This setting is process-wide, so teardown has to lift it again by passing nullopt.
        DesignSystem::freezeTime(0.625);
        driver = new test::VirtualAnimationDriver;
        driver->install();
        clock = new TestClock;
        // An even half-second: carets show.
        WelcomeViewTime::use(clock->clock(), Date::constant(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)));
        // The intro's analytics block waits on the same virtual clock.
        AnalyticsGrowth::resetProcess();
        AnalyticsGrowth::setDefaultClock(clock->clock());
    }
    static void TearDownTestSuite()
    {
        // Both holders of the test clock let go of it before it is deleted, and the driver is
        // uninstalled before its own delete. Deleting first would leave process-wide state
        // pointing at freed objects.
        WelcomeViewTime::reset();
        AnalyticsGrowth::setDefaultClock(std::nullopt);
        delete clock;
        clock = nullptr;
        driver->uninstall();
        delete driver;
        driver = nullptr;
        DesignSystem::freezeTime(std::nullopt);
        // Puts the process-wide setting back to off, so later suites in the same process do not
        // inherit reduced motion.
        MotionPreference::instance().setReduceMotion(false);
    }

    WelcomeScreens()
    {
        DesignSystem::install(engine);
        // Lets the engine resolve the Halvo imports in the inline QML from modules built into the
        // resources.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    ~WelcomeScreens() override
    {
        // Closing comes before the check so that warnings raised while the views are torn down are
        // counted too. The check runs after every test in the fixture.
        close();
        EXPECT_EQ(capture.messages(), QStringList()) << "the views run without warnings";
    }

    // Starts from the testing set and overrides what the screens depend on. The clock is the same
    // one the views use and the date is the same fixed noon, so store and views agree on the time.
    Dependencies deps()
    {
        Dependencies d = Dependencies::testing();
        d.set(clock->clock());
        d.set(Date::constant(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)));
        // The lambda holds its own reference to the fixture's backend, so a key that a test stores
        // through another client with the same two names is seen by the store.
        d.set(KeychainClient::over([b = backend] { return b; }, QStringLiteral("app.halvo.shared"),
                                   QStringLiteral("TEAM.app.halvo.shared")));
        d.set(UuidGenerator::incrementing());
        // get is followed by a set: the client is changed locally and then put back into the
        // dependencies with only its sign-up replaced.
        auto auth = d.get<AuthClient>();
        auth.signup = [c = clock->clock()](QString, AuthOptions, std::stop_token token) { return pendingSignup(c, token); };
        d.set(auth);
        return d;
    }

    // The views go first (the stack's pages are deleted later), then what they bind to.
    void close()
    {
        // `root` points into the tree that `loaded` owns, so it is cleared before that tree is
        // deleted.
        root = nullptr;
        loaded.reset();
        window.reset();
        // Runs the deferred deletions while the model still exists. Resetting the model first
        // would leave pages awaiting deletion bound to a dead object.
        test::drainEvents();
        model.reset();
        // The store goes after the model, which was built on a ScopedStore over it.
        store.reset();
    }

    // The welcome flow over `state`, in its own stack view (or the root screen alone), under a
    // banner host as the panel has, in a panel-sized window.
    QQuickItem* show(F::State state, int height = 650, const char* rootType = "WelcomeStack")
    {
        // Lets a test call show() repeatedly, once for each case in a loop, without the previous
        // window or model lingering.
        close();
        store = std::make_unique<Store<F>>(std::move(state), deps());
        model = std::make_unique<OnboardingViewModel>(ScopedStore<F>(*store));
        QQmlComponent component(&engine);
        // The root type's name is spliced into the source, so one wrapper serves both the stack
        // and the plain root view. The flow is named "flow" so that it can be found again below.
        component.setData(QByteArray("import Halvo.Design\nimport Halvo.Features.Welcome\n"
                                     "HalvoBannerHost { id: host; property var vm\n")
                              + rootType + " { objectName: \"flow\"; anchors.fill: parent; viewModel: host.vm } }",
                          QUrl(QStringLiteral("qrc:/welcome_pictures.qml")));
        // The model goes in as an initial property, so the bindings see it on their first
        // evaluation instead of starting from an undefined vm.
        std::unique_ptr<QObject> object(
            component.createWithInitialProperties({{QStringLiteral("vm"), QVariant::fromValue(model.get())}}));
        auto* host = qobject_cast<QQuickItem*>(object.get());
        EXPECT_TRUE(host) << component.errorString().toStdString();
        if (!host)
            return nullptr;
        auto* item = host->findChild<QQuickItem*>(QStringLiteral("flow"));
        EXPECT_TRUE(item);
        window = std::make_unique<QQuickWindow>();
        window->setColor(Color::bgPrimary());
        window->resize(320, height);
        // This sets only the visual parent. Ownership stays with `object` and later `loaded`,
        // which is why close() deletes the tree before the window.
        host->setParentItem(window->contentItem());
        host->setSize(QSizeF(320, height));
        loaded = std::move(object);
        root = item;
        window->show();
        // Active focus needs an active window, and the tests on activeFocusItem depend on it.
        window->requestActivate();
        render();
        return item;
    }
    // Searches from the window's content item rather than from `root`, so items outside the flow,
    // such as those of the banner host, can be found as well.
    QQuickItem* named(const char* name) { return findNamed(window->contentItem(), QString::fromLatin1(name)); }
    QImage render()
    {
        // The first grab forces a frame; the events it gives rise to are then handled, and the
        // second grab shows their effect. A single grab could return a picture from before those
        // updates.
        window->grabWindow();
        test::drainEvents();
        return window->grabWindow();
    }
    void settle(int ms = 1000)
    {
        // Moves the animations only. Waits on the TestClock do not progress here and need
        // clock->advance.
        driver->advanceBy(ms);
        render();
    }
    // Writes the picture without comparing it to a reference, so it fails only if the folder or
    // file cannot be written.
    void save(const char* name)
    {
        const QString dir = QStringLiteral(HALVO_PICTURES_DIR) + QStringLiteral("/welcome");
        ASSERT_TRUE(QDir().mkpath(dir));
        const QImage image = render();
        EXPECT_TRUE(image.save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")));
    }
    void click(QQuickItem* item)
    {
        // A missing item is reported here, but the assertion leaves only this helper, and the
        // calling test runs on.
        ASSERT_TRUE(item);
        // The events go straight to the window, whose local coordinates are the scene's, so the
        // item's centre is mapped to the scene.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QMouseEvent press(QEvent::MouseButtonPress, centre, centre, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QGuiApplication::sendEvent(window.get(), &press);
        // The button that changed is the left one, while the held buttons are already none, as in
        // a real release.
        QMouseEvent release(QEvent::MouseButtonRelease, centre, centre, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QGuiApplication::sendEvent(window.get(), &release);
        render();
    }
    void type(const QString& text)
    {
        for (const QChar c : text) {
            // Qt's key codes for letters are the upper-case values, so 'a' (97) is sent as 65,
            // Qt::Key_A. The event's text stays "a", so any upper-casing seen in the state comes
            // from the code under test.
            const int code = c.isLetter() ? c.toUpper().unicode() : c.unicode();
            QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, QString(c));
            QGuiApplication::sendEvent(window.get(), &press);
            QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, QString(c));
            QGuiApplication::sendEvent(window.get(), &release);
        }
        render();
    }
    void key(Qt::Key k)
    {
        // No text is attached, which suits Escape, Backspace and Return; characters go through
        // type().
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QGuiApplication::sendEvent(window.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
        QGuiApplication::sendEvent(window.get(), &release);
        render();
    }
    // The stack's depth and its top page's name.
    QString top()
    {
        // Both properties are the stack view's, so this is meant for the stack root and not for a
        // plain view. With the sign-in on top it gives "2 loginView"; an unnamed page leaves a
        // trailing blank, as in "1 ".
        const auto* current = root->property("currentItem").value<QQuickItem*>();
        return QStringLiteral("%1 %2").arg(root->property("depth").toInt()).arg(current ? current->objectName() : QString());
    }

    // Declared first, so it listens before the engine is built and is destroyed after all the
    // other members.
    LogCapture capture;
    std::shared_ptr<InMemoryKeychainBackend> backend = std::make_shared<InMemoryKeychainBackend>();
    QQmlEngine engine;
    std::unique_ptr<Store<F>> store;
    std::unique_ptr<OnboardingViewModel> model;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QObject> loaded;
    // Not owned: it is the "flow" item inside `loaded`.
    QQuickItem* root = nullptr;
};

TEST_F(WelcomeScreens, IntroSteps)
{
    show(welcomeState(WelcomeMode::firstRun, false));
    // The analytics step draws the block on the made-up sample: loaded, an illustration, grown
    // after its first frame.
    QQuickItem* block = named("sampleBlock");
    ASSERT_TRUE(block);
    // The block is 370 wide in a window of 320, so its own width does not follow the panel's.
    EXPECT_EQ(block->width(), 402 - 32);
    EXPECT_GT(block->height(), 300);
    auto* blockModel = block->property("model").value<AnalyticsBlockModel*>();
    auto* growth = block->property("growth").value<AnalyticsGrowth*>();
    ASSERT_TRUE(blockModel && growth);
    EXPECT_FALSE(blockModel->isEmpty());
    EXPECT_EQ(blockModel->sessionsText(), QStringLiteral("120"));
    EXPECT_TRUE(growth->isIllustration());
    // The growth waits on the test clock, so time is moved by hand and the events that result are
    // handled before the flag is read.
    clock->advance(AnalyticsGrowth::settle);
    test::drainEvents();
    EXPECT_TRUE(growth->isGrown());
    // The clock has changed the state; this runs the animations on before the picture is taken.
    settle(2000);
    save("intro_analytics");
    click(named("continueButton"));
    EXPECT_EQ(store->state().intro, WelcomeIntroStep::routing);
    save("intro_routing");
    // The first click only moved the intro from analytics to routing. This one ends it, which
    // records the intro as seen and brings up the first screen.
    click(named("continueButton"));
    EXPECT_TRUE(store->state().appSettings.get().onboardingIntroSeen);
    EXPECT_TRUE(named("firstScreen"));
}

// The illustration replays its growth only while the panel shows it and motion is allowed; shown
// again after the panel was hidden, it grows in again.
TEST_F(WelcomeScreens, IntroIllustrationReplaysOnlyWhileShown)
{
    show(welcomeState(WelcomeMode::firstRun, false));
    QQuickItem* block = named("sampleBlock");
    ASSERT_TRUE(block);
    auto* growth = block->property("growth").value<AnalyticsGrowth*>();
    clock->advance(AnalyticsGrowth::settle);
    test::drainEvents();
    ASSERT_TRUE(growth->isGrown());
    // One replay has two stages: after the pause the chart leaves and is no longer grown, and
    // after the gap it is grown again.
    clock->advance(AnalyticsGrowth::replayPause);
    EXPECT_TRUE(growth->isLeaving());
    EXPECT_FALSE(growth->isGrown());
    clock->advance(AnalyticsGrowth::replayGap);
    EXPECT_TRUE(growth->isGrown());

    window->hide();
    test::drainEvents();
    // Time keeps passing while the window is hidden, three whole pauses of it, so what is tested
    // is the hiding and not a stopped clock.
    clock->advance(AnalyticsGrowth::replayPause * 3);
    EXPECT_TRUE(growth->isGrown()) << "no replay while the panel is hidden";
    window->show();
    render();
    EXPECT_FALSE(growth->isGrown()) << "back from the background, the chart grows in again";
    // Growing in after a return takes the same settle time as the first appearance.
    clock->advance(AnalyticsGrowth::settle);
    test::drainEvents();
    EXPECT_TRUE(growth->isGrown());

    MotionPreference::instance().setReduceMotion(true);
    test::drainEvents();
    clock->advance(AnalyticsGrowth::replayPause * 3);
    EXPECT_TRUE(growth->isGrown()) << "no replay under reduce motion";
    // Restored here as well as at the end of the suite, because the next test in this process
    // would otherwise run with reduced motion.
    MotionPreference::instance().setReduceMotion(false);
}

TEST_F(WelcomeScreens, FirstScreenInEachState)
{
    const struct {
        const char* name;
        WelcomeMode mode;
        WelcomeInFlight inFlight;
        const char* message;
        int height;
    } cases[] = {
        // Tall enough for the whole text; the panel scrolls it when shorter.
        {"first_run", WelcomeMode::firstRun, WelcomeInFlight::none, nullptr, 860},
        {"first_gate", WelcomeMode::loginGate, WelcomeInFlight::none, nullptr, 650},
        {"first_signing_in", WelcomeMode::loginGate, WelcomeInFlight::login, nullptr, 650},
        {"first_creating", WelcomeMode::firstRun, WelcomeInFlight::createAccount, nullptr, 650},
        {"first_message", WelcomeMode::firstRun, WelcomeInFlight::none, "Check your network connection", 650},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        F::State s = welcomeState(c.mode);
        // The busy value is written straight into the state, so the screen is drawn as busy with
        // no request behind it.
        s.inFlight = c.inFlight;
        if (c.message)
            s.message = QString::fromUtf8(c.message);
        show(s, c.height);
        settle();
        save(c.name);
    }
}

TEST_F(WelcomeScreens, ShortPanelScrollsTheTextUnderTheButtons)
{
    show(welcomeState(), 420);
    auto* scroll = named("welcomeScroll");
    ASSERT_TRUE(scroll);
    // At 420 points the text is taller than its scroll area. Without this check the picture could
    // be taken of a panel that has nothing to scroll.
    EXPECT_GT(scroll->property("contentHeight").toDouble(), scroll->height());
    save("first_short");
}

TEST_F(WelcomeScreens, OverwriteAlertAsksBeforeReplacingAStoredKey)
{
    // The key is stored before the screen is shown, through a second client over the same backend.
    // It is this stored key that makes the click ask first instead of starting the sign-up.
    KeychainClient::over([b = backend] { return b; }, QStringLiteral("app.halvo.shared"), QStringLiteral("TEAM.app.halvo.shared"))
        .setActivationKey(QStringLiteral("ABCDEFGHJKMNPQRS"));
    show(welcomeState());
    click(named("createAccountButton"));
    ASSERT_TRUE(store->state().isPresentingOverwriteKeyConfirm);
    settle();
    save("overwrite_alert");
    key(Qt::Key_Escape); // closing without a button dismisses
    EXPECT_FALSE(store->state().isPresentingOverwriteKeyConfirm);
    EXPECT_EQ(store->state().inFlight, WelcomeInFlight::none);

    // Asked again, the destructive button goes on to create the account; the dialog closing
    // under its own click leaves no warning behind.
    click(named("createAccountButton"));
    ASSERT_TRUE(store->state().isPresentingOverwriteKeyConfirm);
    settle();
    click(named("overwriteConfirm"));
    EXPECT_FALSE(store->state().isPresentingOverwriteKeyConfirm);
    // This can be observed because the sign-up in deps() is still waiting on the test clock, so no
    // response has cleared the flight.
    EXPECT_EQ(store->state().inFlight, WelcomeInFlight::createAccount);
}

TEST_F(WelcomeScreens, SignInTypedPastedAndRefused)
{
    show(welcomeState());
    click(named("signInButton"));
    EXPECT_EQ(top(), QStringLiteral("2 loginView"));
    save("login_empty");
    // Opening the sign-in puts the focus in the field, so the typing below needs no click first.
    EXPECT_EQ(window->activeFocusItem(), named("keyField"));

    const struct {
        const char* name;
        const char* typed;
        const char* keyInput;
    } steps[] = {
        {"login_4", "abcd", "ABCD"},
        {"login_8", " -efgh", "ABCD-EFGH"},
        {"login_16", "jkmnpqrstv", "ABCD-EFGH-JKMN-PQRS"},
    };
    // The steps build on one another in the same field. " -efgh" adds only its letters, giving
    // ABCD-EFGH, and of the ten letters in "jkmnpqrstv" the first eight fill the key to sixteen
    // while "tv" is dropped.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        type(QString::fromLatin1(s.typed));
        EXPECT_EQ(store->state().keyInput, QString::fromLatin1(s.keyInput));
        settle();
        save(s.name);
    }

    // A short key refused by the reducer: the banner and a solid underline.
    for (int i = 0; i < 8; ++i)
        key(Qt::Key_Backspace);
    // Eight presses take the text from 19 characters to 9: eight letters and two hyphens go, so a
    // hyphen costs no press of its own.
    EXPECT_EQ(store->state().keyInput, QStringLiteral("ABCD-EFGH"));
    key(Qt::Key_Return);
    ASSERT_TRUE(store->state().message.has_value());
    settle();
    save("login_message");

    // Escape goes back: the sign-in closes, the typed key and message go.
    key(Qt::Key_Escape);
    // Only the stack's bottom page is left, and it has no object name, hence the blank after the
    // 1.
    EXPECT_EQ(top(), QStringLiteral("1 "));
    EXPECT_FALSE(store->state().isPresentingLogin);
    EXPECT_EQ(store->state().keyInput, QString());
}

TEST_F(WelcomeScreens, SignInCoveredAndBusy)
{
    F::State s = welcomeState(WelcomeMode::loginGate);
    // The sign-in is already open in the initial state, so the stack has to come up with both
    // pages without any click.
    s.isPresentingLogin = true;
    s.keyInput = QStringLiteral("ABCD-EFGH-JKMN-PQRS");
    s.inFlight = WelcomeInFlight::login;
    show(s);
    EXPECT_EQ(top(), QStringLiteral("2 loginView"));
    settle();
    save("login_busy");
    // The field is disabled while the login is in flight, which also takes its active focus away.
    // That is why the focus is checked again after the failure.
    EXPECT_FALSE(named("keyField")->isEnabled());

    // The request fails: the field is enabled and takes the keys again, the key unchanged.
    store->send(F::LoginResponse{WelcomeFailure::of(std::make_exception_ptr(std::runtime_error("offline"))), s.keyInput});
    render();
    EXPECT_TRUE(store->state().message.has_value());
    EXPECT_EQ(window->activeFocusItem(), named("keyField"));
    EXPECT_EQ(named("keyField")->property("text").toString(), s.keyInput);

    root->setProperty("sceneActive", false);
    settle();
    save("login_covered");
}

TEST_F(WelcomeScreens, SaveKeyScreenInEachState)
{
    const struct {
        const char* name;
        const char* key;
        const char* message;
        bool copy;
        bool covered;
    } cases[] = {
        {"save_key", "7QX4-M2KD-9PRT-H3VB", nullptr, false, false},
        {"save_key_plain", "7QX4M2KD9PRTH3VBZ", nullptr, false, false},
        {"save_key_copied", "7QX4-M2KD-9PRT-H3VB", nullptr, true, false},
        {"save_key_banner", "7QX4-M2KD-9PRT-H3VB", "Couldn't sign in. Try again", false, false},
        {"save_key_covered", "7QX4-M2KD-9PRT-H3VB", nullptr, false, true},
    };
    // Each case starts with the sheet already presented in the state. The plain key has 17
    // characters and no hyphens, so a key outside the grouped form is drawn too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        F::State s = welcomeState();
        s.isPresentingSaveKeyModal = true;
        s.pendingKey = QString::fromLatin1(c.key);
        s.pendingAccountID = QStringLiteral("acct-1");
        if (c.message)
            s.message = QString::fromUtf8(c.message);
        show(s, panelHeight);
        EXPECT_EQ(top(), QStringLiteral("2 saveKeyView"));
        // Appearing offered the key once.
        EXPECT_FALSE(store->state().pendingAccountID.has_value());
        if (c.copy)
            click(named("copyButton"));
        if (c.covered)
            root->setProperty("sceneActive", false);
        settle(300);
        // The key stays in sight above the slide, and the whole headline below the banner, banner
        // or not.
        auto* keyElement = named("keyElement");
        auto* slide = named("slide");
        auto* headline = named("headline");
        ASSERT_TRUE(keyElement && slide && headline);
        // Compared in scene coordinates, since the two items need not share a parent: the key's
        // bottom edge may touch the slide's top edge but not pass it.
        EXPECT_LE(keyElement->mapToScene(QPointF(0, keyElement->height())).y(), slide->mapToScene(QPointF(0, 0)).y());
        EXPECT_GE(keyElement->mapToScene(QPointF(0, 0)).y(), 0);
        // `loaded` is the banner host, and `push` is read from it. It must be above zero exactly
        // when the case has a message, and the headline must start no higher than that offset.
        const double push = loaded->property("push").toDouble();
        EXPECT_EQ(push > 0, c.message != nullptr);
        EXPECT_GE(headline->mapToScene(QPointF(0, 0)).y(), push);
        save(c.name);
    }
}

TEST_F(WelcomeScreens, WithoutAStackViewTheScreensLieOverTheRoot)
{
    // With the plain root view there is no stack to ask for a depth, so this test finds the
    // sign-in by its item name and not through top().
    show(welcomeState(), 650, "OnboardingView");
    click(named("signInButton"));
    ASSERT_TRUE(named("loginView"));
    EXPECT_EQ(window->activeFocusItem(), named("keyField"));
    type(QStringLiteral("abcd"));
    EXPECT_EQ(store->state().keyInput, QStringLiteral("ABCD"));
    key(Qt::Key_Escape);
    // Events are handled first so that the closed screen is gone before the search for it.
    test::drainEvents();
    EXPECT_FALSE(named("loginView"));
    EXPECT_FALSE(store->state().isPresentingLogin);
}

TEST_F(WelcomeScreens, KeyRowTakesOneTwoOrFourLines)
{
    const struct {
        const char* name;
        int width;
        int lines;
        const char* characters;
    } cases[] = {
        {"key_row_one_line", 400, 1, "7QX4M2KD9PR"},
        {"key_row_two_lines", 248, 2, "7QX4M2KD9PRTH3VB"},
        {"key_row_four_lines", 110, 4, "7QX4M2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row is built without store or model. Putting it in `loaded` and its window in
        // `window` lets close() clean up between the cases and save() work as usual.
        close();
        QQmlComponent component(&engine);
        component.setData(QStringLiteral("import Halvo.Features.Welcome\nKeyRow { width: %1; height: implicitHeight; "
                                         "characters: \"%2\"; showsCaret: true }")
                              .arg(c.width)
                              .arg(QLatin1String(c.characters))
                              .toUtf8(),
                          QUrl(QStringLiteral("qrc:/key_row.qml")));
        loaded.reset(component.create());
        auto* row = qobject_cast<QQuickItem*>(loaded.get());
        ASSERT_TRUE(row) << component.errorString().toStdString();
        // The line count follows the width and not the number of characters: six characters at 110
        // wide take four lines, while eleven at 400 take one.
        EXPECT_EQ(row->property("lines").toInt(), c.lines);
        window = std::make_unique<QQuickWindow>();
        window->setColor(Color::bgPrimary());
        // The row's height is its implicit height for the given width, so the window fits the
        // number of lines.
        window->resize(c.width, int(row->height()));
        row->setParentItem(window->contentItem());
        window->show();
        save(c.name);
    }
}

TEST_F(WelcomeScreens, ScrollingLayoutPlacesShortTextAndScrollsTallText)
{
    const struct {
        const char* alignment;
        int contentHeight;
        double contentY; // in the scroll area, which ends at the buttons' top
        bool bounces;
    } cases[] = {
        {"Qt.AlignBottom | Qt.AlignLeft", 100, 600 - 80 - 100, false},
        {"Qt.AlignTop | Qt.AlignLeft", 100, 0, false},
        {"Qt.AlignBottom | Qt.AlignLeft", 2000, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alignment);
        close();
        QQmlComponent component(&engine);
        component.setData(QStringLiteral("import QtQuick\nimport Halvo.Features.Welcome\n"
                                         "WelcomeScrollingLayout { width: 320; height: 600; alignment: %1\n"
                                         "  Rectangle { objectName: \"text\"; width: 50; height: %2 }\n"
                                         "  buttons: Rectangle { width: 320; height: 80 } }")
                              .arg(QLatin1String(c.alignment))
                              .arg(c.contentHeight)
                              .toUtf8(),
                          QUrl(QStringLiteral("qrc:/layout.qml")));
        loaded.reset(component.create());
        auto* layout = qobject_cast<QQuickItem*>(loaded.get());
        ASSERT_TRUE(layout) << component.errorString().toStdString();
        window = std::make_unique<QQuickWindow>();
        window->resize(320, 600);
        layout->setParentItem(window->contentItem());
        window->show();
        render();
        auto* text = named("text");
        auto* scroll = named("welcomeScroll");
        ASSERT_TRUE(text && scroll);
        // 600 for the layout less 80 for the buttons leaves 520 for the scroll area.
        EXPECT_EQ(scroll->height(), 520);
        // Short text at the bottom starts at 520 - 100 = 420, and at the top at 0. Text of 2000
        // also starts at 0 despite its bottom alignment, so its beginning is what shows first.
        EXPECT_EQ(text->mapToItem(scroll, QPointF(0, 0)), QPointF(0, c.contentY));
        // The content is never shorter than the area: 100 gives 520, while 2000 stays 2000 and can
        // scroll.
        EXPECT_EQ(scroll->property("contentHeight").toDouble(), std::max(520, c.contentHeight));
        EXPECT_EQ(scroll->property("boundsBehavior").toInt() != 0, c.bounces); // 0: stops at the bounds
    }
}
