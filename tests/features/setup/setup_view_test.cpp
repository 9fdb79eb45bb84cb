// The install window and the permissions screen: what each state shows, by key, and every state
// rendered offscreen for review.
#include "design/design_system.h"
#include "features/setup/mac_install_view_model.h"
#include "features/setup/mac_setup_view_model.h"
#include "platform/app_lifecycle.h"
#include "platform/installer.h"
#include "shared/halvo_log.h"
#include "store/store.h"
#include "support/test_support.h"

#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace halvo;
namespace L = AppInstallLocation;
using IF = MacInstallFeature;
using SF = MacSetupFeature;
namespace Phase = MacExtensionPhase;

namespace {

// ASSERT_TRUE returns from the enclosing function, which must therefore return void. It leaves
// only this helper, so the calling test carries on. The prefix is added to whatever name is given:
// "install_failed" becomes setup_install_failed.png, and "setup_intro" becomes
// setup_setup_intro.png.
void save(const QImage& image, const QString& name)
{
    const QString dir = QStringLiteral(HALVO_PICTURES_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(image.save(dir + QStringLiteral("/setup_") + name + QStringLiteral(".png")));
}

// Flattens the title, the message and then the buttons in order, so one list comparison covers
// both the texts and the button order.
QStringList keys(const MacInstallContent& c)
{
    QStringList list{c.titleKey, c.messageKey};
    for (const auto& b : c.buttons)
        list << b.key;
    return list;
}

} // namespace

TEST(MacInstallContent, PhaseToTextsAndButtons)
{
    const auto working = MacInstallContent::of(MacInstallPhase::Working{});
    EXPECT_EQ(keys(working), QStringList({"mac_setup.install.title", "mac_setup.install.body"}));
    EXPECT_TRUE(working.buttons.empty()) << "nothing to press while working";

    const auto failed = MacInstallContent::of(MacInstallPhase::Failed{QStringLiteral("Disk full")});
    EXPECT_EQ(keys(failed), QStringList({"mac_setup.install.failed_title", "mac_setup.install.body", "mac_setup.install.quit",
                                         "mac_setup.install.try_again"}));
    EXPECT_EQ(failed.detail, QStringLiteral("Disk full"));
    // The second button is the one that moves the install forward: retry here, reveal or
    // quit-and-install in the phases below.
    EXPECT_EQ(failed.buttons[1].action, IF::Action(IF::RetryTapped{}));

    const auto noAccess = MacInstallContent::of(MacInstallPhase::NeedsUser{L::AskReason::noWriteAccess});
    EXPECT_EQ(keys(noAccess), QStringList({"mac_setup.install.no_access_title", "mac_setup.install.no_access_body",
                                           "mac_setup.install.quit", "mac_setup.install.show_in_finder"}));
    EXPECT_EQ(noAccess.buttons[1].action, IF::Action(IF::RevealTapped{}));

    const auto running = MacInstallContent::of(MacInstallPhase::NeedsUser{L::AskReason::installedCopyRunning});
    EXPECT_EQ(keys(running), QStringList({"mac_setup.install.running_title", "mac_setup.install.running_body", "common.cancel",
                                          "mac_setup.install.quit_and_install"}));
    // Cancel sends the same QuitTapped action as a quit button would; there is no separate cancel
    // action to handle.
    EXPECT_EQ(running.buttons[0].action, IF::Action(IF::QuitTapped{}));
    EXPECT_EQ(running.buttons[1].action, IF::Action(IF::QuitOlderTapped{}));
}

TEST(MacSetupCard, StepStateToCard)
{
    using S = HalvoButtonState;
    using Press = MacSetupCard::Press;
    // Sets just the fields the rows vary. Progress stays at its default, so no row counts as
    // satisfied through a recorded step.
    const auto state = [](Phase::Phase phase, MacLoginItemStatus login = MacLoginItemStatus::notEnabled,
                          std::optional<QString> error = std::nullopt) {
        SF::State s;
        s.extensionPhase = std::move(phase);
        s.loginItemStatus = login;
        s.loginItemError = std::move(error);
        return s;
    };
    // Two rows carry a leftover that must not show. "vpn" has a failed extension phase, yet its
    // card has no detail, and "login enabled" holds the old error "old" but expects none. Press is
    // compared even where the button is loading or disabled, because the card names its action
    // regardless of the button's state.
    const struct Row {
        const char* name;
        MacSetupStep step;
        SF::State state;
        bool connecting;
        const char* title;
        const char* body;
        const char* button;
        S buttonState;
        Press press;
        bool loader;
        const char* detail;
    } rows[] = {
        {"intro", MacSetupStep::networkExtension, state(Phase::Intro{}), false, "mac_setup.extension.title",
         "mac_setup.extension.body", "mac_setup.extension.primary", S::normal, Press::extensionTapped, false, ""},
        {"activating", MacSetupStep::networkExtension, state(Phase::Activating{}), false, "mac_setup.extension.title",
         "mac_setup.extension.body", "mac_setup.extension.primary", S::loading, Press::extensionTapped, false, ""},
        {"waiting", MacSetupStep::networkExtension, state(Phase::WaitingForApproval{}), false, "mac_setup.extension.title",
         "mac_setup.hint.steps", "mac_setup.extension.reopen", S::normal, Press::extensionTapped, true, ""},
        {"restart", MacSetupStep::networkExtension, state(Phase::RestartRequired{}), false, "mac_setup.extension.restart_title",
         "mac_setup.extension.restart_body", "mac_setup.extension.primary", S::disabled, Press::extensionTapped, false, ""},
        {"failed", MacSetupStep::networkExtension, state(Phase::Failed{QStringLiteral("Interactive authentication required.")}),
         false, "mac_setup.extension.title", "mac_setup.extension.body", "mac_setup.install.try_again", S::normal,
         Press::extensionTapped, false, "The tunnel service couldn't be turned on: Interactive authentication required."},
        {"vpn", MacSetupStep::vpnConfiguration, state(Phase::Failed{QStringLiteral("x")}), false, "mac_setup.vpn.title",
         "mac_setup.vpn.body", "button.connect", S::normal, Press::connect, false, ""},
        {"vpn connecting", MacSetupStep::vpnConfiguration, state(Phase::Intro{}), true, "mac_setup.vpn.title", "mac_setup.vpn.body",
         "button.connect", S::loading, Press::connect, false, ""},
        {"login", MacSetupStep::openAtLogin, state(Phase::Intro{}, MacLoginItemStatus::notEnabled, QStringLiteral("Denied")), false,
         "mac_setup.login.title", "mac_setup.login.body", "mac_setup.login.primary", S::normal, Press::loginItemTapped, false,
         "Denied"},
        {"login approval", MacSetupStep::openAtLogin, state(Phase::Intro{}, MacLoginItemStatus::requiresApproval), false,
         "mac_setup.login.title", "mac_ui.settings.login_needs_approval", "mac_ui.settings.open_login_items", S::normal,
         Press::openLoginItemsTapped, false, ""},
        {"login enabled", MacSetupStep::openAtLogin, state(Phase::Intro{}, MacLoginItemStatus::enabled, QStringLiteral("old")),
         false, "mac_setup.login.title", "mac_setup.login.body", "mac_setup.login.primary", S::disabled, Press::loginItemTapped,
         false, ""},
    };
    for (const Row& r : rows) {
        const MacSetupCard c = MacSetupCard::of(r.step, r.state, r.connecting);
        EXPECT_EQ(c.titleKey, QString::fromUtf8(r.title)) << r.name;
        EXPECT_EQ(c.bodyKey, QString::fromUtf8(r.body)) << r.name;
        EXPECT_EQ(c.buttonKey, QString::fromUtf8(r.button)) << r.name;
        EXPECT_EQ(c.buttonState, r.buttonState) << r.name;
        EXPECT_EQ(c.press, r.press) << r.name;
        EXPECT_EQ(c.showsLoader, r.loader) << r.name;
        // A missing detail is turned into an empty string, so "" in a row matches both no detail
        // and an empty one.
        EXPECT_EQ(c.detail.value_or(QString()), QString::fromUtf8(r.detail)) << r.name;
    }

    // A satisfied step: the checkmark, a disabled button, no spinner and no detail.
    SF::State done = state(Phase::WaitingForApproval{});
    // The phase is still WaitingForApproval, which by itself gives a loader and an enabled button.
    // Recorded progress must win over the phase.
    done.progress[MacSetupStep::networkExtension] = MacSetupProgress::done;
    const MacSetupCard c = MacSetupCard::of(MacSetupStep::networkExtension, done, false);
    EXPECT_TRUE(c.satisfied);
    EXPECT_EQ(c.icon, QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(c.buttonState, S::disabled);
    EXPECT_FALSE(c.showsLoader);
}

namespace {

// Shared ground for the tests that load real QML. It supplies an engine with the design system
// installed, one window to draw in, and a log capture that turns any message logged during a test
// into a failure.
class ViewFixture : public ::testing::Test {
protected:
    ViewFixture()
    {
        DesignSystem::install(engine);
        // Lets the engine resolve "import Halvo.Features.Setup" from the modules compiled into the
        // resources.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    // Runs before the members are destroyed, so it judges what was logged up to the end of the
    // test body, not during the teardown of the window and the engine.
    ~ViewFixture() override { EXPECT_EQ(capture.messages(), QStringList()) << "the views run without warnings"; }

    // The caller owns the returned item and must destroy it before the view model passed in
    // properties. Passing them as initial properties sets viewModel before the bindings are first
    // evaluated, so these never see it null. A failure is reported here but still returns null,
    // hence the ASSERT_TRUE at each call.
    std::unique_ptr<QQuickItem> load(const char* qml, const QVariantMap& properties)
    {
        QQmlComponent component(&engine);
        // The QML comes from the string, not from this address, which only serves as the base for
        // relative references and as the name in error messages.
        component.setData(qml, QUrl(QStringLiteral("qrc:/setup_test.qml")));
        // The cast gives null both when creation fails and when the root object is not a visual
        // item.
        std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties)));
        EXPECT_TRUE(item) << component.errorString().toStdString();
        return item;
    }
    // Laid out first, then the window takes the height the content asks for.
    QImage render(QQuickItem* item, int width, const std::function<int()>& height)
    {
        // The height of 200 is provisional. The width is what matters at first, since it decides
        // how the texts wrap and so how tall the content becomes.
        window.resize(width, 200);
        // This sets the visual parent only. Ownership stays with the caller's unique_ptr, and
        // destroying the item takes it out of the window.
        item->setParentItem(window.contentItem());
        window.show();
        test::drainEvents();
        // This grab is made for its side effect, a full layout and render pass, and its image is
        // dropped.
        window.grabWindow();
        test::drainEvents();
        // The height is a callback so that it is read here, after the first pass. A plain number
        // would have been computed by the caller before the text had wrapped.
        window.resize(width, height());
        test::drainEvents();
        window.grabWindow();
        test::drainEvents();
        return window.grabWindow();
    }
    // Searches depth first and accepts visible items only. An item that exists but is hidden
    // therefore gives null, which the tests use to mean that it is not shown.
    QQuickItem* find(QQuickItem* root, const char* name)
    {
        if (root->objectName() == QLatin1String(name) && root->isVisible())
            return root;
        for (QQuickItem* child : root->childItems())
            if (QQuickItem* found = find(child, name))
                return found;
        return nullptr;
    }

    // Declared first, so it is built before the engine and the window and destroyed after them.
    // Messages logged while the constructor installs the design system are captured too.
    LogCapture capture;
    QQmlEngine engine;
    QQuickWindow window;
};

} // namespace

