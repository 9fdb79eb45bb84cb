#include "request_fixture.h"

#include "services/auth/key_change.h"

using namespace halvo;
using namespace halvo::test;

namespace {

const QString devicesPath = QStringLiteral("/api/v1/accounts/me/devices");
const QString mePath = QStringLiteral("/api/v1/accounts/me");

class AccountFlowTest : public RequestFixture {
protected:
    // A new launch on a new machine, against the stand-in returned to its first state.
    void relaunchElsewhere()
    {
        TearDown();
        backend = std::make_shared<InMemoryKeychainBackend>();
        keychain = KeychainClient::over([b = backend] { return b; }, QStringLiteral("app.halvo.shared"),
                                        QStringLiteral("TEAM.app.halvo.shared.shared"));
        SetUp();
    }
};

} // namespace

// The whole account flow of the demo against the stand-in's stateful routes.
TEST_F(AccountFlowTest, DemoAccountSignsInChangesItsKeyAndManagesDevices)
{
    signInDemo();
    const QString oldKey = service().demoKey();
    EXPECT_EQ(drive(account.me({})).accountId, service().demoAccountId());

    DevicesListResponse list = drive(devices.fetch({}));
    ASSERT_EQ(list.devices.size(), 3);
    EXPECT_EQ(list.deviceLimit, 5);
    const auto own = std::find_if(list.devices.cbegin(), list.devices.cend(), [](const Device& d) { return d.isCurrent; });
    ASSERT_NE(own, list.devices.cend());
    EXPECT_EQ(own->id, AuthSession::current().deviceId);

    drive(devices.rename(QStringLiteral("dev_demo_phone"), QStringLiteral("Old phone"), {}));
    EXPECT_EQ(settle(devices.rename(QStringLiteral("dev_demo_phone"), QString(65, u'x'), {})), "DevicesError.labelRejected");
    EXPECT_EQ(settle(devices.rename(QStringLiteral("dev_demo_phone"), QString(), {})), "DevicesError.labelRejected");
    list = drive(devices.fetch({}));
    EXPECT_TRUE(std::any_of(list.devices.cbegin(), list.devices.cend(), [](const Device& d) { return d.label == u"Old phone"; }));

    EXPECT_EQ(settle(account.prepareKeyChange(QStringLiteral("WRONG-KEY"), {})), "ReauthenticationError.keyRefused");
    const KeyChangePreparation preparation = drive(account.prepareKeyChange(oldKey, {}));
    keychain.setPendingActivationKey(preparation.activationKey);
    EXPECT_EQ(settle(account.confirmKeyChange(oldKey, {})), "ReauthenticationError.keyRefused");
    EXPECT_EQ(drive(account.confirmKeyChange(preparation.activationKey, {})).sessionsTerminated, 0);
    drive(KeyChange::adoptPendingKey(preparation.activationKey, keychain, QStringLiteral("change key")));
    EXPECT_EQ(keychain.getActivationKey(), preparation.activationKey);
    EXPECT_EQ(keychain.getPendingActivationKey(), std::nullopt);
    EXPECT_EQ(settle(account.prepareKeyChange(preparation.activationKey, {})), "KeyRotationError.changedTooRecently");

    // The old key no longer signs in; an expired token renews silently with the new one.
    EXPECT_EQ(outcome(client.login(oldKey, {}, {})), "invalidKey");
    const QString before = *AuthSession::current().accessToken;
    service().expireTokens();
    EXPECT_EQ(drive(account.me({})).accountId, service().demoAccountId());
    EXPECT_NE(*AuthSession::current().accessToken, before);

    drive(devices.terminate(QStringLiteral("dev_demo_laptop"), {}));
    EXPECT_EQ(settle(devices.terminate(QStringLiteral("dev_demo_laptop"), {})), "DevicesError.transport"); // 404
    drive(account.delete_({}));
    EXPECT_EQ(settle(account.me({})), "AuthError.sessionExpired");
    EXPECT_EQ(AuthSession::current().endReason, SessionEndReason::accountDeleted);
}

