// A new user's first launches, on the program as it runs: the intro and a sign-in with the
// account key.
#include "live_session.h"
#include "user_steps.h"

#include "shared/build_settings.h"

#include <QDir>
#include <QFile>

using namespace halvo;
using namespace halvo::test;
using namespace halvo::test::UserSteps;

namespace {

class FirstLaunch : public LiveSession {
protected:
    // A server catalogue an earlier run kept, fetched at `fetchedAt` (seconds since 2001-01-01).
    static void keepCatalogue(double fetchedAt)
    {
        const QString folder = qEnvironmentVariable("XDG_CACHE_HOME") + u'/' + BuildSettings::live().bundleIdentifier;
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/nodes.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArrayLiteral(R"({"nodes":[],"lastFetched":)") + QByteArray::number(fetchedAt, 'f', 0) + '}');
    }
};

// With the service's announcements, which lie over the panel until closed.
class FirstLaunchWithNews : public LiveSession {
protected:
    FirstLaunchWithNews() { withAnnouncements_ = true; }
};

TEST_F(FirstLaunchWithNews, IntroThenSignInWithTheKeyReachesHome)
{
    auto app = launch();
    ASSERT_NO_FATAL_FAILURE(passIntro(*app));
    app->picture(QStringLiteral("Halvo"), pictures() + QStringLiteral("/first_screen.png"));
    ASSERT_NO_FATAL_FAILURE(signIn(*app, service_->demoKey()));
    ASSERT_NO_FATAL_FAILURE(leaveSetUpForLater(*app)) << wireLog();
    // The service's two announcements lie over the control centre until they are closed.
    ASSERT_TRUE(waitUntil([&] { return app->items(QStringLiteral("cardClose")).size() == 2; })) << app->screen();
    app->picture(QStringLiteral("Halvo"), pictures() + QStringLiteral("/home_announcements.png"));
    for (int card = 0; card < 2; ++card) {
        ASSERT_TRUE(app->click(QStringLiteral("cardClose"), {}, 0));
        ASSERT_TRUE(waitUntil([&] { return app->items(QStringLiteral("cardClose")).size() == 1 - card; })) << app->screen();
    }
    ASSERT_TRUE(app->click(QStringLiteral("connectTile")));
    EXPECT_TRUE(waitUntil([&] { return connectStatus(*app) == QStringLiteral("Protected:"); })) << app->screen();
    app->picture(QStringLiteral("Halvo"), pictures() + QStringLiteral("/home.png"));

    EXPECT_TRUE(waitUntil([&] { return requestsTo("GET", ServicePath::nodes) >= 1 && requestsTo("GET", ServicePath::geo) >= 1; }))
        << wireLog();
    EXPECT_EQ(requestsTo("POST", ServicePath::enroll), 1) << wireLog();
    EXPECT_EQ(requestsTo("POST", ServicePath::login), 1) << wireLog();
    // The sign-in reads the account once.
    EXPECT_TRUE(waitUntil([&] { return requestsTo("GET", ServicePath::me) >= 1; }, 10000)) << wireLog();
    EXPECT_EQ(requestsTo("GET", ServicePath::me), 1) << wireLog();
    EXPECT_EQ(keychainItem("activation_key"), storedKey());
    EXPECT_EQ(app->quit(), 0);
}

// Create Account: the new key to save, one slide, the set-up steps, and the control centre.
TEST_F(FirstLaunch, CreateAccountSavesTheKeyAndSetsUp)
{
    auto app = launch();
    ASSERT_NO_FATAL_FAILURE(passIntro(*app));
    ASSERT_TRUE(app->click(QStringLiteral("firstScreen/createAccountButton")));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("saveKeyView/slide"))) << wireLog();
    app->picture(QStringLiteral("Halvo"), pictures() + QStringLiteral("/create_account_save_key.png"));
    const std::optional<QString> key = keychainItem("activation_key");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(shownKey(*app), QString(*key).remove(u'-'));
    EXPECT_EQ(keychainItem("activation_key_ack"), std::nullopt) << "not saved yet";

    ASSERT_NO_FATAL_FAILURE(slideToEnd(*app, QStringLiteral("saveKeyView/slide")));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("setupContinue"))) << wireLog();
    app->picture(QStringLiteral("Halvo"), pictures() + QStringLiteral("/create_account_set_up.png"));
    ASSERT_TRUE(app->click(QStringLiteral("setupContinue")));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("connectTile")));

    EXPECT_EQ(requestsTo("POST", QStringLiteral("/api/v1/accounts")), 1) << wireLog();
    EXPECT_EQ(requestsTo("POST", ServicePath::login), 1) << wireLog();
    EXPECT_EQ(keychainItem("activation_key"), key);
    EXPECT_EQ(keychainItem("activation_key_ack"), QStringLiteral("1"));
    EXPECT_EQ(app->quit(), 0);
}

// The connection drops while the service signs in: the user is told, nothing is stored, and the
// same key signs in on the next try.
TEST_F(FirstLaunch, ASignInWhoseAnswerIsLostCanBeTriedAgain)
{
    service_->dropAfterActing("POST", ServicePath::login);
    auto app = launch();
    ASSERT_NO_FATAL_FAILURE(passIntro(*app));
    ASSERT_NO_FATAL_FAILURE(signIn(*app, service_->demoKey()));
    ASSERT_TRUE(waitUntil([&] { return app->showsText(QStringLiteral("Couldn't sign in. Try again later")); })) << app->screen();
    app->picture(QStringLiteral("Halvo"), pictures() + QStringLiteral("/sign_in_lost_answer.png"));
    EXPECT_EQ(keychainItem("activation_key"), std::nullopt);

    ASSERT_TRUE(app->click(QStringLiteral("loginView/signInButton")));
    ASSERT_NO_FATAL_FAILURE(leaveSetUpForLater(*app)) << wireLog();
    EXPECT_EQ(requestsTo("POST", ServicePath::login), 2) << wireLog();
    EXPECT_EQ(keychainItem("activation_key"), storedKey());
    EXPECT_EQ(app->quit(), 0);
}

// A catalogue an hour old on a machine no one has signed in on: the welcome coming on screen fetches
// it again, without a sign-in (the stand-in answers anonymous requests). Only the root asks for it
// there; Home's server list would fetch a stale catalogue on its own.
TEST_F(FirstLaunch, TheWelcomeFetchesAnHourOldCatalogueAgain)
{
    const double anHourAgo = secondsSince2001Now() - 3600;
    ASSERT_NO_FATAL_FAILURE(keepCatalogue(anHourAgo));
    ASSERT_EQ(catalogueFetchedAt(), anHourAgo);
    auto app = launch();
    ASSERT_TRUE(app->waitForItem(QStringLiteral("introView")));
    EXPECT_TRUE(waitUntil([&] { return catalogueFetchedAt() > anHourAgo + 3000; })) << wireLog();
    EXPECT_EQ(requestsTo("GET", ServicePath::nodes), 1) << wireLog();
    EXPECT_EQ(requestsTo("POST", ServicePath::login), 0) << wireLog();
    EXPECT_TRUE(app->shows(QStringLiteral("introView"))) << app->screen();
    EXPECT_EQ(app->quit(), 0);
}

} // namespace