TEST_F(ViewFixture, InstallWindowInEveryPhase)
{
    const struct {
        const char* name;
        MacInstallPhase::Phase phase;
        bool buttons;
    } phases[] = {
        {"install_working", MacInstallPhase::Working{}, false},
        {"install_failed",
         MacInstallPhase::Failed{QStringLiteral("Couldn't create “/home/user/Applications/.halvo-staging-a1b2c3”: No space left "
                                                "on device. The staged copy was removed and nothing else on the disk changed.")},
         true},
        {"install_no_access", MacInstallPhase::NeedsUser{L::AskReason::noWriteAccess}, true},
        {"install_running", MacInstallPhase::NeedsUser{L::AskReason::installedCopyRunning}, true},
    };
    // Filled in by the working phase and read by the failed one, so install_working has to stay
    // ahead of install_failed in the list.
    double plainHeight = 0;
    for (const auto& p : phases) {
        IF::State initial;
        initial.didStart = true; // the view's onAppear then starts nothing
        initial.phase = p.phase;
        Store<IF> store(initial, Dependencies::testing());
        MacInstallViewModel model(store);
        auto view = load("import QtQuick\nimport Halvo.Features.Setup\nMacInstallView {}",
                         {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}});
        ASSERT_TRUE(view) << p.name;
        QQuickItem* content = view.get();
        const QImage image = render(content, 420, [content] { return static_cast<int>(content->implicitHeight()); });
        save(image, QString::fromUtf8(p.name));
        EXPECT_EQ(view->width(), 420) << p.name;
        EXPECT_EQ(view->implicitWidth(), 420) << p.name;
        EXPECT_EQ(find(view.get(), "installDefault") != nullptr, p.buttons) << p.name;
        // The loader and the buttons exclude each other: just the working phase shows the loader,
        // and it has no button to press.
        EXPECT_EQ(find(view.get(), "installLoader") != nullptr, !p.buttons) << p.name;
        if (std::holds_alternative<MacInstallPhase::Working>(p.phase))
            plainHeight = view->implicitHeight();
        if (std::holds_alternative<MacInstallPhase::Failed>(p.phase)) {
            EXPECT_GT(view->implicitHeight(), plainHeight + 40) << "a long detail wraps and makes the window taller";
        }
        // Every text fits inside the frame.
        for (const char* name : {"installTitle", "installMessage", "installDetail"}) {
            if (QQuickItem* text = find(view.get(), name)) {
                // Measures the text's right edge in window coordinates. The limit is 420 - 24 +
                // 0.5 = 396.5: the window's width less the margin, with half a pixel for rounding.
                // Texts that a phase does not show are skipped by the lookup above.
                EXPECT_LE(text->mapToScene({text->width(), 0}).x(), 420 - 24 + 0.5) << p.name << " " << name;
            }
        }
        // Destroys the view while its model and store still exist, then lets events it left behind
        // run before the next phase reuses the window.
        view.reset();
        test::drainEvents();
    }
}

