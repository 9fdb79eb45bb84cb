// The settings window, on the program as it runs: sign-out from Account & Security, a key change
// that the program did not live to finish, and the "Sign in" card of a signed-out user.
#include "live_session.h"
#include "user_steps.h"

#include "platform/application_bus_name.h"
#include "shared/build_settings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

using namespace halvo::test;
using namespace halvo::test::UserSteps;

namespace {

class SettingsFlows : public LiveSession {
protected:
    // Requests the stand-in received whose path begins with `prefix`.
    int requestsUnder(const QByteArray& method, const QString& prefix)
    {
        int count = 0;
        for (const QJsonValue& r : service_->requests()) {
            const QJsonObject request = r.toObject();
            if (request.value(QStringLiteral("method")).toString() == QLatin1String(method)
                && request.value(QStringLiteral("target")).toString().startsWith(prefix))
                ++count;
        }
        return count;
    }
    // The welcome flow in the panel: its intro or its first screen.
    static bool showsWelcome(RunningApp& app)
    {
        return app.shows(QStringLiteral("introView")) || app.shows(QStringLiteral("firstScreen"));
    }
    // Skip, past the intro's steps when they show, to Home; its set-up steps left for later.
    static void skipToHome(RunningApp& app)
    {
        for (int step = 0; step < 4 && !app.shows(QStringLiteral("connectTile")); ++step) {
            const QString next = app.shows(QStringLiteral("setupContinue")) ? QStringLiteral("setupContinue")
                                                                            : QStringLiteral("skip");
            const QStringList before = app.texts();
            ASSERT_TRUE(app.clickWhenShown(next));
            ASSERT_TRUE(waitUntil([&] { return app.texts() != before; })) << app.screen();
        }
        ASSERT_TRUE(app.waitForItem(QStringLiteral("connectTile")));
    }
    // Whether the program answers its bus's Activate, as a second start asks it, within `ms`.
    static bool answersActivate(int ms)
    {
        const QString name = halvo::ApplicationBusName::of(halvo::BuildSettings::live().bundleIdentifier,
                                                           QFileInfo(qEnvironmentVariable("HALVO_E2E_APP")).canonicalFilePath());
        QDBusMessage call = QDBusMessage::createMethodCall(name, halvo::ApplicationBusName::objectPath(name),
                                                           QStringLiteral("org.freedesktop.Application"),
                                                           QStringLiteral("Activate"));
        call << QVariantMap();
        return QDBusConnection::sessionBus().call(call, QDBus::Block, ms).type() == QDBusMessage::ReplyMessage;
    }
};

// On a desktop with a tray: the panel waits hidden until asked for, and closes when another
// window takes the focus.
class SettingsFlowsInTheTray : public SettingsFlows {
protected:
    SettingsFlowsInTheTray() { trayHost_ = true; }

