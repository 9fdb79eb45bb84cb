// The welcome flow against the local stand-in over TLS, through the live sign-in, sign-up and
// account clients: the demo key signs in and reads the account, a wrong key is refused, a
// throttled answer shows the cooldown, and a creation whose answer is lost is sent again with
// the same idempotency key.
#include "../../services/auth/request_fixture.h"

#include "features/welcome/welcome_feature.h"
#include "models/account_key_format.h"
#include "services/auth/auth_session.h"
#include "services/vpn/tunnel_config_client.h"
#include "services/vpn/vpn_manager_client.h"
#include "store/store.h"
#include "shared/halvo_log.h"

#include <QElapsedTimer>
#include <QEventLoop>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;
using F = WelcomeFeature;

namespace {

const QString loginPath = QStringLiteral("/api/v1/auth/login");
const QString accountsPath = QStringLiteral("/api/v1/accounts");
const QString mePath = QStringLiteral("/api/v1/accounts/me");

class WelcomeStandIn : public RequestFixture {
protected:
    void SetUp() override
    {
        RequestFixture::SetUp();
        F::State state;
        state.mode = WelcomeMode::firstRun;
        state.cooldownEnd = AuthCooldown::shared(defaults);
        store = std::make_unique<Store<F>>(std::move(state), deps());
    }
    void TearDown() override
    {
        store.reset();
        RequestFixture::TearDown();
    }

    Dependencies deps()
    {
        Dependencies d = Dependencies::testing();
        d.set(clock.clock());
        d.set(date);
        d.set(keychain);
        d.set(client);
        d.set(UuidGenerator::liveValue());
        d.set(account);
        // What a sign-in clears of an earlier key's: recorded.
        auto tunnelConfig = TunnelConfigClient::placeholder();
        tunnelConfig.clearCache = [this]() -> QCoro::Task<void> {
            cleared.append(QStringLiteral("configurations"));
            co_return;
        };
        d.set(tunnelConfig);
        auto vpn = VPNManagerClient::placeholder();
        vpn.disarmOnDemand = [this]() -> QCoro::Task<void> {
            cleared.append(QStringLiteral("on-demand"));
            co_return;
        };
        d.set(vpn);
        SharedWebCredentialClient web;
        web.offer = [this](const QString& account, const QString&) { saved.append(QStringLiteral("offer ") + account); };
        web.update = [this](const QString& account, const QString&) { saved.append(QStringLiteral("update ") + account); };
        web.updateAfterLogin = [this](const QString& account, const QString&) {
            saved.append(QStringLiteral("updateAfterLogin ") + account);
        };
        web.remove = [](const QString&) {};
        d.set(web);
        return d;
    }

    // Runs the event loop until the flow is idle again (the service answers for real); with
    // `waits`, the clients' waits between attempts pass at once.
    void settle(bool waits = false)
    {
        QElapsedTimer waited;
        waited.start();
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
            if (waits && clock.pendingSleepers() > 0)
                clock.run();
        } while (store->state().inFlight != WelcomeInFlight::none && waited.elapsed() < 20'000);
        drainEvents();
    }
    // Runs the event loop until `done` holds (work that follows the flow's answer), at most 20 s.
    void settleUntil(const std::function<bool()>& done)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 20'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        drainEvents();
    }
    void typeAndSignIn(const QString& key)
    {
        store->send(F::OpenLoginTapped{});
        store->send(F::KeyInputChanged{key});
        store->send(F::LoginTapped{});
        settle();
    }

    std::unique_ptr<Store<F>> store;
    QStringList saved;
    QStringList cleared;
};

} // namespace