TEST_F(ViewFixture, InstallWindowKeys)
{
    int terminated = 0;
    QStringList revealed;
    Installer installer = Installer::placeholder();
    // Records the item only. The lambda refers to locals declared before the store, so they
    // outlive everything that can call it.
    installer.reveal = [&](const QString& item, const QString&) { revealed << item; };
    Dependencies deps = Dependencies::testing();
    deps.set(AppLifecycle{[&] { ++terminated; }});
    deps.set(installer);
    IF::State initial;
    initial.didStart = true;
    initial.facts.bundleURL = QStringLiteral("/media/image/Halvo");
    // This phase is chosen because its default button reveals the bundle, which makes the effect
    // of Return easy to tell from that of Escape.
    initial.phase = MacInstallPhase::NeedsUser{L::AskReason::noWriteAccess};
    Store<IF> store(initial, deps);
    MacInstallViewModel model(store);
    auto view = load("import QtQuick\nimport Halvo.Features.Setup\nMacInstallView {}",
                     {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}});
    ASSERT_TRUE(view);
    QQuickItem* content = view.get();
    render(content, 420, [content] { return static_cast<int>(content->implicitHeight()); });
    // The window passes key presses to the item with active focus, so without this the view might
    // not get them.
    view->forceActiveFocus();
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &press);
        test::drainEvents();
    }
    // One reveal and one termination from two keys: Return pressed the default button without
    // quitting, and Escape quit without revealing anything.
    EXPECT_EQ(revealed, QStringList{QStringLiteral("/media/image/Halvo")});
    EXPECT_EQ(terminated, 1);
}

