// The settings window: its steps and texts, the panes' view values, and every pane state
// rendered offscreen to pictures.
#include "settings_test_script.h"

#include "design/announcer.h"
#include "design/design_system.h"
#include "design/symbols.h"
#include "features/app/app_feature.h"
#include "features/home/home_settings_scope.h"
#include "features/settings/halvo_settings_window.h"
#include "features/settings/settings_texts.h"
#include "features/settings/settings_view_model.h"
#include "features/settings/settings_window_model.h"
#include "platform/standard_paths.h"
#include "services/diagnostics/diagnostics_report.h"
#include "shared/halvo_log.h"
#include "store/wakeup.h"
#include "support/test_support.h"
#include "support/quick_input.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;
using F = SettingsFeature;
using A = AppFeature;

namespace {

// Gives the settings state a session with an account, without which a selected Account & Security
// pane falls back to General.
F::State signedInState()
{
    F::State s;
    s.authSession.set(AuthSessionState{QStringLiteral("token"), QStringLiteral("hv1234abcd5678"), QStringLiteral("dev-1"),
                                       QStringLiteral("active"), std::nullopt});
    return s;
}

// The autostart entry as a recorded status; a refusal leaves the status as it was.
struct FakeLoginItem {
    LoginItem::Status status = LoginItem::Status::notEnabled;
    std::optional<QString> refusal;
    QStringList calls;

    // The three functions point back at this fake, so it must outlive the model that holds them.
    // The test may also change the status directly, which stands for a change made outside the
    // application and leaves no call.
    LoginItem item()
    {
        const auto change = [this](const char* name, LoginItem::Status after) {
            // Logged before the refusal is thrown, so refused attempts count: an unregister
            // refused once and then allowed appears twice.
            calls << QLatin1String(name);
            if (refusal)
                throw LoginItem::Error(*refusal);
            status = after;
        };
        // The helper is copied into both functions because it is a local that ends with this call.
        // The order is status, register, unregister.
        return {[this] { return status; }, [change] { change("register", LoginItem::Status::enabled); },
                [change] { change("unregister", LoginItem::Status::notEnabled); }};
    }
};

SettingsWindowEnvironment environment(std::vector<QUrl>* opened, std::optional<QString> accountId = std::nullopt,
                                      LoginItem loginItem = {})
{
    // A default LoginItem has no status function to call, so a test that does not care about the
    // entry gets one that reads as off and accepts changes without effect.
    if (!loginItem.status)
        loginItem = {[] { return LoginItem::Status::notEnabled; }, [] {}, [] {}};
    // Filled by position. The version, system and model strings are the ones the issue report
    // prints, so changing them here changes the expected mail address in that test.
    return {QStringLiteral("support@halvo.app"),
            QUrl(QStringLiteral("https://t.me/halvo")),
            QStringLiteral("1.4 (212)"),
            QStringLiteral("Debian GNU/Linux 12 (bookworm)"),
            QStringLiteral("ThinkPad X1"),
            [accountId] { return accountId; },
            [opened](const QUrl& url) { opened->push_back(url); },
            loginItem};
}

// A host whose sends are recorded, over a settings state the test holds.
struct RecordingHost {
    // These fields are what the model sees of Home. They are read through the functions below on
    // each call, so a test changes them directly and then tells the model with homeChanged().
    bool home = true;
    bool homeLogin = false;
    std::optional<F::State> settings;
    QStringList sends;

    // Imitates the two effects the model depends on: a tap creates the settings state and a
    // dismissal drops it. The lambdas hold this object's address, so the host must stay in place
    // while a model uses it.
    SettingsWindowHost host()
    {
        return {[this] { return home; },
                [this] { return homeLogin; },
                [this]() -> const F::State* { return settings ? &*settings : nullptr; },
                [this] {
                    sends << QStringLiteral("settingsTapped");
                    settings = F::State{};
                },
                [this] {
                    sends << QStringLiteral("settingsDismissed");
                    settings.reset();
                },
                [this](F::Action a) {
                    // Just the action's type name is kept, such as
                    // "SettingsFeature::RootAppeared", and nothing is reduced. A flag in the held
                    // state therefore stays as the test set it, whatever is sent.
                    sends << (Dumper::typeName(std::visit([](const auto& v) -> const std::type_info& { return typeid(v); }, a)));
                },
                [this] { sends << QStringLiteral("showPanel"); }};
    }
};

} // namespace

// Separates the pane selected from the pane shown: the selection is kept and stored, while the
// shown pane is worked out from it and the session when it is read.
TEST(SettingsWindowModel, TheShownPaneFollowsTheSelectionAndTheSession)
{
    auto defaults = UserDefaults::inMemory();
    std::vector<QUrl> opened;
    RecordingHost host;
    {
        defaults->setValue(QStringLiteral("settings.lastPane"), QStringLiteral("bogus"));
        // The inner block ends this model before the second one is made, so the stored value is
        // all that links the two.
        SettingsWindowModel model(host.host(), environment(&opened), defaults);
        model.appear();
        EXPECT_EQ(model.selection(), SettingsPane::general) << "an unknown stored pane shows General";
        // Falling back to General for an unknown value does not overwrite the stored one; it
        // changes when a pane is selected.
        EXPECT_EQ(defaults->value(QStringLiteral("settings.lastPane")).toString(), QStringLiteral("bogus"));
        model.select(int(SettingsPane::accountSecurity));
        EXPECT_EQ(model.shownPane(), SettingsPane::general) << "not signed in";
        // No notice is given to the model here, so the next check passes just because the shown
        // pane is derived at the time of reading.
        host.settings = signedInState();
        EXPECT_EQ(model.shownPane(), SettingsPane::accountSecurity);
        // A number that is no pane shows General and leaves the stored name alone, so
        // "accountSecurity" is still there two lines on.
        model.select(-1);
        EXPECT_EQ(model.shownPane(), SettingsPane::general);
        EXPECT_EQ(defaults->value(QStringLiteral("settings.lastPane")).toString(), QStringLiteral("accountSecurity"));
        model.select(int(SettingsPane::legal));
    }
    SettingsWindowModel reopened(host.host(), environment(&opened), defaults);
    reopened.appear();
    EXPECT_EQ(reopened.shownPane(), SettingsPane::legal);
}