TEST_F(WelcomeStandIn, TheDemoKeySignsInAndIsStored)
{
    LogCapture logs;
    typeAndSignIn(service().demoKey().toLower());
    EXPECT_EQ(AuthSession::current().accountId, service().demoAccountId());
    // After the sign-in: the account is read (keeping the session's slot), an earlier key's
    // configurations and on-demand arming are cleared.
    settleUntil([this] { return !requestsTo(mePath).isEmpty() && cleared.size() == 2; });
    EXPECT_EQ(requestsTo(mePath).size(), 1);
    EXPECT_EQ(cleared, (QStringList{QStringLiteral("configurations"), QStringLiteral("on-demand")}));
    EXPECT_FALSE(store->state().message.has_value());
    EXPECT_EQ(keychain.getActivationKey(), AccountKeyFormat::crockfordNormalize(service().demoKey()));
    clock.advance(1s); // the password store gets the typed key a second later
    drainEvents();
    EXPECT_EQ(saved, QStringList{QStringLiteral("updateAfterLogin ") + service().demoAccountId()});
    EXPECT_FALSE(store->state().isPresentingLogin);
    EXPECT_FALSE(logs.messages().join(u'\n').contains(AccountKeyFormat::crockfordNormalize(service().demoKey())));
}

TEST_F(WelcomeStandIn, AnUnknownKeyIsRefusedAndNothingIsStored)
{
    typeAndSignIn(QStringLiteral("0000-0000-0000-0000"));
    EXPECT_FALSE(AuthSession::current().accessToken.has_value());
    EXPECT_TRUE(requestsTo(mePath).isEmpty());
    EXPECT_EQ(store->state().message, qtTrId("welcome.message.invalid_key"));
    EXPECT_FALSE(keychain.getActivationKey().has_value());
}

TEST_F(WelcomeStandIn, AThrottledSignInShowsTheCooldownUntilItEnds)
{
    service().route("POST", loginPath, {FakeAnswer::json(429, R"({"error":"rate_limited"})").header("Retry-After", "120")});
    typeAndSignIn(service().demoKey());
    EXPECT_EQ(store->state().message, qtTrId("welcome.message.too_many_attempts"));
    EXPECT_EQ(store->state().cooldownEnd.get(), nowSeconds() + 120);

    // While it runs, neither a new key nor another try gets through to the service.
    const int sent = int(requestsTo(loginPath).size());
    store->send(F::KeyInputChanged{QStringLiteral("ABCD")});
    store->send(F::LoginTapped{});
    settle();
    EXPECT_EQ(int(requestsTo(loginPath).size()), sent);
    EXPECT_TRUE(store->state().message.has_value());

    setNow(now->addSecs(120));
    clock.advance(120s);
    drainEvents();
    EXPECT_FALSE(store->state().message.has_value());
}

TEST_F(WelcomeStandIn, ACreationWhoseAnswerIsLostIsSentAgainWithTheSameKey)
{
    // Every attempt of the first creation acts, then loses its answer.
    service().dropAfterActing("POST", accountsPath, 3);
    store->send(F::CreateAccountTapped{});
    settle(true);
    EXPECT_EQ(store->state().message, qtTrId("welcome.message.creation_failed"));
    EXPECT_FALSE(store->state().isPresentingSaveKeyModal);
    const auto kept = store->state().signupIdempotencyKey;
    ASSERT_TRUE(kept.has_value());

    store->send(F::CreateAccountTapped{});
    settle(true);
    ASSERT_TRUE(store->state().isPresentingSaveKeyModal);
    const auto creations = requestsTo(accountsPath);
    ASSERT_EQ(creations.size(), 4);
    for (const QJsonObject& r : creations)
        EXPECT_EQ(headerOf(r, "idempotency-key"), kept);
    // The account the lost answer made, shown and stored once.
    const QString key = store->state().pendingKey;
    EXPECT_EQ(key.size(), 19);
    EXPECT_EQ(keychain.getActivationKey(), key);
    ASSERT_TRUE(store->state().pendingAccountID.has_value());
    const QString account = *store->state().pendingAccountID;
    store->send(F::SaveKeyScreenAppeared{});
    store->send(F::SaveKeyScreenAppeared{}); // offered once
    clock.advance(1s);
    drainEvents();
    EXPECT_EQ(saved, QStringList{QStringLiteral("offer ") + account});

    // Sliding signs in with the new key.
    store->send(F::SaveKeyConfirmed{});
    settle();
    EXPECT_EQ(AuthSession::current().accountId, account);
    EXPECT_FALSE(store->state().isPresentingSaveKeyModal);
}