TEST_F(ViewFixture, SetupScreenInEveryCardState)
{
    SF::State waiting;
    waiting.extensionPhase = Phase::WaitingForApproval{};
    SF::State failed;
    failed.extensionPhase = Phase::Failed{QStringLiteral("Unit halvo-tunnel.service not found.")};
    failed.loginItemError = QStringLiteral("Couldn't create “/home/user/.config/autostart”: Permission denied");
    SF::State activating;
    activating.extensionPhase = Phase::Activating{};
    // Combined with connecting set to true below, this picture takes all three cards out of their
    // initial look at once.
    activating.loginItemStatus = MacLoginItemStatus::requiresApproval;
    SF::State restart;
    restart.extensionPhase = Phase::RestartRequired{};
    SF::State done;
    // Each step is finished through a different field here: recorded progress for the extension,
    // the installed profile for the VPN, and the system's status for the login item.
    done.progress = {{MacSetupStep::networkExtension, MacSetupProgress::done}};
    done.isProfileInstalled = true;
    done.loginItemStatus = MacLoginItemStatus::enabled;
    const struct {
        const char* name;
        SF::State state;
        bool connecting;
    } states[] = {
        {"setup_intro", SF::State{}, false}, {"setup_activating", activating, true}, {"setup_waiting", waiting, false},
        {"setup_restart", restart, false},   {"setup_failed", failed, false},        {"setup_all_done", done, false},
    };
    for (const auto& st : states) {
        Store<SF> store(st.state, Dependencies::testing());
        MacSetupViewModel model(store);
        // Connecting is not part of the feature's state. It is given to the view model separately,
        // so the store alone cannot produce this look.
        model.setConnecting(st.connecting);
        auto view = load("import QtQuick\nimport Halvo.Features.Setup\nMacSetupView { width: 288 }",
                         {{QStringLiteral("viewModel"), QVariant::fromValue(&model)}});
        ASSERT_TRUE(view) << st.name;
        QQuickItem* frame = view.get();
        frame->setX(16);
        frame->setY(16);
        window.setColor(QColor(QStringLiteral("#1c1c1e")));
        // The frame sits 16 in from the left and top. The width 320 is 288 + 2 × 16, and the added
        // 32 leaves the same margin above and below.
        save(render(frame, 320, [frame] { return static_cast<int>(frame->implicitHeight()) + 32; }), QString::fromUtf8(st.name));
        EXPECT_EQ(frame->height(), frame->implicitHeight()) << st.name;
        EXPECT_EQ(find(view.get(), "cardLoader") != nullptr,
                  std::holds_alternative<Phase::WaitingForApproval>(st.state.extensionPhase))
            << st.name;
        view.reset();
        test::drainEvents();
    }
}