    static bool panelShown(RunningApp& app) { return app.windowTitles().contains(QStringLiteral("Halvo")); }
};

// Account & Security, unlocked by the owner check, shows the key; Sign out, while the panel is
// hidden, takes this device's setup apart, and the panel, opened again, shows the welcome flow from
// its first frame.
TEST_F(SettingsFlowsInTheTray, SignOutFromAccountAndSecurity)
{
    rememberSignIn();
    auto app = launch();
    ASSERT_TRUE(app->waitForLog(QStringLiteral("app: tray item shown")));
    EXPECT_FALSE(panelShown(*app)) << app->screen();
    ASSERT_NO_FATAL_FAILURE(startAgain());
    ASSERT_NO_FATAL_FAILURE(leaveSetUpForLater(*app));
    // A profile to remove: connected once.
    ASSERT_NO_FATAL_FAILURE(tapConnectUntil(*app, QStringLiteral("Protected:")));
    ASSERT_NO_FATAL_FAILURE(tapConnectUntil(*app, QStringLiteral("Unprotected:")));
    // The profile (with its on-demand rules) and the configuration the tunnel service holds.
    const QString profile = groupFolder() + QStringLiteral("/vpn-profile.json");
    const QString configuration = groupFolder() + QStringLiteral("/tunnel-config-cache");
    ASSERT_TRUE(QFile::exists(profile));
    ASSERT_TRUE(QFile::exists(configuration));
    ASSERT_TRUE(keychainItem("device_credential").has_value());

    ASSERT_NO_FATAL_FAILURE(openAccountAndSecurity(*app));
    // Settings took the focus: the panel has gone.
    ASSERT_TRUE(waitUntil([&] { return !panelShown(*app); })) << app->screen();
    EXPECT_EQ(app->item(QStringLiteral("accountKeyValue")).value(QStringLiteral("text")).toString(), service_->demoKey());
    app->picture(QStringLiteral("Settings"), pictures() + QStringLiteral("/settings_account_unlocked.png"));
    ASSERT_TRUE(app->click(QStringLiteral("signOut")));
    ASSERT_TRUE(app->clickWhenShown(QStringLiteral("alertConfirm")));

    ASSERT_TRUE(app->waitForItem(QStringLiteral("signInCardButton"), QStringLiteral("Settings")));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(profile) && !QFile::exists(configuration); }));
    // Opened again, the panel draws the welcome flow at once: never Home, which it showed last.
    ASSERT_NO_FATAL_FAILURE(startAgain());
    ASSERT_TRUE(waitUntil([&] { return panelShown(*app); })) << app->screen();
    const QStringList firstFrame = app->firstFrame(QStringLiteral("Halvo"));
    EXPECT_TRUE(firstFrame.contains(QStringLiteral("skip"))) << firstFrame.join(u' ').toStdString(); // the welcome's Skip
    EXPECT_FALSE(firstFrame.contains(QStringLiteral("connectTile"))) << firstFrame.join(u' ').toStdString();
    EXPECT_TRUE(showsWelcome(*app)) << app->screen();
    EXPECT_EQ(requestsUnder("DELETE", ServicePath::devices), 1) << wireLog();
    EXPECT_EQ(keychainItem("activation_key"), std::nullopt);
    EXPECT_EQ(keychainItem("activation_key_pending"), std::nullopt);
    EXPECT_EQ(keychainItem("activation_key_ack"), std::nullopt);
    // The service confirmed this device's session ended: its credential goes too.
    EXPECT_EQ(keychainItem("device_credential"), std::nullopt);
    EXPECT_EQ(app->quit(), 0);
}

// A key change prepared in Account & Security; the program ends before the new key is saved, and
// the change is made current at the service meanwhile. The next launch opens the save-key screen
// with the new key; one slide signs in with it.
TEST_F(SettingsFlows, AKeyChangeFinishesAtTheNextLaunch)
{
    rememberSignIn();
    auto app = launch();
    ASSERT_NO_FATAL_FAILURE(leaveSetUpForLater(*app));
    ASSERT_NO_FATAL_FAILURE(openAccountAndSecurity(*app));
    ASSERT_TRUE(app->click(QStringLiteral("changeKey")));
    ASSERT_TRUE(app->clickWhenShown(QStringLiteral("alertConfirm")));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("rotatedKeyScreen")));
    const std::optional<QString> pending = keychainItem("activation_key_pending");
    ASSERT_TRUE(pending.has_value());
    app.reset(); // ended without a word, before the slide
    ASSERT_TRUE(service_->commitKeyChange());

    const int logins = requestsTo("POST", ServicePath::login);
    auto again = launch();
    ASSERT_TRUE(again->waitForItem(QStringLiteral("saveKeyView/slide")));
    EXPECT_EQ(shownKey(*again), QString(*pending).remove(u'-'));
    again->picture(QStringLiteral("Halvo"), pictures() + QStringLiteral("/relaunch_save_key.png"));
    ASSERT_NO_FATAL_FAILURE(slideToEnd(*again, QStringLiteral("saveKeyView/slide")));
    ASSERT_TRUE(again->waitForItem(QStringLiteral("connectTile"))) << wireLog();
    EXPECT_EQ(keychainItem("activation_key"), pending);
    EXPECT_EQ(keychainItem("activation_key_pending"), std::nullopt);
    // The old key refused once, the new one taken.
    EXPECT_EQ(requestsTo("POST", ServicePath::login), logins + 2) << wireLog();
    EXPECT_EQ(again->quit(), 0);
}