// A confirm whose answer is lost is resent by the pipeline and still counts as committed; the other
// sessions end.
TEST_F(AccountFlowTest, ARepeatedConfirmAfterALostAnswerIsCommitted)
{
    keychain.setActivationKey(service().demoKey());
    const LoginResult other = drive(client.login(service().demoKey(), {}, {}));
    signInDemo();
    const KeyChangePreparation preparation = drive(account.prepareKeyChange(service().demoKey(), {}));
    service().dropAfterActing("POST", QStringLiteral("/api/v1/accounts/me/rotate-key/confirm"));
    EXPECT_EQ(drive(account.confirmKeyChange(preparation.activationKey, {})).sessionsTerminated, 0);
    EXPECT_EQ(requestsTo(QStringLiteral("/api/v1/accounts/me/rotate-key/confirm")).size(), 2);

    // The other session was ended by the change.
    AuthSession::set(other.accessToken, other.accountId, other.deviceId, other.deviceStatus);
    keychain.deleteActivationKey();
    EXPECT_EQ(settle(account.me({})), "AuthError.sessionExpired");
    EXPECT_EQ(AuthSession::current().endReason, SessionEndReason::keyRotated);
}

// The stand-in commits a prepared change by itself (a confirm whose answer never came back): the old
// key is refused, the new one signs in, and the session that prepared it has ended.
TEST_F(AccountFlowTest, AChangeCommittedAtTheServiceAlone)
{
    signInDemo();
    EXPECT_FALSE(service().commitKeyChange()) << "nothing prepared";
    const KeyChangePreparation preparation = drive(account.prepareKeyChange(service().demoKey(), {}));
    EXPECT_TRUE(service().commitKeyChange());
    EXPECT_FALSE(service().commitKeyChange()) << "committed once";
    EXPECT_EQ(outcome(client.login(service().demoKey(), {}, {})), "invalidKey");
    keychain.deleteActivationKey();
    EXPECT_EQ(settle(account.me({})), "AuthError.sessionExpired");
    EXPECT_EQ(AuthSession::current().endReason, SessionEndReason::keyRotated);
    EXPECT_FALSE(drive(client.login(preparation.activationKey, {}, {})).accessToken.isEmpty());
}

TEST_F(AccountFlowTest, RemovingTheOwnDeviceCountsAsDone)
{
    signInDemo();
    drive(devices.terminate(*AuthSession::current().deviceId, {}));
    EXPECT_TRUE(logs.contains(
        QStringLiteral("devices: terminate — 401 session_terminated on the own session, counted as terminated (T-SET-34)")));
    EXPECT_EQ(requestsTo(QStringLiteral("/api/v1/auth/login")).size(), 1); // no renewal
}

TEST_F(AccountFlowTest, DeviceIdsAreOnePathSegment)
{
    signInDemo();
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("dev_1-x.y~z"), QStringLiteral("dev_1-x.y~z")},
        {QStringLiteral("a/b"), QStringLiteral("a%2Fb")},
        {QStringLiteral("../me"), QStringLiteral("..%2Fme")},
        {QStringLiteral("a?b=1"), QStringLiteral("a%3Fb%3D1")},
        {QStringLiteral("a#b"), QStringLiteral("a%23b")},
        {QStringLiteral("a b"), QStringLiteral("a%20b")},
        {QStringLiteral("a%2Fb"), QStringLiteral("a%252Fb")},
        {QStringLiteral("ü"), QStringLiteral("%C3%BC")},
    };
    for (const auto& [id, segment] : cases) {
        SCOPED_TRACE(id.toStdString());
        const int before = int(service().requests().size());
        EXPECT_EQ(settle(devices.rename(id, QStringLiteral("x"), {})), "DevicesError.transport"); // 404: unknown
        const QJsonArray all = service().requests();
        ASSERT_EQ(all.size(), before + 1);
        EXPECT_EQ(all.last()[QStringLiteral("target")].toString(), devicesPath + u'/' + segment);
    }
}