TEST(MacSetupViewModel, ButtonsSendTheirActions)
{
    auto registered = std::make_shared<int>(0);
    MacSetupClient client = MacSetupClient::placeholder();
    client.registerLoginItem = [registered] {
        ++*registered;
        return MacLoginItemStatus::enabled;
    };
    // Saving does nothing, but it must be there: both a successful registration and Continue
    // record progress.
    client.saveProgress = [](MacSetupStep, MacSetupProgress) {};
    Dependencies deps = Dependencies::testing();
    deps.set(client);
    SF::State initial;
    // Starts presented, so that the last check shows Continue hiding the set-up and not merely
    // finding it hidden.
    initial.isPresented = true;
    Store<SF> store(initial, deps);
    MacSetupViewModel model(store);
    int connects = 0;
    QObject::connect(&model, &MacSetupViewModel::connectRequested, [&] { ++connects; });
    // The argument is the card's position. Card 1, the VPN step, emits connectRequested for
    // someone outside to act on, while card 2, open at login, goes through the store to
    // registerLoginItem.
    model.cardPressed(1);
    model.cardPressed(2);
    test::drainEvents();
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(*registered, 1);
    EXPECT_EQ(store.state().loginItemStatus, MacLoginItemStatus::enabled);
    // Now satisfied: its button does nothing.
    model.cardPressed(2);
    EXPECT_EQ(*registered, 1);
    model.continueTapped();
    EXPECT_FALSE(model.isPresented());
}
