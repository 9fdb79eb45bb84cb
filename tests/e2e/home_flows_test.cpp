// A signed-in user at home, on the program as it runs: connect, stop, a server change while
// connected, relaunches, a keyring that is locked at launch, and a key changed on another device
// while connected.
#include "live_session.h"
#include "user_steps.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

using namespace halvo::test;
using namespace halvo::test::UserSteps;

namespace {

class HomeFlows : public LiveSession {
protected:
    void SetUp() override
    {
        LiveSession::SetUp();
        rememberSignIn();
    }

    // The node ids the stand-in was asked for configurations of, in order (0: automatic).
    QList<qint64> configuredNodes()
    {
        QList<qint64> out;
        for (const QJsonValue& r : service_->requests()) {
            const QJsonObject request = r.toObject();
            if (request.value(QStringLiteral("target")).toString() != ServicePath::config)
                continue;
            const QByteArray body = QByteArray::fromBase64(request.value(QStringLiteral("bodyBase64")).toString().toLatin1());
            out.append(QJsonDocument::fromJson(body).object().value(QStringLiteral("node_id")).toInteger(0));
        }
        return out;
    }

    QString profileFile() const { return groupFolder() + QStringLiteral("/vpn-profile.json"); }

    // Whether the profile the tunnel service holds starts the tunnel by itself (the kill switch's
    // on-demand rules); nullopt when there is none.
    std::optional<bool> onDemandArmed() const
    {
        QFile file(profileFile());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("onDemandEnabled")).toBool();
    }

    static void setCatalogueFetchedAt(double seconds)
    {
        QFile file(catalogueFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonObject cache = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        cache.insert(QStringLiteral("lastFetched"), seconds);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(cache).toJson(QJsonDocument::Compact));
    }
};