// Signed out, the settings window offers "Sign in". Before any sign-in there is no settings store,
// so it only opens the panel, closed or not, on the welcome flow where the user left it; signing in
// there takes the card away.
TEST_F(SettingsFlows, TheSignInCardOpensThePanel)
{
    auto app = launch();
    ASSERT_TRUE(waitUntil([&] { return showsWelcome(*app); })) << app->screen();
    ASSERT_NO_FATAL_FAILURE(openSettings(*app));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("signInCardButton")));
    ASSERT_TRUE(app->closeWindow(QStringLiteral("Halvo")));
    ASSERT_TRUE(waitUntil([&] { return !app->windowTitles().contains(QStringLiteral("Halvo")); }));

    ASSERT_TRUE(app->click(QStringLiteral("signInCardButton")));
    ASSERT_TRUE(waitUntil([&] { return app->windowTitles().contains(QStringLiteral("Halvo")); })) << app->screen();
    ASSERT_TRUE(showsWelcome(*app)) << app->screen();
    ASSERT_NO_FATAL_FAILURE(passIntro(*app));
    ASSERT_NO_FATAL_FAILURE(signIn(*app, service_->demoKey()));
    ASSERT_NO_FATAL_FAILURE(leaveSetUpForLater(*app)) << wireLog();
    EXPECT_TRUE(waitUntil([&] { return !app->shows(QStringLiteral("signInCardButton")); })) << app->screen();
    EXPECT_EQ(keychainItem("activation_key"), storedKey());
    EXPECT_EQ(app->quit(), 0);
}

// Signed in through the settings' card, signed out, Skip to Home: the card again opens the
// settings' sign-in in the panel, and the program goes on answering.
TEST_F(SettingsFlows, TheSignInCardAgainAfterASignOut)
{
    auto app = launch();
    ASSERT_TRUE(waitUntil([&] { return showsWelcome(*app); })) << app->screen();
    ASSERT_NO_FATAL_FAILURE(skipToHome(*app));
    ASSERT_NO_FATAL_FAILURE(openSettings(*app));
    ASSERT_TRUE(app->clickWhenShown(QStringLiteral("signInCardButton")));
    ASSERT_NO_FATAL_FAILURE(signIn(*app, service_->demoKey()));
    ASSERT_TRUE(waitUntil([&] { return !app->shows(QStringLiteral("signInCardButton")); })) << app->screen() << wireLog();

    ASSERT_TRUE(app->clickWhenShown(QStringLiteral("paneAccountSecurity")));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("accountKeyValue")));
    ASSERT_TRUE(app->click(QStringLiteral("signOut")));
    ASSERT_TRUE(app->clickWhenShown(QStringLiteral("alertConfirm")));
    ASSERT_TRUE(waitUntil([&] { return showsWelcome(*app); })) << app->screen();
    ASSERT_NO_FATAL_FAILURE(skipToHome(*app));

    if (!app->windowTitles().contains(QStringLiteral("Settings"))) {
        ASSERT_NO_FATAL_FAILURE(openSettings(*app));
    }
    EXPECT_TRUE(app->clickWhenShown(QStringLiteral("signInCardButton")));
    ASSERT_TRUE(answersActivate(1000)) << "the program does not answer";
    EXPECT_TRUE(app->waitForItem(QStringLiteral("firstScreen/signInButton"))) << app->screen();
    // A sign-in of its own: the key typed for the last one is not put back.
    ASSERT_TRUE(app->click(QStringLiteral("firstScreen/signInButton")));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("loginView/keyField")));
    EXPECT_EQ(app->item(QStringLiteral("loginView/keyField")).value(QStringLiteral("text")).toString(), QString());
    EXPECT_EQ(app->quit(), 0);
}