TEST(SettingsWindowModel, OpenAtLoginFollowsTheEntryReadBack)
{
    using S = LoginItem::Status;
    std::vector<QUrl> opened;
    RecordingHost host;
    FakeLoginItem login;
    SettingsWindowModel model(host.host(), environment(&opened, std::nullopt, login.item()), UserDefaults::inMemory());

    // Waiting for approval shows on, with its row; switching off unregisters.
    login.status = S::requiresApproval;
    // The showing is what reads the entry: the status was set after the model was made, so its
    // earlier value would be stale.
    model.generalPaneShown();
    EXPECT_TRUE(model.opensAtLogin());
    EXPECT_TRUE(model.loginItemNeedsApproval());
    model.setOpensAtLogin(false);
    EXPECT_EQ(login.calls, QStringList{QStringLiteral("unregister")});
    EXPECT_FALSE(model.opensAtLogin());
    EXPECT_FALSE(model.loginItemNeedsApproval());

    // A refusal shows its text and the switch stays off; a later success clears the text.
    login.refusal = QStringLiteral("Permission denied");
    model.setOpensAtLogin(true);
    EXPECT_FALSE(model.opensAtLogin());
    EXPECT_EQ(model.loginItemError(), QStringLiteral("Permission denied"));
    login.refusal.reset();
    model.setOpensAtLogin(true);
    EXPECT_TRUE(model.opensAtLogin());
    EXPECT_EQ(model.loginItemError(), QString());

    // A change made elsewhere shows at the next showing, and an old error does not.
    login.refusal = QStringLiteral("Read-only file system");
    // Sets up both halves of the check: the refusal leaves an error text behind, and the status
    // then changes without passing through the model. The next showing has to read the one and
    // forget the other.
    model.setOpensAtLogin(false);
    login.status = S::notEnabled;
    model.generalPaneHidden();
    model.generalPaneShown();
    EXPECT_FALSE(model.opensAtLogin());
    EXPECT_EQ(model.loginItemError(), QString());
}

// Follows what the model sends over one opening, and checks that it makes a settings state when
// Home has none and lets it go at the close unless a sign-in is open inside it.
TEST(SettingsWindowModel, EnsureAndTeardownKeepTheSettingsStateWhileOpen)
{
    auto defaults = UserDefaults::inMemory();
    std::vector<QUrl> opened;
    RecordingHost host;
    host.home = false;
    {
        SettingsWindowModel model(host.host(), environment(&opened), defaults);
        model.appear();
        EXPECT_TRUE(SettingsWindowModel::isOpen());
        EXPECT_TRUE(host.sends.isEmpty()) << "no settings state off home";
        host.home = true;
        model.homeChanged();
        // The order matters: the tap creates the state, and RootAppeared needs a state to arrive
        // at.
        EXPECT_EQ(host.sends, (QStringList{QStringLiteral("settingsTapped"), QStringLiteral("SettingsFeature::RootAppeared")}));
        host.settings->login = WelcomeFeature::State{};
        model.teardown();
        EXPECT_FALSE(SettingsWindowModel::isOpen());
        EXPECT_TRUE(host.settings) << "the embedded sign-in keeps the state";
        host.settings->login.reset();
        // The sign-in is gone by now, so a teardown that still acted would send the dismissal and
        // drop the state. That the state remains shows the second call did nothing.
        model.teardown();
        EXPECT_TRUE(host.settings) << "a second teardown is inert";
    }
    host.sends.clear();
    host.settings = signedInState();
    // Seeded, since the recording host reduces no actions and so would never raise the flag that
    // makes leaving the pane worth a dismissal.
    host.settings->isPresentingSignInSecurity = true;
    SettingsWindowModel model(host.host(), environment(&opened), defaults);
    model.appear();
    model.select(int(SettingsPane::accountSecurity));
    model.select(int(SettingsPane::diagnostics));
    model.select(int(SettingsPane::legal));
    model.teardown();
    // There is no settingsTapped because a state was already present. Leaving Account & Security
    // sends its dismissal, moving on to Legal adds nothing, and the close comes last.
    EXPECT_EQ(host.sends,
              (QStringList{QStringLiteral("SettingsFeature::RootAppeared"),
                           QStringLiteral("SettingsFeature::SignInSecurityDismissed"), QStringLiteral("settingsDismissed")}));
}

// The window over the application's root store: the settings state it shows is the one Home
// embeds, made and dropped through Home, and what the window and its panes send reaches Home
// and the root on its way to that state.
TEST(SettingsWindowOverTheRoot, ShowsAndDrivesTheStateHomeEmbeds)
{
    SettingsScript script;
    QTemporaryDir folder;
    Dependencies deps = script.deps();
    deps.set(StandardPaths::inFolder(folder.path())); // Home's settings file
    A::State initial;
    // The root starts on the welcome screen, so the model first appears with no Home and has to
    // cope with its arrival later.
    initial.destination = A::Welcome{};
    Store<A> root(initial, deps);
    std::vector<QUrl> opened;
    std::vector<QString> panelShown;
    SettingsWindowModel model(
        HomeSettingsScope::windowHost(A::homeScope(root), [&] { panelShown.push_back(QStringLiteral("panel")); }),
        environment(&opened), UserDefaults::inMemory());
    // This is how the model learns that Home came, went or closed a sheet. Without it the open
    // window would never ask for a settings state after the skip below.
    root.observe([&](const A::State&) { model.homeChanged(); });
    const ScopedStore<F> store = A::settingsScope(root);
    // Looked up anew on each call, because the settings state is dropped and made again during the
    // test and an address kept from before would dangle.
    const auto homeSettings = [&]() -> const F::State* {
        const HomeFeature::State* home = root.state().home();
        return home && home->settings ? &*home->settings : nullptr;
    };

    model.appear();
    EXPECT_FALSE(model.hasStore()) << "no settings state on the welcome screen";
    model.signInCardTapped();
    EXPECT_EQ(panelShown.size(), 1u) << "without a store the card only shows the panel";

    // Home arrives while the window is open: the window makes Home's settings state.
    root.send(A::WelcomeChild{WelcomeFeature::SkipTapped{}});
    ASSERT_TRUE(homeSettings());
    // Compares addresses, not contents: the scoped store must point at the very object inside
    // Home, as an equal copy would drift apart with the next action.
    EXPECT_EQ(store.state(), homeSettings()) << "the window's store is Home's settings child";
    EXPECT_TRUE(model.hasStore());

    // The sign-in card opens the settings' own sign-in in Home's state; it survives the close.
    model.signInCardTapped();
    ASSERT_TRUE(homeSettings()->login);
    model.teardown();
    EXPECT_FALSE(SettingsWindowModel::isOpen());
    ASSERT_TRUE(homeSettings()) << "closing with the sign-in open keeps the state";
    // Sent while the window is closed, so the next opening and closing finds no sign-in and is
    // free to drop the state.
    store.send(F::LoginDismissed{});
    model.appear();
    model.teardown();
    EXPECT_FALSE(homeSettings()) << "closing otherwise drops it";
    EXPECT_FALSE(store.state());

    // Home's own sign-in sheet holds the window back; closing it brings the settings state back.
    model.appear();
    // Written straight into the state so that the sheet is open without any action being sent. No
    // observer runs for it; the model hears of it with the next send.
    const_cast<HomeFeature::State*>(root.state().home())->login = WelcomeState{};
    // With the sheet open, the dismissal leaves Home without a settings state. It takes the
    // LoginDismissed that follows, seen through the observer, to have it made again.
    root.send(A::HomeChild{HomeFeature::SettingsDismissed{}});
    root.send(A::HomeChild{HomeFeature::LoginDismissed{}});
    ASSERT_TRUE(homeSettings()) << "the ensure step ran when the sheet closed";

    // A sign-out confirmed in the window is Home's too: it ends its session itself.
    store.send(F::SignOutConfirmed{});
    // Raised within the send itself, while the teardown steps still wait for the clock and the
    // event loop.
    EXPECT_TRUE(root.state().home()->isEndingSession);
    script.clock.advance(5s);
    drainEvents();
    // Searched for anywhere in the log, as other teardown steps are recorded around it.
    EXPECT_NE(std::find(script.calls.begin(), script.calls.end(), QStringLiteral("endSession")), script.calls.end());
    model.teardown();
}

