// The root feature against the local stand-in over TLS, through the live sign-in and account
// clients: a key change begun before the program ended is finished from the save-key screen at
// the next launch, and the user arrives signed in at home.
#include "../../services/auth/request_fixture.h"

#include "features/app/app_feature.h"
#include "features/app/root_doubles.h"
#include "features/welcome/shared_web_credential_client.h"
#include "platform/power_state.h"
#include "services/vpn/vpn_manager_client.h"
#include "store/store.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

const QString confirmPath = QStringLiteral("/api/v1/accounts/me/rotate-key/confirm");

class AppStandIn : public RequestFixture {
protected:
    Dependencies deps()
    {
        Dependencies d = Dependencies::testing();
        doubles.install(d, clock.clock(), folder.path());
        d.set(clock.clock());
        d.set(date);
        d.set(keychain);
        d.set(client);
        d.set(account);
        d.set(PowerState{[] { return false; }, [] { return 0; }});
        d.set(RootDoubles::quietMetrics([] {}));
        auto vpn = d.get<VPNManagerClient>();
        vpn.disarmOnDemand = []() -> QCoro::Task<void> { co_return; };
        d.set(vpn);
        SharedWebCredentialClient web;
        web.offer = [](const QString&, const QString&) {};
        web.update = [this](const QString& account, const QString& key) { saved << account + u' ' + key; };
        web.updateAfterLogin = [](const QString&, const QString&) {};
        web.remove = [](const QString&) {};
        d.set(web);
        return d;
    }

    // Runs the event loop until `done` holds, at most 20 s.
    static void settleUntil(const std::function<bool()>& done)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 20'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        drainEvents();
    }

    QTemporaryDir folder;
    RootDoubles doubles;
    QStringList saved;
};

} // namespace

TEST_F(AppStandIn, AKeyChangeResumedAtLaunchSignsInFromTheSaveKeyScreen)
{
    // The run before: signed in with the demo key, then a key change prepared and its new key
    // stored, but never shown.
    signInDemo();
    keychain.setActivationKeyAcknowledged();
    const KeyChangePreparation preparation = drive(account.prepareKeyChange(service().demoKey(), {}));
    keychain.setPendingActivationKey(preparation.activationKey);
    AuthSession::end(std::nullopt);

    Store<AppFeature> root(AppFeature::State{}, deps());
    root.send(AppFeature::OnAppear{});
    ASSERT_TRUE(root.state().welcome());
    EXPECT_TRUE(root.state().welcome()->isPresentingSaveKeyModal);
    EXPECT_TRUE(root.state().welcome()->confirmsKeyChange);
    EXPECT_EQ(root.state().welcome()->pendingKey, preparation.activationKey);

    root.send(AppFeature::WelcomeChild{WelcomeFeature::SaveKeyConfirmed{}});
    settleUntil([&] { return root.state().isHome(); });
    ASSERT_TRUE(root.state().isHome()) << "signed in, the flow moves on";
    EXPECT_EQ(AuthSession::current().accountId, service().demoAccountId());
    EXPECT_EQ(requestsTo(confirmPath).size(), 1);
    EXPECT_EQ(keychain.getActivationKey(), preparation.activationKey) << "the new key is the current one";
    EXPECT_EQ(keychain.getPendingActivationKey(), std::nullopt);
    clock.advance(1s);
    drainEvents();
    EXPECT_EQ(saved, QStringList{service().demoAccountId() + u' ' + preparation.activationKey});
    EXPECT_EQ(outcome(client.login(service().demoKey(), {}, {})), "invalidKey") << "the old key is gone at the service";
}