// Connect: protected, with the time counting; another server chosen while protected reconnects
// once, to it; stop: unprotected. A new key typed in after a change elsewhere drops the
// configuration fetched with the old one, and, typed in at a relaunch, disarms the profile the
// old key armed.
TEST_F(HomeFlows, ConnectChangeServerAndStop)
{
    auto app = launch();
    ASSERT_NO_FATAL_FAILURE(leaveSetUpForLater(*app));
    ASSERT_NO_FATAL_FAILURE(tapConnectUntil(*app, QStringLiteral("Protected:"))) << wireLog();
    const int first = elapsedSeconds(*app);
    EXPECT_GE(first, 0) << app->screen();
    EXPECT_TRUE(waitUntil([&] { return elapsedSeconds(*app) > first; }, 5000)) << app->screen();
    EXPECT_TRUE(QFile::exists(profileFile()));
    EXPECT_EQ(configuredNodes(), QList<qint64>{0}) << wireLog(); // automatic selection
    app->picture(QStringLiteral("Halvo"), pictures() + QStringLiteral("/home_protected.png"));

    ASSERT_TRUE(app->click(QStringLiteral("serverTile")));
    ASSERT_TRUE(waitUntil([&] { return app->menuEntries().size() > 1; })) << app->screen();
    const QString server = app->menuEntries().at(1).section(QStringLiteral("  "), 0, 0);
    ASSERT_TRUE(app->chooseMenuEntry(server));
    ASSERT_TRUE(waitUntil([&] { return configuredNodes().size() == 2; })) << wireLog();
    EXPECT_NE(configuredNodes().at(1), 0);
    EXPECT_TRUE(waitUntil([&] { return connectStatus(*app) == QStringLiteral("Protected:"); })) << app->screen();
    EXPECT_TRUE(app->texts(QStringLiteral("serverTile")).join(u' ').contains(server)) << app->screen();

    ASSERT_TRUE(app->click(QStringLiteral("connectTile")));
    EXPECT_TRUE(waitUntil([&] { return connectStatus(*app) == QStringLiteral("Unprotected:"); })) << app->screen();
    EXPECT_EQ(elapsedSeconds(*app), 0);
    EXPECT_EQ(configuredNodes().size(), 2) << "one reconnect: " << wireLog();

    // Connected again, from the configuration still in memory. The key is then changed on another
    // device and the new one typed in: the sign-in forgets what the old key fetched.
    ASSERT_NO_FATAL_FAILURE(tapConnectUntil(*app, QStringLiteral("Protected:")));
    EXPECT_EQ(configuredNodes().size(), 2) << "served from memory: " << wireLog();
    const QString newKey = service_->changeKeyElsewhere();
    ASSERT_FALSE(newKey.isEmpty());
    ASSERT_NO_FATAL_FAILURE(openSettings(*app));
    ASSERT_TRUE(app->clickWhenShown(QStringLiteral("paneAccountSecurity"))); // its read ends the session
    ASSERT_TRUE(app->clickWhenShown(QStringLiteral("signInCardButton"))) << app->screen();
    ASSERT_NO_FATAL_FAILURE(passIntro(*app));
    ASSERT_NO_FATAL_FAILURE(signIn(*app, newKey));
    ASSERT_TRUE(waitUntil([&] { return !app->shows(QStringLiteral("signInCardButton")); })) << app->screen() << wireLog();
    ASSERT_TRUE(app->closeWindow(QStringLiteral("Settings")));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("connectTile")));
    ASSERT_NO_FATAL_FAILURE(tapConnectUntil(*app, QStringLiteral("Unprotected:")));
    ASSERT_NO_FATAL_FAILURE(tapConnectUntil(*app, QStringLiteral("Protected:")));
    EXPECT_EQ(configuredNodes().size(), 3) << "fetched again with the new key: " << wireLog();

    // The kill switch on, and connected: the profile starts the tunnel by itself. The program
    // quits with the tunnel up and the key changes elsewhere meanwhile. The relaunch's sign-in with
    // the stored key is refused, which ends no session, and the launch leaves a profile the
    // service can start armed: only the new key's sign-in disarms it.
    ASSERT_TRUE(app->click(QStringLiteral("configTile")));
    ASSERT_TRUE(app->clickWhenShown(QStringLiteral("killSwitch")));
    ASSERT_TRUE(app->clickWhenShown(QStringLiteral("turnOn")));
    ASSERT_TRUE(waitUntil([&] {
        return app->item(QStringLiteral("killSwitch"), {}, {QStringLiteral("checked")}).value(QStringLiteral("checked")).toBool();
    })) << app->screen();
    ASSERT_TRUE(app->click(QStringLiteral("back")));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("connectTile")));
    ASSERT_NO_FATAL_FAILURE(tapConnectUntil(*app, QStringLiteral("Unprotected:")));
    ASSERT_NO_FATAL_FAILURE(tapConnectUntil(*app, QStringLiteral("Protected:")));
    EXPECT_TRUE(waitUntil([&] { return onDemandArmed() == true; })) << wireLog();
    EXPECT_EQ(app->quit(), 0);
    const QString thirdKey = service_->changeKeyElsewhere(newKey);
    ASSERT_FALSE(thirdKey.isEmpty());
    auto again = launch();
    ASSERT_TRUE(again->waitForLog(QStringLiteral("vpn: on-demand disarm — profile is startable, left armed")));
    ASSERT_TRUE(waitUntil([&] { return again->showsText(QStringLiteral("We can't verify you. Try again")); }))
        << again->screen() << wireLog();
    EXPECT_EQ(onDemandArmed(), true);
    ASSERT_NO_FATAL_FAILURE(signIn(*again, thirdKey));
    ASSERT_TRUE(again->waitForItem(QStringLiteral("connectTile"))) << again->screen() << wireLog();
    EXPECT_TRUE(waitUntil([&] { return onDemandArmed() == false; })) << wireLog();
    EXPECT_EQ(again->quit(), 0);
}

