// The application's own composition (its model over every live client) against the local
// stand-in over TLS, a real keyring and a real tunnel service on the test's private bus, in real
// time: when another device changes the account key, the session ends while the tunnel stays up,
// and the user can still reach Home and stop it, in that launch and the next.
#include "tunnel_service_process.h"

#include "features/app/halvo_app_model.h"
#include "models/account_key_format.h"
#include "platform/secret_service_keychain_backend.h"
#include "services/auth/auth_session.h"
#include "services/auth/keychain_client.h"
#include "shared/build_settings.h"
#include "shared/halvo_log.h"
#include "shared/shared_keychain.h"
#include "support/fake_service.h"
#include "support/secret_service_session.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

using namespace halvo;
using namespace halvo::test;

namespace {

const auto* const keyring = ::testing::AddGlobalTestEnvironment(new SecretServiceSession);

// The stand-in and the tunnel service, started before any test so that the build settings, read
// once at their first use, name the stand-in.
class LiveServices : public ::testing::Environment {
public:
    static inline FakeService* service = nullptr;

    void SetUp() override
    {
        service = new FakeService();
        ASSERT_TRUE(service->isRunning());
        const QString ca = folder_.filePath(QStringLiteral("ca.pem"));
        QFile file(ca);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (const QSslCertificate& anchor : service->trustAnchors())
            file.write(anchor.toPem());
        file.close();
        const QByteArray url = service->url().toString().toUtf8();
        qputenv("HALVO_API_BASE_URL", url);
        qputenv("HALVO_RULES_HOST", url.mid(int(qstrlen("https://"))));
        qputenv("HALVO_PINNED_KEY_HASHES", service->leafPin().toUtf8());
        qputenv("HALVO_API_CA_CERTIFICATES", QFile::encodeName(ca));
        qputenv("HALVO_TUNNEL_BUS", "session");
        for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            qputenv(v, QFile::encodeName(folder_.filePath(QString::fromLatin1(v))));
        ASSERT_EQ(BuildSettings::live().apiBaseURL, service->url().toString()) << "the build settings were read too early";
        // The keyring the program uses, as its main installs it.
        SharedKeychain::installBackend(SecretServiceKeychainBackend::live());
        ASSERT_TRUE(tunnel_.start(QCoreApplication::applicationFilePath(), qEnvironmentVariable("HALVO_APP_GROUP_DIR")));
    }
    void TearDown() override
    {
        tunnel_.stop();
        delete service;
        service = nullptr;
    }

private:
    QTemporaryDir folder_;
    TunnelServiceProcess tunnel_;
};

const auto* const services = ::testing::AddGlobalTestEnvironment(new LiveServices);

using A = AppFeature;

class SessionEndedElsewhere : public ::testing::Test {
protected:
    static FakeService& service() { return *LiveServices::service; }

    // A launch of the application: its model over the live clients, started with the panel shown.
    std::unique_ptr<HalvoAppModel> launch()
    {
        // What a new process starts from.
        AuthSession::end(std::nullopt);
        AuthSession::clearStoredKeyRefusal();
        auto model = std::make_unique<HalvoAppModel>(Dependencies::live());
        model->start();
        model->scenePhaseChanged(true);
        return model;
    }

    // Runs the event loop until `done` holds (false after the deadline: this is real time, with
    // real processes, on a busy machine).
    static bool waitFor(const std::function<bool()>& done, int ms = 60000)
    {
        const QDeadlineTimer deadline(ms);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        }
        return true;
    }

    // Sign-ins the stand-in received with this key.
    int signInsWith(const QString& key)
    {
        int count = 0;
        for (const QJsonValue& r : service().requests()) {
            if (r[QStringLiteral("target")].toString() != QStringLiteral("/api/v1/auth/login"))
                continue;
            const QByteArray body = QByteArray::fromBase64(r[QStringLiteral("bodyBase64")].toString().toLatin1());
            const QString sent = QJsonDocument::fromJson(body).object().value(QStringLiteral("activation_key")).toString();
            if (AccountKeyFormat::crockfordNormalize(sent) == AccountKeyFormat::crockfordNormalize(key))
                ++count;
        }
        return count;
    }