TEST(SettingsWindowModel, BadgesAndTheIssueReport)
{
    // Without a known limit the badge is the bare count; with one it is count and limit, so 3 of 5
    // reads "3/5".
    EXPECT_EQ(SettingsWindowModel::deviceUsageBadge(RootDeviceUsage{3, std::nullopt}), QStringLiteral("3"));
    EXPECT_EQ(SettingsWindowModel::deviceUsageBadge(RootDeviceUsage{3, 5}), QStringLiteral("3/5"));
    std::vector<QUrl> opened;
    RecordingHost host;
    // One model without an account and one with, in that order, so opened[0] and opened[1] below
    // are the two mails.
    for (auto accountId : {std::optional<QString>(), std::optional(QStringLiteral("HV12"))}) {
        SettingsWindowModel model(host.host(), environment(&opened, accountId), UserDefaults::inMemory());
        model.reportIssue();
    }
    ASSERT_EQ(opened.size(), 2u);
    // Compared fully encoded, since the encoding is part of the result: %0A is a line break in the
    // body and %E2%80%94 is the dash that takes the place of a missing account ID.
    EXPECT_EQ(
        opened[0].toString(QUrl::FullyEncoded),
        QStringLiteral("mailto:support@halvo.app?subject=Halvo%20issue%20report&body=App%20version:%201.4%20(212)%0AOS:%20Debian%20"
                       "GNU/Linux%2012%20(bookworm)%0ADevice:%20ThinkPad%20X1%0AAccount%20ID:%20%E2%80%94%0A---%0ADescribe%20the%20"
                       "issue%20below:%0A"));
    EXPECT_TRUE(opened[1].toString(QUrl::FullyEncoded).contains(QStringLiteral("Account%20ID:%20HV12%0A")));
}

TEST(SettingsViewModel, DeviceRowsSayWhenTheyWereSeenAndWhatTheyAre)
{
    const QTimeZone zone(QByteArrayLiteral("Europe/Berlin"));
    // Berlin is two hours ahead of UTC on this date, so now is 21:30 UTC and the day began at
    // 22:00 UTC on 30 April. One second before that, at 21:59:59, is still 30 April; 22:00:00 is
    // today. The first row, 21:45 UTC, lies a quarter of an hour ahead of now and still reads as
    // today.
    const QDateTime now = QDateTime(QDate(2024, 5, 1), QTime(23, 30), zone);
    const struct {
        Device device;
        const char* lastSeen;
        const char* marker;
    } cases[] = {
        {device("a", "active", "2024-05-01T21:45:00Z"), "Today", ""},
        {device("b", "active", "2024-04-30T21:59:59Z"), "30 Apr 2024", ""},
        {device("c", "active", "2024-04-30T22:00:00Z"), "Today", ""},
        {device("d", "active", "not a date"), "", ""},
        {device("e", "active", "2020-01-01T00:00:00Z", true), "Now", "(you)"},
        {device("f", "pending", "2020-01-01T00:00:00Z", true), "Now", "(blocked)"},
    };
    // The last two rows are this device: it reads "Now" despite a time in 2020, and a pending
    // status wins over the "(you)" marker. An unreadable date gives an empty text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device.id.toStdString());
        EXPECT_EQ(SettingsViewModel::lastSeenText(c.device, now, zone), QString::fromUtf8(c.lastSeen));
        EXPECT_EQ(SettingsViewModel::marker(c.device), QString::fromUtf8(c.marker));
    }
    // qtTrId returns the id itself when it finds no translation, and ids such as
    // "settings.devices.load_failed" have dots and no spaces. That shape therefore marks a text
    // that was never translated.
    for (const QString& text : settingsWindowTexts())
        EXPECT_FALSE(text.contains(u'.') && !text.contains(u' ')) << text.toStdString() << " has its English text";
}

// A day seen before today: two-digit day, abbreviated month and year, in the locale's order and
// with its separators.
TEST(SettingsViewModel, AnEarlierDayFollowsTheLocale)
{
    const QTimeZone zone = QTimeZone::utc();
    const QDateTime now(QDate(2024, 5, 1), QTime(12, 0), zone);
    const Device seen = device("a", "active", "2024-04-03T10:00:00Z");
    // The day is padded to two digits even where the rest of the pattern is not: Japanese gives
    // 4月03日, with a single-digit month beside a padded day.
    const struct {
        const char* locale;
        const char* text;
    } cases[] = {
        {"C", "03 Apr 2024"},      {"en_GB", "03 Apr 2024"},   {"en_US", "Apr 03, 2024"},    {"de_DE", "03. Apr. 2024"},
        {"fr_FR", "03 avr. 2024"}, {"ja_JP", "2024年4月03日"}, {"ko_KR", "2024년 4월 03일"},
    };
    for (const auto& c : cases) {
        // The locale is passed in, so the result does not depend on the machine the test runs on.
        EXPECT_EQ(SettingsViewModel::lastSeenText(seen, now, zone, QLocale(QString::fromUtf8(c.locale))), QString::fromUtf8(c.text))
            << c.locale;
    }
}