// Once the service refused the stored key to a renewal (the key changed or the account deleted on
// another device, or an expired token and a key it no longer knows), the key is not sent again in
// this launch: an anonymous request's 401 ends nothing and is told as an expired session.
TEST_F(AccountFlowTest, AKeyTheServiceRefusedIsNotSentAgainUntilTheNextSignIn)
{
    const QString nodesPath = QStringLiteral("/api/v1/nodes");
    const QString loginPath = QStringLiteral("/api/v1/auth/login");
    const QString anonymousLine = QStringLiteral("auth: 401 on an anonymous request with the stored key refused in this launch "
                                                 "— no session to end, AuthSession untouched");
    const struct {
        const char* name;
        std::function<void()> elsewhere;
        std::optional<SessionEndReason> reason;
    } cases[] = {
        {"key changed elsewhere", [] { EXPECT_FALSE(service().changeKeyElsewhere().isEmpty()); }, SessionEndReason::keyRotated},
        {"account deleted elsewhere", [] { EXPECT_TRUE(service().deleteAccountElsewhere()); }, SessionEndReason::accountDeleted},
        {"token expired, stored key unknown",
         [this] {
             keychain.setActivationKey(QStringLiteral("ZZZZ-ZZZZ-ZZZZ-ZZZZ"));
             service().expireTokens();
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relaunchElsewhere();
        service().requireSessions();
        signInDemo();
        c.elsewhere();
        const URLRequest nodes = URLRequest::api(service().url(nodesPath), "GET");
        EXPECT_EQ(settle(http.request(nodes, {}, {})), "AuthError.sessionExpired");
        EXPECT_EQ(AuthSession::current().endReason, c.reason);
        EXPECT_EQ(requestsTo(loginPath).size(), 2); // the demo sign-in, then the renewal

        // Skip: Home's anonymous requests.
        const quint64 ends = AuthSession::endCount();
        logs.clear();
        EXPECT_EQ(settle(http.request(nodes, {}, {})), "AuthError.sessionExpired");
        EXPECT_EQ(requestsTo(loginPath).size(), 2);
        EXPECT_EQ(AuthSession::endCount(), ends);
        EXPECT_TRUE(logs.contains(anonymousLine));
        EXPECT_TRUE(keychain.getActivationKey().has_value()) << "the key stays stored";
    }

    // Signing in again (here with the new key) lets renewals use the stored key again.
    relaunchElsewhere();
    service().requireSessions();
    signInDemo();
    const QString fresh = service().changeKeyElsewhere();
    const URLRequest nodes = URLRequest::api(service().url(nodesPath), "GET");
    EXPECT_EQ(settle(http.request(nodes, {}, {})), "AuthError.sessionExpired");
    keychain.setActivationKey(fresh);
    const LoginResult r = drive(client.login(fresh, {}, {}));
    AuthSession::set(r.accessToken, r.accountId, r.deviceId, r.deviceStatus);
    service().expireTokens();
    EXPECT_EQ(settle(http.request(nodes, {}, {})), "ok:200");
    EXPECT_EQ(requestsTo(loginPath).size(), 4); // demo, refused renewal, new key, renewal
}

// No key or token reaches a log line, even around a key change and a deletion.
TEST_F(AccountFlowTest, SecretsNeverReachTheLog)
{
    signInDemo();
    const QString token = *AuthSession::current().accessToken;
    const KeyChangePreparation preparation = drive(account.prepareKeyChange(service().demoKey(), {}));
    drive(account.confirmKeyChange(preparation.activationKey, {}));
    drive(KeyChange::adoptPendingKey(preparation.activationKey, keychain, QStringLiteral("change key")));
    drive(account.delete_({}));
    const QString all = logs.messages().join(u'\n');
    ASSERT_FALSE(all.isEmpty());
    for (const QString& secret : {service().demoKey(), preparation.activationKey, token})
        EXPECT_FALSE(all.contains(secret)) << secret.toStdString();
}