    // Skips to Home, which comes up showing the tunnel the service still runs, and stays there
    // once its anonymous requests have been refused.
    void skipToProtectedHome(HalvoAppModel& app)
    {
        logs.clear();
        app.store().send(A::WelcomeChild{WelcomeFeature::SkipTapped{}});
        ASSERT_TRUE(
            waitFor([&] { return app.store().state().isHome() && app.store().state().home()->vpnState() == VPNState::connected; }));
        ASSERT_TRUE(waitFor([&] {
            return logs.contains(QStringLiteral("auth: 401 on an anonymous request with the stored key refused in this "
                                                "launch — no session to end, AuthSession untouched"));
        }));
        waitFor([] { return false; }, 1000); // what else the refused requests would set off
        ASSERT_TRUE(app.store().state().isHome());
        EXPECT_EQ(buttonTitle(app.store().state().home()->vpnState()), qtTrId("button.stop"));
        EXPECT_EQ(accessibilityValue(app.store().state().home()->vpnState()), QStringLiteral("Protected"));
    }

    void SetUp() override
    {
        service().reset();
        service().requireSessions();
    }
    // A failure in real time is read from what the application logged.
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "%s\n", qPrintable(logs.messages().join(u'\n')));
    }

    LogCapture logs;
};

} // namespace

TEST_F(SessionEndedElsewhere, TheUserReachesHomeAndStopsTheTunnel)
{
    const QString oldKey = service().demoKey();
    auto app = launch();
    ASSERT_TRUE(waitFor([&] { return app->store().state().welcome() != nullptr; }));
    app->store().send(A::WelcomeChild{WelcomeFeature::OpenLoginTapped{}});
    app->store().send(A::WelcomeChild{WelcomeFeature::KeyInputChanged{oldKey}});
    app->store().send(A::WelcomeChild{WelcomeFeature::LoginTapped{}});
    ASSERT_TRUE(waitFor([&] { return app->store().state().isHome(); }));
    app->store().send(A::HomeChild{HomeFeature::Button{ButtonFeature::ButtonTapped{}}});
    ASSERT_TRUE(waitFor([&] { return app->store().state().home()->vpnState() == VPNState::connected; }));

    // Another device changes the key; the next request ends this session.
    ASSERT_FALSE(service().changeKeyElsewhere().isEmpty());
    app->store().send(A::HomeChild{HomeFeature::ServerSelector{ServerSelectorFeature::PullToRefresh{}}});
    ASSERT_TRUE(waitFor([&] { return app->store().state().welcome() != nullptr; }));
    EXPECT_EQ(app->store().state().welcome()->message, A::bannerKeyRotated());
    const int signIns = signInsWith(oldKey);

    ASSERT_NO_FATAL_FAILURE(skipToProtectedHome(*app));
    EXPECT_EQ(signInsWith(oldKey), signIns) << "the refused key is not sent again";

    // The next launch: its sign-in with the stored key is refused once, and only once.
    app.reset();
    app = launch();
    ASSERT_TRUE(waitFor([&] { return app->store().state().welcome() && app->store().state().welcome()->message; }));
    EXPECT_EQ(app->store().state().welcome()->message, A::bannerSessionExpired());
    ASSERT_NO_FATAL_FAILURE(skipToProtectedHome(*app));
    EXPECT_EQ(signInsWith(oldKey), signIns + 1);

    app->store().send(A::HomeChild{HomeFeature::Button{ButtonFeature::ButtonTapped{}}});
    ASSERT_TRUE(waitFor([&] { return app->store().state().home()->vpnState() == VPNState::disconnected; }));
    EXPECT_EQ(signInsWith(oldKey), signIns + 1);
    EXPECT_EQ(KeychainClient::liveValue().getActivationKey(), AccountKeyFormat::crockfordNormalize(oldKey))
        << "the key stays stored";
}