// The service fails the configuration with 500 through all three tries: the panel says so, and the
// next tap connects.
TEST_F(HomeFlows, AServerErrorOnConnectIsToldAndTheNextTapConnects)
{
    const auto failure = FakeAnswer::json(500, R"({"error":"internal"})");
    service_->answerNext("POST", ServicePath::config, {failure, failure, failure});
    auto app = launch();
    ASSERT_NO_FATAL_FAILURE(leaveSetUpForLater(*app));
    ASSERT_TRUE(app->click(QStringLiteral("connectTile")));
    ASSERT_TRUE(waitUntil([&] { return app->showsText(QStringLiteral("Check your connection")); })) << app->screen() << wireLog();
    EXPECT_EQ(connectStatus(*app), QStringLiteral("Unprotected:"));
    EXPECT_EQ(configuredNodes().size(), 3);
    app->picture(QStringLiteral("Halvo"), pictures() + QStringLiteral("/connect_server_error.png"));

    ASSERT_NO_FATAL_FAILURE(tapConnectUntil(*app, QStringLiteral("Protected:")));
    EXPECT_EQ(configuredNodes().size(), 4);
    EXPECT_EQ(app->quit(), 0);
}

// A relaunch signs in again without asking, and at Home a catalogue older than five minutes is
// fetched again.
TEST_F(HomeFlows, RelaunchSignsInSilentlyAndRefreshesAStaleCatalogue)
{
    auto app = launch();
    ASSERT_NO_FATAL_FAILURE(leaveSetUpForLater(*app));
    ASSERT_TRUE(waitUntil([] { return catalogueFetchedAt() > 0; })) << wireLog();
    // The sign-in waits for the device's enrolment; on a busy machine the catalogue comes first.
    EXPECT_TRUE(waitUntil([&] { return requestsTo("POST", ServicePath::login) == 1; })) << wireLog();
    EXPECT_EQ(app->quit(), 0);
    EXPECT_EQ(requestsTo("POST", ServicePath::login), 1) << wireLog();

    const double anHourAgo = secondsSince2001Now() - 3600;
    ASSERT_NO_FATAL_FAILURE(setCatalogueFetchedAt(anHourAgo));
    const int fetches = requestsTo("GET", ServicePath::nodes);
    auto again = launch();
    // Straight to the control centre: no sign-in screen, and the set-up stays put off.
    ASSERT_TRUE(again->waitForItem(QStringLiteral("connectTile")));
    EXPECT_FALSE(again->shows(QStringLiteral("loginView")));
    EXPECT_FALSE(again->shows(QStringLiteral("setupContinue")));
    EXPECT_TRUE(waitUntil([&] { return requestsTo("POST", ServicePath::login) == 2; })) << wireLog();
    EXPECT_TRUE(waitUntil([&] {
        return requestsTo("GET", ServicePath::nodes) > fetches && catalogueFetchedAt() > anHourAgo + 3000;
    })) << wireLog();
    EXPECT_EQ(again->quit(), 0);
}

// A keyring locked at launch: home without a sign-in; a sign-in cannot store its key and says so;
// nothing stored is lost, and once the keyring is unlocked the next launch signs in by itself.
TEST_F(HomeFlows, ALockedKeyringLosesNothing)
{
    ASSERT_NO_FATAL_FAILURE(lockKeyring());
    auto app = launch();
    ASSERT_NO_FATAL_FAILURE(leaveSetUpForLater(*app));
    ASSERT_EQ(requestsTo("POST", ServicePath::login), 0) << wireLog();
    ASSERT_TRUE(app->click(QStringLiteral("connectTile")));
    // Without a session or a readable key, connecting asks for the key.
    ASSERT_NO_FATAL_FAILURE(signIn(*app, service_->demoKey()));
    EXPECT_TRUE(waitUntil([&] { return app->showsText(QStringLiteral("Couldn't save your account key. Try again")); }))
        << app->screen();
    app->picture(QStringLiteral("Halvo"), pictures() + QStringLiteral("/locked_keyring_sign_in.png"));
    // Still usable: back from the key, back from the sign-in, and the control centre.
    ASSERT_TRUE(app->click(QStringLiteral("back")));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("firstScreen")));
    ASSERT_TRUE(app->click(QStringLiteral("back")));
    EXPECT_TRUE(app->waitForItem(QStringLiteral("connectTile")));
    EXPECT_EQ(app->quit(), 0);

    ASSERT_NO_FATAL_FAILURE(unlockKeyring());
    EXPECT_EQ(keychainItem("activation_key"), storedKey());
    const int logins = requestsTo("POST", ServicePath::login);
    auto again = launch();
    ASSERT_TRUE(again->waitForItem(QStringLiteral("connectTile")));
    EXPECT_TRUE(waitUntil([&] { return requestsTo("POST", ServicePath::login) == logins + 1; })) << wireLog();
    EXPECT_EQ(again->quit(), 0);
}

