// The settings feature against the local stand-in over TLS: the device list with rename and
// remove, and a key change whose confirm answer is lost on the way back.
#include "services/auth/request_fixture.h"

#include "features/settings/settings_feature.h"
#include "store/store.h"
#include "features/welcome/shared_web_credential_client.h"
#include "services/auth/biometric_client.h"

#include <QElapsedTimer>
#include <QEventLoop>

using namespace halvo;
using namespace halvo::test;
using F = SettingsFeature;

namespace {

class SettingsServiceTest : public RequestFixture {
protected:
    std::unique_ptr<Store<F>> makeStore()
    {
        Dependencies d = Dependencies::testing();
        d.set(keychain);
        d.set(account);
        d.set(devices);
        d.set(client);
        d.set(clock.clock());
        SharedWebCredentialClient web;
        web.update = [](const QString&, const QString&) {};
        d.set(web);
        F::State s;
        s.authSession = AuthSession::shared();
        // Set by hand: the pane counts as unlocked from the start, so the test needs no
        // device-owner check.
        s.isPresentingSignInSecurity = true;
        return std::make_unique<Store<F>>(std::move(s), d);
    }
    // Runs the event loop until `done` holds; the stand-in answers in its own time, and the
    // client's retry waits pass on virtual time.
    bool waitUntil(const std::function<bool()>& done)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            // Real time bounds the loop at 20 seconds. Virtual time moves with each pass whether
            // or not an answer comes, so it could not tell a slow answer from a missing one.
            if (waited.elapsed() > 20'000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // Each pass is worth 100 ms of virtual time, so a retry wait of one second is over
            // after ten passes.
            clock.advance(std::chrono::milliseconds(100));
        }
        return true;
    }
};

} // namespace

TEST_F(SettingsServiceTest, RenameRemoveAndAKeyChangeWhoseConfirmAnswerIsLost)
{
    signInDemo();
    auto store = makeStore();
    const auto& s = store->state();
    // The wait that follows relies on this send having raised isLoadingDevices before it returns;
    // otherwise the condition would hold at the first look, with the list still empty.
    store->send(F::SignInSecurityAppeared{});
    ASSERT_TRUE(waitUntil([&] { return !s.isLoadingDevices; }));
    ASSERT_EQ(s.devices.size(), 3u);
    EXPECT_TRUE(s.devices.front().isCurrent);
    EXPECT_EQ(s.deviceLimit, 5);

    const auto phone = std::find_if(s.devices.begin(), s.devices.end(), [](const Device& d) { return d.id == u"dev_demo_phone"; });
    ASSERT_NE(phone, s.devices.end());
    store->send(F::DeviceTapped{*phone});
    store->send(F::RenameTextChanged{QString(65, u'x')});
    store->send(F::RenameConfirmed{});
    ASSERT_TRUE(waitUntil([&] { return s.devicesError.has_value(); }));
    EXPECT_EQ(*s.devicesError, qtTrId("settings.devices.rename_rejected"));
    store->send(F::DeviceTapped{*phone});
    store->send(F::RenameTextChanged{QStringLiteral("Old phone")});
    store->send(F::RenameConfirmed{});
    ASSERT_TRUE(waitUntil([&] {
        return !s.isLoadingDevices
            && std::any_of(s.devices.begin(), s.devices.end(), [](const Device& d) { return d.label == u"Old phone"; });
    }));

    // Looked up afresh, because the list may have been replaced by the reload after the rename.
    const auto laptop = std::find_if(s.devices.begin(), s.devices.end(),
                                     [](const Device& d) { return d.id == u"dev_demo_laptop"; });
    ASSERT_NE(laptop, s.devices.end());
    store->send(F::RemoveDeviceTapped{*laptop});
    store->send(F::RemoveDeviceConfirmed{});
    ASSERT_TRUE(waitUntil([&] { return !s.terminatingDeviceId && !s.isLoadingDevices && s.devices.size() == 2; }));

    const QString oldKey = service().demoKey();
    store->send(F::ChangeKeyConfirmed{});
    // Either outcome ends the wait, so a failed change shows up at once in the next assertion
    // instead of after the full 20 seconds.
    ASSERT_TRUE(waitUntil([&] { return s.rotatedKey.has_value() || s.keyRotationFailure.has_value(); }));
    ASSERT_TRUE(s.rotatedKey);
    const QString newKey = *s.rotatedKey;
    // The new key is already stored as pending before the confirm goes out, so it is not lost if
    // the answer is.
    EXPECT_EQ(keychain.getPendingActivationKey(), newKey);
    service().dropAfterActing("POST", QStringLiteral("/api/v1/accounts/me/rotate-key/confirm"));
    store->send(F::RotatedKeySaved{});
    ASSERT_TRUE(waitUntil([&] { return !s.keyRotation && !s.rotatedKey; }));
    EXPECT_FALSE(s.keyRotationFailure);
    EXPECT_EQ(requestsTo(QStringLiteral("/api/v1/accounts/me/rotate-key/confirm")).size(), 2);
    EXPECT_EQ(keychain.getActivationKey(), newKey);
    EXPECT_NE(newKey, oldKey);
    EXPECT_EQ(keychain.getPendingActivationKey(), std::nullopt);
    EXPECT_FALSE(keychain.getPendingActivationKeyAcknowledged());
}