// With a tray: signed in through the settings' card, signed out from Account & Security, then
// Skip to Home from the panel opened at the tray. The card's next sign-in shows an empty key
// field, and Return sends the key typed into it, not the one signed out.
TEST_F(SettingsFlowsInTheTray, TheCardsSignInAfterASignOutTakesOnlyTheTypedKey)
{
    auto app = launch();
    ASSERT_TRUE(app->waitForLog(QStringLiteral("app: tray item shown")));
    // The panel asked for, as a second start does (offscreen, the item takes no clicks).
    const auto openFromTheTray = [&] {
        ASSERT_NO_FATAL_FAILURE(startAgain());
        ASSERT_TRUE(waitUntil([&] { return panelShown(*app); })) << app->screen();
    };
    ASSERT_NO_FATAL_FAILURE(openFromTheTray());
    ASSERT_TRUE(waitUntil([&] { return showsWelcome(*app); })) << app->screen();
    ASSERT_NO_FATAL_FAILURE(skipToHome(*app));
    ASSERT_NO_FATAL_FAILURE(openSettings(*app));
    ASSERT_TRUE(app->clickWhenShown(QStringLiteral("signInCardButton"), QStringLiteral("Settings")));
    ASSERT_NO_FATAL_FAILURE(signIn(*app, service_->demoKey()));
    ASSERT_TRUE(waitUntil([&] { return !app->shows(QStringLiteral("signInCardButton")); })) << app->screen() << wireLog();
    // The panel leaves the sign-in for the set-up or Home a moment after the session is set.
    ASSERT_TRUE(waitUntil([&] { return app->shows(QStringLiteral("setupContinue")) || app->shows(QStringLiteral("connectTile")); }))
        << app->screen();
    if (app->shows(QStringLiteral("setupContinue"))) {
        ASSERT_NO_FATAL_FAILURE(leaveSetUpForLater(*app));
    }
    ASSERT_NO_FATAL_FAILURE(openAccountAndSecurity(*app));
    ASSERT_TRUE(waitUntil([&] { return !panelShown(*app); })) << app->screen();
    ASSERT_TRUE(app->click(QStringLiteral("signOut")));
    ASSERT_TRUE(app->clickWhenShown(QStringLiteral("alertConfirm")));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("signInCardButton"), QStringLiteral("Settings")));

    ASSERT_NO_FATAL_FAILURE(openFromTheTray());
    ASSERT_TRUE(waitUntil([&] { return showsWelcome(*app); })) << app->screen();
    ASSERT_NO_FATAL_FAILURE(skipToHome(*app));
    // Settings comes forward; the panel goes, as it does when another window takes the focus.
    ASSERT_NO_FATAL_FAILURE(openSettings(*app));
    ASSERT_TRUE(waitUntil([&] { return !panelShown(*app); })) << app->screen();
    ASSERT_TRUE(app->clickWhenShown(QStringLiteral("signInCardButton"), QStringLiteral("Settings")));
    ASSERT_TRUE(waitUntil([&] { return panelShown(*app); })) << app->screen();
    ASSERT_TRUE(app->clickWhenShown(QStringLiteral("firstScreen/signInButton"), QStringLiteral("Halvo")));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("loginView/keyField")));
    EXPECT_EQ(app->item(QStringLiteral("loginView/keyField")).value(QStringLiteral("text")).toString(), QString());
    // The key row draws placeholders alone, and the blinking caret.
    QString drawn;
    for (int group = 0; group < 4; ++group)
        drawn += app->texts(QStringLiteral("loginView/group%1").arg(group)).join(QString());
    EXPECT_EQ(drawn.remove(u'|'), QStringLiteral("XXXXXXXXXXXXXXXX"));

    const int logins = requestsTo("POST", ServicePath::login);
    ASSERT_TRUE(app->type(QStringLiteral("zzzz1111zzzz2222")));
    ASSERT_TRUE(app->key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return requestsTo("POST", ServicePath::login) > logins; })) << wireLog();
    QStringList sentKeys;
    for (const QJsonValue& r : service_->requests()) {
        const QJsonObject request = r.toObject();
        if (request.value(QStringLiteral("target")).toString() != ServicePath::login)
            continue;
        const QJsonObject body = QJsonDocument::fromJson(
                                     QByteArray::fromBase64(request.value(QStringLiteral("bodyBase64")).toString().toLatin1()))
                                     .object();
        sentKeys << body.value(QStringLiteral("activation_key")).toString();
    }
    ASSERT_EQ(sentKeys.size(), logins + 1) << wireLog();
    EXPECT_EQ(sentKeys.last().remove(u'-'), QStringLiteral("ZZZZ1111ZZZZ2222")) << sentKeys.join(u' ').toStdString();
    EXPECT_EQ(app->quit(), 0);
}

} // namespace