// Each platform the service names has its own glyph; any other name, compared exactly, the generic one.
TEST(SettingsViewModel, EachPlatformHasItsOwnIcon)
{
    // "iOS" differs from "ios" in case alone and gets the generic symbol, as do a name without an
    // entry and an empty one.
    const struct {
        const char* platform;
        const char* symbol;
    } cases[] = {
        {"ios", "iphone"},
        {"ipados", "ipad"},
        {"macos", "desktopcomputer"},
        {"tvos", "appletv"},
        {"web", "network"},
        {"iOS", "person.crop.circle"},
        {"linux", "person.crop.circle"},
        {"", "person.crop.circle"},
    };
    QSet<char16_t> glyphs;
    for (const auto& c : cases) {
        const QString symbol = SettingsViewModel::platformSymbol(QString::fromUtf8(c.platform));
        EXPECT_EQ(symbol, QString::fromUtf8(c.symbol)) << c.platform;
        const auto glyph = Symbols::codepoint(symbol);
        // Must hold before the codepoint is read out of the optional, and catches a symbol name
        // that the icon font has no drawing for.
        ASSERT_TRUE(glyph) << c.symbol << " is drawn by the icon font";
        glyphs.insert(*glyph);
    }
    // Eight rows give six glyphs: five platforms with their own, and one shared by the three
    // generic rows. Two platforms with the same glyph would bring the count down to five.
    EXPECT_EQ(glyphs.size(), 6) << "no two kinds of device share a glyph";
}