// Connected when another device changes the account key: the next request ends the session and
// the panel says why, while the tunnel stays up. Skip reaches Home, which shows the tunnel
// protected, and Stop takes it down; the refused key is not sent again. The same after a relaunch,
// whose own sign-in with the stored key is refused once.
TEST_F(HomeFlows, AfterTheKeyIsChangedElsewhereSkipReachesHomeAndStopsTheTunnel)
{
    // As the service does: Home's anonymous requests are refused.
    service_->requireSessions();
    auto app = launch();
    ASSERT_NO_FATAL_FAILURE(leaveSetUpForLater(*app));
    ASSERT_NO_FATAL_FAILURE(tapConnectUntil(*app, QStringLiteral("Protected:"))) << wireLog();

    ASSERT_FALSE(service_->changeKeyElsewhere().isEmpty());
    // The next request: Account & Security reads the account.
    ASSERT_NO_FATAL_FAILURE(openSettings(*app));
    ASSERT_TRUE(app->clickWhenShown(QStringLiteral("paneAccountSecurity")));
    const QString keyRotated = QStringLiteral("The account key was changed on another device. Sign in with the new key");
    ASSERT_TRUE(waitUntil([&] { return app->showsText(keyRotated); })) << app->screen() << wireLog();
    const int signIns = requestsTo("POST", ServicePath::login);
    ASSERT_TRUE(app->closeWindow(QStringLiteral("Settings")));

    // Skip (past the intro's steps, when they show) to Home, which stays.
    const auto skipToProtectedHome = [&](RunningApp& running) {
        for (int step = 0; step < 3 && !running.shows(QStringLiteral("connectTile")); ++step) {
            ASSERT_TRUE(running.clickWhenShown(QStringLiteral("skip")));
            waitUntil([&] { return running.shows(QStringLiteral("connectTile")); }, 5000);
        }
        ASSERT_TRUE(running.waitForItem(QStringLiteral("connectTile")));
        EXPECT_TRUE(waitUntil([&] { return connectStatus(running) == QStringLiteral("Protected:"); })) << running.screen();
        // Home's anonymous requests are refused meanwhile; none of them sends the user back.
        waitUntil([] { return false; }, 3000);
        EXPECT_TRUE(running.shows(QStringLiteral("connectTile"))) << running.screen() << wireLog();
        EXPECT_FALSE(running.showsText(QStringLiteral("We can't verify you. Try again"))) << running.screen();
    };
    ASSERT_NO_FATAL_FAILURE(skipToProtectedHome(*app));
    EXPECT_EQ(requestsTo("POST", ServicePath::login), signIns) << "the refused key is not sent again: " << wireLog();
    app->picture(QStringLiteral("Halvo"), pictures() + QStringLiteral("/home_after_key_changed_elsewhere.png"));
    EXPECT_EQ(app->quit(), 0);

    // The next launch signs in with the stored key once, is refused, and the tunnel still runs.
    auto again = launch();
    EXPECT_TRUE(waitUntil([&] { return again->showsText(QStringLiteral("We can't verify you. Try again")); }))
        << again->screen() << wireLog();
    ASSERT_NO_FATAL_FAILURE(skipToProtectedHome(*again));
    EXPECT_EQ(requestsTo("POST", ServicePath::login), signIns + 1) << wireLog();
    ASSERT_TRUE(again->click(QStringLiteral("connectTile")));
    EXPECT_TRUE(waitUntil([&] { return connectStatus(*again) == QStringLiteral("Unprotected:"); })) << again->screen();
    EXPECT_EQ(requestsTo("POST", ServicePath::login), signIns + 1) << wireLog();
    EXPECT_EQ(keychainItem("activation_key"), storedKey()) << "the key stays stored";
    EXPECT_EQ(again->quit(), 0);
}

} // namespace