// Loads the window's real content over a root store and drives it with clicks and actions. A test
// calls open() once, after setting up the script and the login entry, and then reads items by
// object name; warnings are judged in the destructor.
class SettingsWindowView : public ::testing::Test {
protected:
    // The window over the root store, as the application makes it: Home (when `home`) holds
    // `state` as its settings child; otherwise the welcome flow shows and there is none.
    void open(F::State state, bool home = true)
    {
        A::State root;
        if (home) {
            HomeFeature::State h;
            h.settings = std::move(state);
            root.destination = A::Home{std::move(h)};
        } else {
            root.destination = A::Welcome{};
        }
        rootStore = std::make_unique<Store<A>>(std::move(root), script.deps());
        // Today is pinned to noon on 1 May 2024 in UTC, so the device rows and the pictures do not
        // change with the day of the run.
        viewModel = std::make_unique<SettingsViewModel>(
            A::settingsScope(*rootStore), nullptr, [] { return QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc()); },
            QTimeZone::utc());
        SettingsWindowEnvironment env = environment(&opened, std::nullopt, login.item());
        env.openLoginItems = [this] { ++loginItemsOpened; };
        windowModel = std::make_unique<SettingsWindowModel>(HomeSettingsScope::windowHost(A::homeScope(*rootStore)), std::move(env),
                                                            defaults);
        // Captures the fixture and looks the model up at each change, so actions sent through the
        // root reach the window model as they do in the application.
        rootStore->observe([this](const A::State&) { windowModel->homeChanged(); });
        // The design system and the import path go into the engine first, because the component is
        // compiled as soon as its text is set.
        DesignSystem::install(engine);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import Halvo.Features.Settings\nSettingsWindowContent { }",
                          QUrl(QStringLiteral("qrc:/settings_test.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // Both models are passed as initial properties, so the bindings find them when first
        // evaluated. Set afterwards, they would be null for a moment and the bindings could warn,
        // which the destructor counts as a failure.
        view.reset(qobject_cast<QQuickItem*>(
            component.createWithInitialProperties({{QStringLiteral("windowModel"), QVariant::fromValue(windowModel.get())},
                                                   {QStringLiteral("viewModel"), QVariant::fromValue(viewModel.get())}})));
        ASSERT_TRUE(view) << component.errorString().toStdString();
        window.resize(900, 600);
        view->setSize(window.size());
        // Sets the visual parent, which makes the item draw in the window but does not hand over
        // ownership: the unique_ptr still deletes it.
        view->setParentItem(window.contentItem());
        window.show();
        windowModel->appear();
        drainEvents();
    }
    ~SettingsWindowView() override
    {
        // The view goes first, so no binding is left to react when the teardown changes the
        // settings state. The log is checked last and so covers warnings raised while closing as
        // well.
        view.reset();
        if (windowModel)
            windowModel->teardown();
        EXPECT_EQ(capture.messages(QStringLiteral("qml")), QStringList()) << "the view runs without warnings";
        EXPECT_EQ(qtWarnings(capture), QStringList()) << "Qt warns of nothing (a binding loop, a type error)";
    }
    // By the visual tree: a repeater's rows are its column's items, not its objects' children.
    static QQuickItem* find(QQuickItem* from, const QString& name)
    {
        if (from->objectName() == name)
            return from;
        // Depth first, and the first match wins, so a name repeated in several rows has to be
        // looked up from its own row, as the device label is.
        for (auto* child : from->childItems()) {
            if (auto* found = find(child, name))
                return found;
        }
        return nullptr;
    }
    QQuickItem* item(const char* name) const { return find(view.get(), QLatin1String(name)); }
    // The pop-up menu a click on the button opens.
    QMenu* openMenu(const char* button)
    {
        click(button);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        EXPECT_TRUE(menu) << button << " opens a menu";
        // An empty menu for the failure case: callers go straight on to actions(), which then
        // gives an empty list instead of a null access.
        static QMenu none;
        return menu ? menu : &none;
    }
    void closeMenu()
    {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        drainEvents();
    }
    void chooseFromMenu(const char* button, int row)
    {
        // value() returns null for a row the menu does not have, so a missing entry fails the
        // assertion below and is not read out of range.
        QAction* action = openMenu(button)->actions().value(row);
        ASSERT_TRUE(action);
        // Triggered directly, without a click at a computed position. The menu would stay open
        // after that, so it is closed by hand.
        action->trigger();
        closeMenu();
    }
    void click(const char* name)
    {
        auto* target = item(name);
        ASSERT_TRUE(target) << name;
        test::clickMiddle(window, *target);
        drainEvents();
    }
    void snap(const char* name)
    {
        // This first picture is thrown away. Taking it renders the scene, and the drain lets
        // whatever that queued settle before the picture that is saved.
        window.grabWindow();
        drainEvents();
        const QImage image = window.grabWindow();
        const QString dir = QStringLiteral(HALVO_PICTURES_DIR);
        ASSERT_TRUE(QDir().mkpath(dir));
        EXPECT_TRUE(image.save(dir + QStringLiteral("/settings_") + QLatin1String(name) + QStringLiteral(".png")));
    }
    // Needs Home to be showing with a settings state; after open(..., false) there is neither, and
    // the pointers would be null.
    const F::State& settings() const { return *rootStore->state().home()->settings; }
    void sendSettings(F::Action a)
    {
        // Wrapped as Home's child action, so it takes the same path through the root and Home as
        // what the panes send.
        rootStore->send(A::HomeChild{HomeFeature::Settings{std::move(a)}});
        drainEvents();
    }

    LogCapture capture;
    SettingsScript script;
    FakeLoginItem login;
    int loginItemsOpened = 0;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    std::vector<QUrl> opened;
    std::unique_ptr<Store<A>> rootStore;
    std::unique_ptr<SettingsViewModel> viewModel;
    std::unique_ptr<SettingsWindowModel> windowModel;
    QQmlEngine engine;
    QQuickWindow window;
    // Declared last and so destroyed first among the members, before the window it is shown in and
    // the engine that made it. The script, declared above the root store, outlives the callbacks
    // the store holds.
    std::unique_ptr<QQuickItem> view;
};

TEST_F(SettingsWindowView, SignedOutAndSignedIn)
{
    open(F::State{}, false);
    EXPECT_TRUE(item("signInCard")->isVisible());
    EXPECT_FALSE(item("paneAccountSecurity")->isVisible());
    snap("signed_out");
    // Legal needs no session, so it can be chosen while the account pane is still hidden.
    windowModel->select(int(SettingsPane::legal));
    drainEvents();
    snap("signed_out_legal");
}

TEST_F(SettingsWindowView, OpenAtLoginSwitch)
{
    // Without a settings state the switch still works.
    login.status = LoginItem::Status::enabled;
    open(F::State{}, false);
    EXPECT_TRUE(item("openAtLogin")->property("checked").toBool()) << "read as the pane shows";
    // The path and the bold tags make the message both long and markup-like, so the picture shows
    // how the row wraps it and whether the tags appear as text.
    login.refusal = QStringLiteral("Couldn't remove “/home/u/.config/autostart/app.halvo.Halvo.desktop”: <b>Permission denied</b>");
    click("openAtLogin");
    EXPECT_EQ(login.calls, QStringList{QStringLiteral("unregister")});
    // The click itself would turn the switch off. The refused change left the entry enabled, so
    // the switch has to come back to on.
    EXPECT_TRUE(item("openAtLogin")->property("checked").toBool()) << "follows the entry read back";
    EXPECT_TRUE(item("loginItemError")->isVisible());
    snap("general_login_error");
    login.refusal.reset();
    click("openAtLogin");
    EXPECT_FALSE(item("openAtLogin")->property("checked").toBool());
    EXPECT_FALSE(item("loginItemError")->isVisible());
    click("openAtLogin");
    // Three calls for three clicks: the refused unregister, the one that went through, and the
    // register that turned it on again.
    EXPECT_EQ(login.calls, (QStringList{QStringLiteral("unregister"), QStringLiteral("unregister"), QStringLiteral("register")}));
    EXPECT_TRUE(item("openAtLogin")->property("checked").toBool());
    snap("general_login_on");
}

// An entry waiting for approval (never so for an autostart entry, but the row stays): on, with
// the approval row and its button.
TEST_F(SettingsWindowView, OpenAtLoginWaitingForApproval)
{
    login.status = LoginItem::Status::requiresApproval;
    open(F::State{}, false);
    EXPECT_TRUE(item("openAtLogin")->property("checked").toBool());
    ASSERT_TRUE(item("loginNeedsApproval")->isVisible());
    EXPECT_FALSE(item("loginItemError")->isVisible());
    snap("general_login_approval");
    click("openLoginItems");
    EXPECT_EQ(loginItemsOpened, 1);
    // Waiting for approval counts as on, so a click switches off and must unregister, not register
    // again.
    click("openAtLogin");
    EXPECT_EQ(login.calls, QStringList{QStringLiteral("unregister")});
    EXPECT_FALSE(item("loginNeedsApproval")->isVisible());
}

// The chart-bars picker stores the segment clicked, the chosen one filled; the version's text is
// selected by dragging across it, as a copyable text is.
TEST_F(SettingsWindowView, ChartBarsPickerAndSelectableVersion)
{
    open(signedInState());
    // The starting value matters: the click on the other segment proves something just because the
    // setting is not already there.
    ASSERT_EQ(settings().appSettings.get().chartBars, ChartBars::traffic);
    click("chartBars1");
    EXPECT_EQ(settings().appSettings.get().chartBars, ChartBars::time);
    EXPECT_TRUE(item("chartBars1")->property("chosen").toBool());
    EXPECT_FALSE(item("chartBars0")->property("chosen").toBool());
    click("chartBars0");
    EXPECT_EQ(settings().appSettings.get().chartBars, ChartBars::traffic);
    EXPECT_TRUE(item("chartBars0")->property("chosen").toBool());

    QQuickItem* version = item("versionText");
    ASSERT_TRUE(version);
    const qreal y = version->height() / 2;
    // One pixel inside each edge, so press and release both land on the text and the drag still
    // covers its first and last character.
    const QPointF from = version->mapToScene(QPointF(1, y)), to = version->mapToScene(QPointF(version->width() - 1, y));
    // Builds the event by hand because a drag needs a choice of buttons per step. The buttons
    // argument is the state after the event, which is why the release below passes none.
    const auto mouse = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, at, window.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    };
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    // Four steps, at a quarter, a half, three quarters and the full width, so the text sees a drag
    // and not a press and release at two distant points.
    for (int step = 1; step <= 4; ++step)
        mouse(QEvent::MouseMove, from + (to - from) * step / 4, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    drainEvents();
    EXPECT_EQ(version->property("selectedText").toString(), QStringLiteral("1.4 (212)"));
}

TEST_F(SettingsWindowView, AccountSecurityStates)
{
    // Refused at first, so choosing the pane leaves it locked and the locked view can be checked
    // before the unlock.
    script.biometricAnswer = false;
    script.keychain.setActivationKey(QStringLiteral("ABCD2345EFGH6789"));
    F::State s = signedInState();
    s.rootDeviceUsage = RootDeviceUsage{3, 5};
    open(s);
    EXPECT_EQ(item("paneAccountSecurityBadge")->property("text").toString(), QStringLiteral("3/5"));
    snap("signed_in_general");
    windowModel->select(int(SettingsPane::accountSecurity));
    drainEvents();
    EXPECT_TRUE(item("lockedView")->isVisible());
    snap("account_locked");

    script.biometricAnswer = true;
    // Holds the list back by a second of virtual time, so the loading state stands still while it
    // is checked and pictured.
    script.fetchDelay = 1s;
    Device odd = device("x", "active", "2024-05-01T08:00:00Z");
    odd.label = QStringLiteral("<img src=\"file:///etc/hostname\"> a very long name that should elide before the buttons");
    odd.platform = QStringLiteral("ios");
    Device blocked = device("p", "pending", "2024-03-02T08:00:00Z");
    blocked.label = QStringLiteral("Old laptop");
    blocked.platform = QStringLiteral("tvos");
    Device me = device("me", "active", "2024-05-01T08:00:00Z", true);
    me.label = QStringLiteral("This ThinkPad");
    me.platform = QStringLiteral("macos");
    // Served with this device last. The view puts it first, so the rows below are 0 for this
    // device, 1 for the odd one and 2 for the blocked one.
    script.fetch = [=] { return DevicesListResponse{{odd, blocked, me}, 5}; };
    click("unlock");
    EXPECT_TRUE(settings().isPresentingSignInSecurity);
    EXPECT_TRUE(item("unlockedContent")->isVisible());
    snap("account_loading");
    script.clock.advance(1s);
    drainEvents();
    ASSERT_EQ(settings().devices.size(), 3u);
    auto* row = item("device1");
    ASSERT_TRUE(row);
    auto* label = find(row, QStringLiteral("deviceLabel"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->property("text").toString(), odd.label) << "shown as typed";
    // Plain text keeps the image tag in the name from being read as markup and its file from being
    // loaded.
    EXPECT_EQ(label->property("textFormat").toInt(), int(Qt::PlainText));
    // One menu button a row, spoken with the device's name; this device's menu has no Remove.
    const struct {
        const char* button;
        QString spoken;
        QStringList items;
    } menus[] = {
        {"deviceMenu0", QStringLiteral("Actions for This ThinkPad"), {QStringLiteral("Rename…")}},
        {"deviceMenu1", QStringLiteral("Actions for ") + odd.label, {QStringLiteral("Rename…"), QStringLiteral("Remove…")}},
        {"deviceMenu2", QStringLiteral("Actions for Old laptop"), {QStringLiteral("Rename…"), QStringLiteral("Remove…")}},
    };
    for (const auto& m : menus) {
        SCOPED_TRACE(m.button);
        QQuickItem* button = item(m.button);
        ASSERT_TRUE(button);
        EXPECT_TRUE(button->isVisible());
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(spoken);
        EXPECT_EQ(spoken->text(QAccessible::Name), m.spoken);
        QStringList titles;
        for (QAction* action : openMenu(m.button)->actions())
            titles << action->text();
        EXPECT_EQ(titles, m.items);
        closeMenu();
    }
    EXPECT_FALSE(item("rename0") || item("remove0")) << "no buttons beside the menu";
    snap("account_loaded");

    // The second entry, Remove…, since the menu of another device starts with Rename….
    chooseFromMenu("deviceMenu1", 1);
    ASSERT_EQ(settings().removingDevice, odd);
    snap("alert_remove_device");
    // Set before the removal is confirmed: the removal succeeds after a second, and the reload
    // that follows it then fails. That gives the spinner and the error in one go.
    script.fetch = []() -> DevicesListResponse { throw DevicesError::transport(); };
    script.terminateDelay = 1s;
    click("alertConfirm");
    // Only the row being removed trades its menu for a spinner, in the menu's place.
    EXPECT_TRUE(item("removing1")->isVisible());
    EXPECT_FALSE(item("deviceMenu1")->isVisible());
    // Compares the centres in scene coordinates. The hidden menu button keeps its place and size,
    // so it still tells where the spinner belongs, give or take a pixel.
    const QPointF offset = item("removing1")->mapToScene(item("removing1")->boundingRect().center())
                         - item("deviceMenu1")->mapToScene(item("deviceMenu1")->boundingRect().center());
    EXPECT_LE(offset.manhattanLength(), 1.0) << "the spinner stands where the menu button was";
    EXPECT_FALSE(item("removing2")->isVisible());
    EXPECT_TRUE(item("deviceMenu2")->isVisible());
    snap("account_removing");
    // The first second ends the removal and brings the menu back; the second is the reload's own
    // delay, still set from before, after which the error appears.
    script.clock.advance(1s);
    drainEvents();
    EXPECT_TRUE(item("deviceMenu1")->isVisible());
    script.clock.advance(1s);
    drainEvents();
    EXPECT_EQ(settings().devicesError, qtTrId("settings.devices.load_failed"));
    snap("account_error");

    // The failed reload left the old rows in place, so the removed device can still be picked for
    // the next dialog.
    chooseFromMenu("deviceMenu1", 0);
    ASSERT_EQ(settings().renamingDevice, odd);
    snap("alert_rename");
    sendSettings(F::RenameDismissed{});
    click("changeKey");
    snap("alert_change_key");
    sendSettings(F::ChangeKeyAlertDismissed{});
    // The failure is sent in as the result of the preparation, so the alert appears without a key
    // change having run.
    sendSettings(F::KeyChangePrepared{SettingsFailure::of(std::make_exception_ptr(KeyRotationError::changedTooRecently(7200.0)))});
    snap("alert_key_failure");
    sendSettings(F::KeyRotationFailureDismissed{});
    click("signOut");
    snap("alert_sign_out");
    sendSettings(F::SignOutAlertDismissed{});
    const QString pendingKey = QStringLiteral("WXYZ-2345-WXYZ-6789");
    sendSettings(F::PendingKeyLoaded{pendingKey});
    EXPECT_TRUE(item("saveKeyScreen")->isVisible());
    auto* saveKey = item("rotatedKeyScreen");
    ASSERT_TRUE(saveKey);
    EXPECT_EQ(saveKey->property("key").toString(), pendingKey);
    snap("save_key");
    // The signal is invoked by name, so this checks what the handler does and not where the button
    // sits. The slide's completion is sent the same way below.
    QMetaObject::invokeMethod(item("saveKeyBack"), "clicked");
    drainEvents();
    EXPECT_FALSE(settings().rotatedKey);
    EXPECT_FALSE(item("saveKeyScreen")->isVisible());
    // Pending in the keychain: its slide completed starts the confirm, the screen shows it working.
    script.keychain.setPendingActivationKey(pendingKey);
    // Keeps the confirm in flight for a second, so the working state can be read before the clock
    // moves on.
    script.keyChangeDelay = 1s;
    sendSettings(F::PendingKeyLoaded{pendingKey});
    QMetaObject::invokeMethod(saveKey, "saved");
    drainEvents();
    EXPECT_TRUE(KeyRotationAttempt::inFlight(settings().keyRotation));
    EXPECT_TRUE(saveKey->property("isWorking").toBool());
    snap("save_key_working");
    script.clock.advance(5s);
    drainEvents();
    EXPECT_FALSE(settings().keyRotation);
    EXPECT_FALSE(item("saveKeyScreen")->isVisible());
    EXPECT_EQ(script.keychain.getActivationKey(), pendingKey) << "the confirmed key is current";
    script.keyChangeDelay = 0s;

    click("deleteAccountRow");
    EXPECT_TRUE(item("deleteScreen")->isVisible());
    snap("delete_idle");
    click("deleteAccount");
    snap("alert_delete_confirm");
    // Throws without a delay, so the click below runs the owner check and the failed deletion
    // within one drain and leaves the unknown outcome on screen.
    script.deleteAccount = [] { throw AccountDeletionError::outcomeUnknown(); };
    script.biometricAnswer = true;
    click("alertConfirm");
    drainEvents();
    EXPECT_TRUE(settings().isDeleteAccountOutcomeUnknown);
    snap("delete_failed");
    // Closes the failure alert. The next deletion is then started by sending the owner check's
    // result itself, with a delay that keeps it running until the test ends.
    click("alertConfirm");
    script.deleteDelay = 1s;
    sendSettings(F::DeleteAccountBiometricResult{true});
    ASSERT_TRUE(settings().isDeletingAccount);
    EXPECT_EQ(item("deleteTitle")->property("text").toString(), QStringLiteral("Delete Account"));
    QAccessibleInterface* deleting = QAccessible::queryAccessibleInterface(item("deleteAccount"));
    ASSERT_TRUE(deleting);
    // The progress goes into the spoken value while the name stays the same, so a screen reader
    // still announces which button it is.
    EXPECT_EQ(deleting->text(QAccessible::Value), QStringLiteral("Deleting"));
    EXPECT_EQ(deleting->text(QAccessible::Name), QStringLiteral("Delete Account"));
    snap("delete_deleting");
}

TEST_F(SettingsWindowView, DiagnosticsRunningReadyCopied)
{
    // The report as the diagnostics client renders it, markup-like text included.
    script.diagnosticsReport = [](const QStringList& header) {
        DiagnosticsReport::Input input;
        input.generatedAt = QDateTime(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
        input.deviceLines = header;
        input.accountID = QStringLiteral("hv1234abcd5678");
        input.probeHost = QStringLiteral("api.halvo.app");
        input.tunnel.connectionStatus = QStringLiteral("disconnected");
        input.logLines = {{input.generatedAt, QStringLiteral("auth"), QStringLiteral("<b>not bold</b> sign-in refreshed")}};
        return DiagnosticsReport::render(input, QTimeZone::utc());
    };
    // The announcer is a single shared object, so what earlier tests announced has to go before
    // the history can be compared exactly.
    Announcer::instance().clearHistory();
    open(signedInState());
    windowModel->select(int(SettingsPane::diagnostics));
    drainEvents();
    EXPECT_TRUE(item("running")->isVisible());
    EXPECT_TRUE(Announcer::instance().history().isEmpty());
    snap("diagnostics_running");
    // Matches the five seconds the scripted collection takes; until then nothing is announced.
    script.clock.advance(5s);
    drainEvents();
    EXPECT_TRUE(item("report")->isVisible());
    const QString shown = item("report")->property("text").toString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("HALVO DIAGNOSTIC\n"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("App: 1.4 (212)\nOS: Debian GNU/Linux 12 (bookworm)\nDevice: ThinkPad X1")));
    EXPECT_EQ(Announcer::instance().history(), QStringList{QStringLiteral("Report ready")});
    snap("diagnostics_ready");
    click("copyReport");
    EXPECT_TRUE(settings().didCopyDiagnostics);
    // The "cleared " prefix comes from copyUniversal in the script, so this checks the kind of
    // copy together with the text.
    EXPECT_EQ(script.copied, std::vector<QString>{QStringLiteral("cleared ") + shown}) << "the copy is the text shown";
    EXPECT_EQ(Announcer::instance().history(), (QStringList{QStringLiteral("Report ready"), QStringLiteral("Report copied")}));
    snap("diagnostics_copied");
    windowModel->select(int(SettingsPane::general));
    drainEvents();
    // Choosing another pane ends the diagnostics presentation, without any action from the report
    // itself.
    EXPECT_FALSE(settings().isPresentingDiagnostics);
    sendSettings(F::ResetProfileTapped{});
    snap("alert_reset_profile");
    sendSettings(F::ResetProfileAlertDismissed{});
}

TEST_F(SettingsWindowView, LegalPaneOpensLicencesAndTheirTexts)
{
    open(signedInState());
    windowModel->select(int(SettingsPane::legal));
    drainEvents();
    click("licences");
    ASSERT_TRUE(item("licencesView")->isVisible());
    // The list takes the pane's place instead of lying over it, so the two are never both visible.
    EXPECT_FALSE(item("legalPane")->isVisible());
    EXPECT_TRUE(item("licence_gpl"));
    EXPECT_TRUE(item("licence_qcoro"));
    snap("licences");

    click("licence_glib");
    EXPECT_FALSE(item("licencesView")->isVisible());
    ASSERT_TRUE(item("licenceName"));
    EXPECT_EQ(item("licenceName")->property("text").toString(), QStringLiteral("GLib"));
    EXPECT_EQ(item("licenceRepository")->property("text").toString(), QStringLiteral("gitlab.gnome.org/GNOME/glib"));
    EXPECT_FALSE(item("licenceLoadFailed")->isVisible());
    snap("licence_detail");

    click("legalBack");
    click("licence_gpl");
    ASSERT_TRUE(item("licenceRepository"));
    EXPECT_FALSE(item("licenceRepository")->isVisible()) << "the GPL has no source line";
    snap("licence_gpl");

    // A text that cannot be read shows the failure, not a blank screen.
    click("legalBack");
    // Points the loader at a folder that does not exist while the page is open. The next licence
    // opened has to read from there and fails, whichever one it is.
    item("legalPage")->property("licences").value<QObject*>()->setProperty("textFolder", QStringLiteral("/nonexistent"));
    click("licence_inter");
    ASSERT_TRUE(item("licenceLoadFailed"));
    EXPECT_TRUE(item("licenceLoadFailed")->isVisible());
    snap("licence_load_failed");

    // Two steps back: from the licence text to the list, then from the list to the pane.
    click("legalBack");
    click("legalBack");
    EXPECT_TRUE(item("legalPane")->isVisible());
    snap("legal_signed_in");
}

namespace {

// A device-owner check that waits for the test's answer, counting the checks by their reason.
struct OwnerChecks {
    QStringList reasons;
    // Set while a check waits for its answer and empty otherwise.
    std::shared_ptr<Wakeup> pending;
    bool answer = false;

    static QCoro::Task<bool> ask(OwnerChecks* checks, QString reason, std::stop_token token)
    {
        checks->reasons << reason;
        auto wakeup = std::make_shared<Wakeup>();
        checks->pending = wakeup;
        // The wakeup is shared between this frame and the pending field, so it lives on here after
        // answerWith() has let go of it. The answer is read after the wait, and so must be set
        // before the wake.
        co_await WakeupAwaiter(wakeup, token);
        co_return checks->answer;
    }
    void answerWith(bool ok)
    {
        answer = ok;
        // Emptied before the wake: the resumed code may ask again and store a new wakeup, which a
        // later reset would throw away. With nothing waiting, just the answer is recorded.
        if (auto wakeup = std::exchange(pending, nullptr))
            wakeup->wake();
        drainEvents();
    }
    // Reasons are stored as the translated texts shown to the user, so the id is translated before
    // it is counted. Checks for credentials and for deletion stay apart that way.
    qsizetype count(const char* reasonId) const { return reasons.count(qtTrId(reasonId)); }
};

QQuickItem* findItem(QQuickItem* from, const QString& name)
{
    if (from->objectName() == name)
        return from;
    for (auto* child : from->childItems()) {
        if (auto* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

} // namespace

// The owner check runs once per showing of Account & Security. The scrub while the pane stays on
// screen (the application losing the focus, the window minimised, the owed close after a
// cancelled deletion) locks it and asks nothing: Unlock asks. Driven through the application's
// own settings window.
TEST(HalvoSettingsWindowOwnerCheck, AskedOncePerShowingNotOnEachLock)
{
    LogCapture capture;
    SettingsScript script;
    script.keychain.setActivationKey(QStringLiteral("ABCD2345EFGH6789"));
    OwnerChecks checks;
    Dependencies deps = script.deps();
    // The scripted client is taken out and put back with another authenticate, so a check no
    // longer answers at once but holds until the test decides.
    BiometricClient biometric = deps.get<BiometricClient>();
    biometric.authenticate = [&checks](QString reason, std::stop_token token) {
        return OwnerChecks::ask(&checks, std::move(reason), std::move(token));
    };
    deps.set(biometric);
    A::State initial;
    HomeFeature::State home;
    home.settings = signedInState();
    initial.destination = A::Home{std::move(home)};
    Store<A> root(std::move(initial), deps);
    auto defaults = UserDefaults::inMemory();
    // The stored pane makes the very first showing land on Account & Security, so the check is
    // asked without a selection being made.
    defaults->setValue(QStringLiteral("settings.lastPane"), QStringLiteral("accountSecurity"));
    std::vector<QUrl> opened;
    HalvoSettingsWindow window(HomeSettingsScope::windowHost(A::homeScope(root)), environment(&opened), A::settingsScope(root),
                               defaults);
    root.observe([&](const A::State&) { window.homeChanged(); });
    QQuickView* view = window.view();
    const auto item = [view](const char* name) { return findItem(view->rootObject(), QLatin1String(name)); };
    const auto click = [&](const char* name) {
        auto* target = item(name);
        ASSERT_TRUE(target) << name;
        // A click goes to a position, so on a hidden item it would hit whatever is drawn there.
        // Checking first keeps a failure at its cause.
        ASSERT_TRUE(target->isVisible()) << name;
        test::clickMiddle(*view, *target);
        drainEvents();
    };
    const auto unlocked = [&] { return root.state().home()->settings->isPresentingSignInSecurity; };
    const auto applicationActive = [](bool active) {
        // The signal is raised by hand, since the test has no second application to take the
        // focus. It reaches the connected handlers, while Qt's own record of the state stays as it
        // was.
        emit qGuiApp->applicationStateChanged(active ? Qt::ApplicationActive : Qt::ApplicationInactive);
        drainEvents();
    };
    const char* credentials = "settings.biometric.view_credentials";

    // Shown: one check; passed, the pane opens.
    window.show();
    drainEvents();
    EXPECT_EQ(checks.count(credentials), 1);
    checks.answerWith(true);
    ASSERT_TRUE(unlocked());
    EXPECT_TRUE(item("unlockedContent")->isVisible());

    // Another application takes the focus, then gives it back: locked, and no new check.
    applicationActive(false);
    EXPECT_FALSE(unlocked());
    EXPECT_TRUE(item("lockedView")->isVisible());
    // Getting the focus back must not ask, as the pane never left the screen: the count stays at
    // one and the pane stays locked.
    applicationActive(true);
    EXPECT_EQ(checks.count(credentials), 1);

    // Unlock asks; minimised and restored, the pane locks and asks nothing.
    click("unlock");
    EXPECT_EQ(checks.count(credentials), 2);
    checks.answerWith(true);
    ASSERT_TRUE(unlocked());
    view->showMinimized();
    drainEvents();
    EXPECT_FALSE(unlocked());
    view->showNormal();
    drainEvents();
    EXPECT_EQ(checks.count(credentials), 2);

    // A deletion whose own check (the system's dialog takes the focus) is cancelled: going back
    // carries out the owed close, and the pane locks without asking.
    click("unlock");
    checks.answerWith(true);
    ASSERT_TRUE(unlocked());
    click("deleteAccountRow");
    click("deleteAccount");
    click("alertConfirm");
    EXPECT_EQ(checks.count("settings.biometric.delete_account"), 1);
    applicationActive(false);
    // With a deletion check waiting, the loss of focus does not close the pane at once but notes
    // that a close is owed.
    EXPECT_TRUE(root.state().home()->settings->isSignInSecurityPopDeferred);
    checks.answerWith(false);
    applicationActive(true);
    click("deleteBack");
    EXPECT_FALSE(unlocked());
    EXPECT_TRUE(item("lockedView")->isVisible());
    // Three credential checks so far: the first showing and the two Unlock clicks. The deletion's
    // check has its own reason and is not among them.
    EXPECT_EQ(checks.count(credentials), 3);

    // Leaving the pane and coming back is a new showing: it asks again.
    window.windowModel().select(int(SettingsPane::general));
    drainEvents();
    window.windowModel().select(int(SettingsPane::accountSecurity));
    drainEvents();
    EXPECT_EQ(checks.count(credentials), 4);
    // Answered with no, so that no check is left waiting when the window closes and the pane stays
    // locked.
    checks.answerWith(false);

    // Closing the window lets the pane go with the settings state, so opening it again on the pane
    // (signed in, as the shared session makes the new state) is a new showing too.
    view->close();
    drainEvents();
    EXPECT_FALSE(item("accountPane")->isVisible());
    // Makes the settings state before the window is shown, so that it can be signed in first. A
    // window opened on a signed-out state would fall back to General and ask nothing.
    root.send(A::HomeChild{HomeFeature::SettingsTapped{}});
    root.state().home()->settings->authSession.set(signedInState().authSession.get());
    window.show();
    drainEvents();
    EXPECT_EQ(checks.count(credentials), 5);
    checks.answerWith(true);
    EXPECT_TRUE(unlocked());
    EXPECT_EQ(capture.messages(QStringLiteral("qml")), QStringList());
}
