// The welcome feature under the test store: sign-in, account creation, the cooldown, the
// save-key screen and the intro, with the services as doubles on virtual time.
#include "features/welcome/key_row.h"
#include "features/welcome/login_view_model.h"
#include "features/welcome/welcome_feature.h"

#include "models/auth_models.h"
#include "platform/open_url_client.h"
#include "services/auth/account_client.h"
#include "services/auth/auth_client.h"
#include "services/auth/auth_session.h"
#include "services/auth/keychain_client.h"
#include "services/networking/app_config.h"
#include "shared/halvo_log.h"
#include "shared/in_memory_keychain_backend.h"
#include "shared/keychain_error.h"
#include "services/vpn/tunnel_config_client.h"
#include "services/vpn/vpn_manager_client.h"
#include "store/clock.h"
#include "support/test_store.h"

#include <QThreadPool>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;
using F = WelcomeFeature;

namespace {

// The 16 characters without dashes, which is the form that is stored and sent. The field shows the
// same key as ABCD-2345-EFGH-6789.
const QString demoKey = QStringLiteral("ABCD2345EFGH6789");

// The services a welcome store talks to, scripted by each test.
struct Script {
    // Virtual time: a sleep on this clock ends when a test advances it, never by waiting.
    TestClock clock;
    // Shared, so that the Date dependency reads the value a test has moved. It is separate from
    // the clock above: a test that lets a cooldown pass has to move both.
    std::shared_ptr<QDateTime> now = std::make_shared<QDateTime>(QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));
    // Tests keep hold of the backend beneath the keychain client to make single operations fail
    // for single accounts.
    std::shared_ptr<InMemoryKeychainBackend> backend = std::make_shared<InMemoryKeychainBackend>();
    KeychainClient keychain = KeychainClient::over([b = backend] { return b; }, QStringLiteral("app.halvo.shared"),
                                                   QStringLiteral("TEAM.app.halvo.shared"));

    // Sign-in: each call answers after `loginDelay` with the next scripted outcome.
    std::vector<QString> loginKeys;
    std::function<LoginResult(const QString&)> login = [](const QString&) {
        return LoginResult{QStringLiteral("token"), QStringLiteral("acct-1"), QStringLiteral("dev-1"), QStringLiteral("active")};
    };
    // Even a delay of zero goes through the clock, so a test has to call advance(0ms) before the
    // sign-in can answer.
    Clock::Duration loginDelay = 0ms;
    std::vector<QString> signupKeys;
    std::function<SignupResult()> signup = [] { return SignupResult{QStringLiteral("acct-new"), demoKey}; };
    std::function<void()> duringSignup; // runs while the request is out (a new credential enrolled)

    std::vector<QString> calls; // account, configuration cache, VPN profile and password store, in order
    std::vector<QUrl> opened;
    bool meFails = false;
    bool disarmFails = false;
    std::exception_ptr confirmFailure; // the key-change confirm's answer: none is a confirmed change

    // The session is static and outlives a test. Ending it both before and after keeps one test's
    // account from showing in the next.
    Script() { AuthSession::end(std::nullopt); }
    ~Script() { AuthSession::end(std::nullopt); }

    // A static coroutine takes the script and key as parameters, which are kept in its frame, so
    // it does not depend on the lambda that started it. The key is recorded before the sleep: a
    // sign-in cancelled while waiting still counts in loginKeys.
    static QCoro::Task<LoginResult> runLogin(Script* s, QString key, std::stop_token token)
    {
        s->loginKeys.push_back(key);
        co_await s->clock.clock().sleep(s->loginDelay, token);
        // The scripted function may throw, and the awaiting feature then sees that exception as
        // the answer.
        co_return s->login(key);
    }
    static QCoro::Task<SignupResult> runSignup(Script* s, QString key)
    {
        // The order matters: the key is recorded, then duringSignup changes the keychain as if the
        // service had enrolled a credential, and only then does the answer come.
        s->signupKeys.push_back(key);
        if (s->duringSignup)
            s->duringSignup();
        co_return s->signup();
    }
    // The name is recorded before the throw, so a failing call still appears in calls at its place
    // in the order.
    static QCoro::Task<void> step(Script* s, QString name, bool fails)
    {
        s->calls.push_back(name);
        if (fails)
            throw std::runtime_error("offline");
        co_return;
    }
    static QCoro::Task<Account> readAccount(Script* s)
    {
        co_await step(s, QStringLiteral("me"), s->meFails);
        co_return Account{};
    }
    // Records the call together with the key it would confirm, then either throws the scripted
    // failure or answers with a plain confirmation.
    static QCoro::Task<KeyChangeConfirmation> confirm(Script* s, QString key)
    {
        s->calls.push_back(QStringLiteral("confirm ") + key);
        if (s->confirmFailure)
            std::rethrow_exception(s->confirmFailure);
        co_return KeyChangeConfirmation{0};
    }

    // The handlers capture this, so the script must outlive the store: tests declare it first.
    // Login, signup and the failure flags are read when a call is made and can be changed later,
    // while replaced keychain functions are set before deps() is called.
    Dependencies deps()
    {
        Dependencies d = Dependencies::testing();
        d.set(clock.clock());
        d.set(Date{[n = now] { return *n; }});
        d.set(keychain);
        // Identifiers count up from 1, which lets tests name the first idempotency key as
        // 00000000-0000-0000-0000-000000000001.
        d.set(UuidGenerator::incrementing());
        AuthClient auth;
        auth.login = [this](QString key, AuthOptions, std::stop_token token) { return runLogin(this, key, token); };
        auth.signup = [this](QString key, AuthOptions, std::stop_token) { return runSignup(this, key); };
        d.set(auth);
        auto account = AccountClient::placeholder();
        account.me = [this](std::stop_token) { return readAccount(this); };
        account.confirmKeyChange = [this](QString key, std::stop_token) { return confirm(this, key); };
        d.set(account);
        auto tunnelConfig = TunnelConfigClient::placeholder();
        tunnelConfig.clearCache = [this]() -> QCoro::Task<void> {
            calls.push_back(QStringLiteral("clearCache"));
            co_return;
        };
        d.set(tunnelConfig);
        auto vpn = VPNManagerClient::placeholder();
        vpn.disarmOnDemand = [this] { return step(this, QStringLiteral("disarm"), disarmFails); };
        d.set(vpn);
        // Each method records its own name, because the tests distinguish a first offer, a
        // replacement after a key change and an update after a typed sign-in, even when the
        // account and key are alike.
        SharedWebCredentialClient web;
        web.offer = [this](const QString& a, const QString& k) { calls.push_back(QStringLiteral("offer %1 %2").arg(a, k)); };
        web.update = [this](const QString& a, const QString& k) { calls.push_back(QStringLiteral("update %1 %2").arg(a, k)); };
        web.updateAfterLogin = [this](const QString& a, const QString& k) {
            calls.push_back(QStringLiteral("updateAfterLogin %1 %2").arg(a, k));
        };
        web.remove = [this](const QString& a) { calls.push_back(QStringLiteral("remove %1").arg(a)); };
        d.set(web);
        d.set(OpenURLClient{[this](const QUrl& url) { opened.push_back(url); }});
        return d;
    }
    // The failure stays in force until a test sets the same operation and account to std::nullopt.
    void failKeychain(InMemoryKeychainBackend::Operation op, const char* account, qint32 status = -25308)
    {
        backend->setStatus(op, QString::fromUtf8(account), status);
    }
    // Gives a cooldown end in the form the state stores, seconds since the epoch, counted from the
    // script's present time. A negative offset gives an end in the past.
    double seconds(qint64 offset) const { return double(now->toSecsSinceEpoch() + offset); }
};

// Wraps the error in an exception_ptr with its concrete type intact, so WelcomeFailure::of
// classifies it as it would a caught exception.
WelcomeFailure failure(auto error)
{
    return WelcomeFailure::of(std::make_exception_ptr(error));
}

// Holds the same four values as the script's default login answer, so an expected response can be
// compared with the received one.
const WelcomeLoginSuccess okLogin{QStringLiteral("token"), QStringLiteral("acct-1"), QStringLiteral("dev-1"),
                                  QStringLiteral("active")};

QString tr(const char* id)
{
    return qtTrId(id);
}

// The cooldown's end is a shared handle, seen alike by the expected and the actual state: its
// reset is checked on the value itself.
void receiveExpiry(TestStore<F>& store, std::source_location where = std::source_location::current())
{
    // The default argument is evaluated at the call, so passing it on reports a failure at the
    // calling test's line, not here.
    store.receive(
        F::CooldownExpired{}, [](auto& s) { s.message.reset(); }, where);
    EXPECT_EQ(store.state().cooldownEnd.get(), -1.0) << "from line " << where.line();
}

} // namespace

TEST(WelcomeState, CooldownAndIntroStepAreDerived)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // -1 stands for no cooldown. Infinity is the telling row: it is later than now, so a plain
    // comparison would lock the user out for ever, yet it must count as not cooling. NaN must not
    // cool either.
    const struct {
        double end;
        bool cooling;
    } cases[] = {{-1.0, false},
                 {0.0, false},
                 {1'799'999'999.0, false},
                 {1'800'000'001.0, true},
                 {std::numeric_limits<double>::quiet_NaN(), false},
                 {std::numeric_limits<double>::infinity(), false}};
    for (const auto& c : cases) {
        F::State s;
        s.cooldownEnd.set(c.end);
        EXPECT_EQ(s.isCoolingDown(now), c.cooling) << c.end;
    }
    F::State s;
    // A fresh state starts at the analytics step. The login gate has no intro, so the same
    // unfinished intro then yields no step at all.
    EXPECT_EQ(s.activeIntroStep(), WelcomeIntroStep::analytics);
    s.mode = WelcomeMode::loginGate;
    EXPECT_EQ(s.activeIntroStep(), std::nullopt);
    F::State other = s;
    // The idempotency key takes part in equality; otherwise the test store could not notice a
    // reducer that changed or lost it.
    other.signupIdempotencyKey = QStringLiteral("K");
    EXPECT_FALSE(other == s);
}

TEST(WelcomeFeature, ATypedSignInStoresTheKeySetsTheSessionAndSavesThePasswordASecondLater)
{
    Script script;
    TestStore<F> store({}, script.deps());
    // Spaces are dropped, letters are raised and the rest is grouped by four: ten characters
    // become 4, 4 and 2.
    store.send(F::KeyInputChanged{QStringLiteral("abcd 2345 ef")}, [](auto& s) { s.keyInput = QStringLiteral("ABCD-2345-EF"); });
    // Ten characters are not a whole key, so the tap gives a message at once and inFlight stays
    // none.
    store.send(F::LoginTapped{}, [](auto& s) { s.message = tr("welcome.message.invalid_key"); });
    // The 19 typed characters are cut to 16. The edit also clears the message, since no cooldown
    // is running.
    store.send(F::KeyInputChanged{QStringLiteral("abcd2345efgh6789xyz")}, [](auto& s) {
        s.keyInput = QStringLiteral("ABCD-2345-EFGH-6789");
        s.message.reset();
    });
    store.send(F::LoginTapped{}, [](auto& s) { s.inFlight = WelcomeInFlight::login; });
    // Releases the zero-length sleep in runLogin, without which no response would arrive.
    script.clock.advance(0ms);
    store.receive(F::LoginResponse{okLogin, demoKey}, [](auto& s) { s.inFlight = WelcomeInFlight::none; });
    EXPECT_EQ(script.loginKeys, std::vector<QString>{demoKey}) << "the key is sent without dashes";
    // The key is already stored, acknowledged and tied to the session when the response is
    // handled, before LoginSucceeded is received.
    EXPECT_EQ(script.keychain.getActivationKey(), demoKey);
    EXPECT_TRUE(script.keychain.getActivationKeyAcknowledged());
    EXPECT_EQ(AuthSession::current().accountId, QStringLiteral("acct-1"));
    store.receive(F::LoginSucceeded{});
    // These two advances pin the delay to exactly one second: at 999 ms the three follow-up calls
    // have been made but the password is not yet saved, and one more millisecond saves it.
    script.clock.advance(999ms);
    EXPECT_EQ(script.calls, (std::vector<QString>{QStringLiteral("me"), QStringLiteral("clearCache"), QStringLiteral("disarm")}));
    script.clock.advance(1ms);
    // The password store gets the key with dashes, although the sign-in request was sent without
    // them.
    EXPECT_EQ(script.calls.back(), QStringLiteral("updateAfterLogin acct-1 ABCD-2345-EFGH-6789"));
}

TEST(WelcomeFeature, AFailingAccountReadOrDisarmNeverHoldsBackTheSignIn)
{
    Script script;
    // Both follow-up calls throw, yet the sign-in below must still reach LoginSucceeded and close
    // the save-key screen.
    script.meFails = script.disarmFails = true;
    LogCapture logs;
    F::State initial;
    initial.pendingKey = demoKey;
    initial.isPresentingSaveKeyModal = true;
    TestStore<F> store(initial, script.deps());
    store.send(F::SaveKeyConfirmed{}, [](auto& s) { s.inFlight = WelcomeInFlight::createAccount; });
    script.clock.advance(0ms);
    store.receive(F::LoginResponse{okLogin, demoKey}, [](auto& s) { s.inFlight = WelcomeInFlight::none; });
    store.receive(F::LoginSucceeded{}, [](auto& s) {
        s.isPresentingSaveKeyModal = false;
        s.pendingKey.clear();
    });
    // Goes well past the one-second mark at which a typed sign-in would update the saved password,
    // so a late update would be caught.
    script.clock.advance(5s);
    EXPECT_TRUE(std::none_of(script.calls.begin(), script.calls.end(), [](const QString& c) {
        return c.startsWith("updateAfterLogin");
    })) << "a sign-in with the new key never updates the saved password";
    // The test put no activation key in the keychain, so an empty read shows that this path stored
    // none, though it did set the acknowledged mark.
    EXPECT_EQ(script.keychain.getActivationKey(), std::nullopt) << "the new-key sign-in writes no key";
    EXPECT_TRUE(script.keychain.getActivationKeyAcknowledged());
    // Two lines match the two failures scripted above, and neither the key nor the token may
    // appear in the log.
    EXPECT_EQ(logs.messages(QStringLiteral("welcome")).size(), 2);
    for (const auto& line : logs.messages())
        EXPECT_FALSE(line.contains(demoKey) || line.contains(QStringLiteral("token")));
}

TEST(WelcomeFeature, FailuresBecomeOneMessage)
{
    // The message depends on the request as well as on the error. A refused key reads as invalid
    // after typing, as a failed sign-in after a new key, and as invalid again during a key change,
    // while a suspended account reads the same everywhere.
    const struct {
        const char* name;
        WelcomeFailure error;
        WelcomeInFlight prior;
        bool confirmsKeyChange;
        const char* message;
    } cases[] = {
        {"suspended after typing", failure(AuthError::accountSuspended()), WelcomeInFlight::login, false,
         "welcome.message.account_suspended"},
        {"suspended after new key", failure(AuthError::accountSuspended()), WelcomeInFlight::createAccount, true,
         "welcome.message.account_suspended"},
        {"refused typed key", failure(AuthError::invalidKey()), WelcomeInFlight::login, false, "welcome.message.invalid_key"},
        {"refused new key", failure(AuthError::invalidKey()), WelcomeInFlight::createAccount, false,
         "welcome.message.sign_in_failed"},
        {"refused during key change", failure(AuthError::invalidKey()), WelcomeInFlight::createAccount, true,
         "welcome.message.invalid_key"},
        {"transport after new key", failure(AuthError::transport({})), WelcomeInFlight::createAccount, false,
         "welcome.message.sign_in_failed"},
        {"perimeter", failure(AuthError::perimeterDenied()), WelcomeInFlight::login, false, "welcome.message.login_failed"},
        {"other type", failure(std::runtime_error("x")), WelcomeInFlight::login, false, "welcome.message.login_failed"},
        {"keychain read on slide", failure(KeychainError::unexpectedStatus(-1)), WelcomeInFlight::createAccount, false,
         "welcome.message.sign_in_failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        F::State initial;
        initial.inFlight = c.prior;
        initial.confirmsKeyChange = c.confirmsKeyChange;
        initial.pendingKey = QStringLiteral("K");
        initial.isPresentingSaveKeyModal = true;
        TestStore<F> store(initial, script.deps());
        // Only a refusal during a key change closes the screen and drops the pending key. In the
        // other rows the screen stays open and "K" is kept, so the user can try again.
        const bool closes = c.confirmsKeyChange && std::string(c.message) == "welcome.message.invalid_key";
        // The response is sent by hand, so no request runs and each row tests the reducer's
        // handling alone.
        store.send(F::LoginResponse{c.error, QString()}, [&](auto& s) {
            s.inFlight = WelcomeInFlight::none;
            s.message = tr(c.message);
            if (closes) {
                s.isPresentingSaveKeyModal = false;
                s.pendingKey.clear();
                s.confirmsKeyChange = false;
            }
        });
    }
}

TEST(WelcomeFeature, AThrottledAnswerShowsTheCooldownAndClearsItWhenItEnds)
{
    // The offset -1 needs care: together with an empty firesAfter it means that no end is stored,
    // whereas -5 means an end five seconds ago, whose timer fires without delay.
    const struct {
        const char* name;
        double end; // seconds from now; -1 absolute for none
        std::optional<Clock::Duration> firesAfter;
    } cases[] = {{"no end stored", -1, std::nullopt}, {"end already past", -5, 0ms}, {"end ahead", 30, 30s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        F::State initial;
        initial.inFlight = WelcomeInFlight::login;
        // The first row keeps the literal -1.0. The others become absolute times, for example now
        // + 30 for the last row.
        const double end = c.end < 0 && !c.firesAfter ? -1.0 : script.seconds(qint64(c.end));
        initial.cooldownEnd.set(end);
        TestStore<F> store(initial, script.deps());
        store.send(F::LoginResponse{failure(AuthError::rateLimited()), demoKey}, [](auto& s) {
            s.inFlight = WelcomeInFlight::none;
            s.message = tr("welcome.message.too_many_attempts");
        });
        if (!c.firesAfter)
            continue;
        if (*c.firesAfter > 0ms) {
            // While the cooldown runs, taps are refused and editing keeps the message.
            store.send(F::KeyInputChanged{QStringLiteral("ab")}, [](auto& s) { s.keyInput = QStringLiteral("AB"); });
            // No change is expected: the tap must not start a creation while the cooldown runs.
            store.send(F::CreateAccountTapped{});
            // The timer is brought to one millisecond before its end, 29,999 ms for the 30 s row.
            // The wall clock is then moved the full 30 s, so when the last millisecond fires the
            // timer, the end has been reached by both clocks.
            script.clock.advance(*c.firesAfter - 1ms);
            *script.now = script.now->addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(*c.firesAfter).count());
        }
        script.clock.advance(1ms);
        receiveExpiry(store);
    }
}

TEST(WelcomeFeature, OnAppearChecksTheCooldown)
{
    Script script;
    F::State initial;
    initial.message = QStringLiteral("banner");
    // An end ten seconds past has no timer left to clear it, so the appearance itself has to reset
    // it.
    initial.cooldownEnd.set(script.seconds(-10));
    TestStore<F> store(initial, script.deps());
    store.send(F::OnAppear{});
    EXPECT_EQ(store.state().cooldownEnd.get(), -1.0) << "a past end is reset; the message stays";

    // Written straight through the shared handle, not by an action, as if the cooldown had been
    // stored while the screen was away.
    store.state().cooldownEnd.set(script.seconds(10));
    store.send(F::OnAppear{}, [](auto& s) { s.message = tr("welcome.message.too_many_attempts"); });
    store.send(F::OnAppear{}); // the newer timer replaces the older one
    *script.now = script.now->addSecs(10);
    script.clock.advance(10s);
    // Two appearances started timers for the same end, and a single expiry is received.
    receiveExpiry(store);
}

TEST(WelcomeFeature, NothingStartsWhileARequestRuns)
{
    Script script;
    F::State initial;
    // With a sign-in out, the edit and the taps below expect no state change. The overwrite
    // confirmation is the exception: it closes its dialog, but inFlight stays login and no
    // creation starts.
    initial.inFlight = WelcomeInFlight::login;
    initial.keyInput = QStringLiteral("ABCD-2345-EFGH-6789");
    initial.isPresentingOverwriteKeyConfirm = true;
    TestStore<F> store(initial, script.deps());
    store.send(F::KeyInputChanged{QStringLiteral("X")});
    store.send(F::LoginTapped{});
    store.send(F::CreateAccountTapped{});
    store.send(F::SaveKeyConfirmed{});
    store.send(F::OverwriteKeyConfirmed{}, [](auto& s) { s.isPresentingOverwriteKeyConfirm = false; });
}

TEST(WelcomeFeature, OfTwoSignInsOnlyTheSecondAnswers)
{
    Script script;
    // With a delay of one second, both sign-ins would still be waiting on the clock when it is
    // advanced.
    script.loginDelay = 1s;
    F::State initial;
    initial.keyInput = QStringLiteral("ABCD-2345-EFGH-6789");
    TestStore<F> store(initial, script.deps());
    store.send(F::LoginTapped{}, [](auto& s) { s.inFlight = WelcomeInFlight::login; });
    // The first answer never arrives; a second sign-in (the new-key one) replaces it.
    store.send(F::LoginResponse{failure(AuthError::transport({})), demoKey}, [](auto& s) {
        s.inFlight = WelcomeInFlight::none;
        s.message = tr("welcome.message.login_failed");
    });
    store.send(F::MessageDismissed{}, [](auto& s) { s.message.reset(); });
    store.send(F::LoginTapped{}, [](auto& s) { s.inFlight = WelcomeInFlight::login; });
    // Both sleeps began at the same virtual time, so an uncancelled first sign-in would come due
    // here too. One response is received, which shows that the second replaced it.
    script.clock.advance(1s);
    store.receive(F::LoginResponse{okLogin, demoKey}, [](auto& s) { s.inFlight = WelcomeInFlight::none; });
    store.receive(F::LoginSucceeded{});
    // Both requests went out, because a key is recorded before its sleep. The answer of the first
    // is what was dropped.
    EXPECT_EQ(script.loginKeys.size(), 2u);
    // The work that follows a sign-in, such as the password update a second later, is still
    // pending and not the subject here.
    store.skipInFlightEffects();
}

TEST(WelcomeFeature, ACreationWhoseKeyCannotBeStoredKeepsItsIdempotencyKey)
{
    Script script;
    TestStore<F> store({}, script.deps());
    const QString idem = QStringLiteral("00000000-0000-0000-0000-000000000001");
    // The creation itself succeeds, but writing the new key to the keychain fails.
    script.failKeychain(InMemoryKeychainBackend::Operation::add, "activation_key");
    store.send(F::CreateAccountTapped{}, [&](auto& s) {
        s.inFlight = WelcomeInFlight::createAccount;
        s.signupIdempotencyKey = idem;
    });
    // The expected change leaves signupIdempotencyKey set, although the service answered with
    // success. The key exists nowhere on the device yet, so a retry has to ask for the same
    // creation again.
    store.receive(F::SignupResponse{WelcomeSignupSuccess{QStringLiteral("acct-new"), demoKey}, false}, [](auto& s) {
        s.inFlight = WelcomeInFlight::none;
        s.message = tr("welcome.message.keychain_write_failed");
    });
    // An empty status lifts the failure, so the second attempt can store the key.
    script.backend->setStatus(InMemoryKeychainBackend::Operation::add, QStringLiteral("activation_key"), std::nullopt);
    store.send(F::CreateAccountTapped{}, [](auto& s) {
        s.inFlight = WelcomeInFlight::createAccount;
        s.message.reset();
    });
    // Once the key is stored, the idempotency key is dropped and the save-key screen opens with
    // the pending key and account.
    store.receive(F::SignupResponse{WelcomeSignupSuccess{QStringLiteral("acct-new"), demoKey}, false}, [](auto& s) {
        s.inFlight = WelcomeInFlight::none;
        s.signupIdempotencyKey.reset();
        s.pendingKey = demoKey;
        s.pendingAccountID = QStringLiteral("acct-new");
        s.isPresentingSaveKeyModal = true;
    });
    // Both requests carry the same identifier, so the service can tell a retry from a second
    // creation. A freshly drawn one would have ended in 2.
    EXPECT_EQ(script.signupKeys, (std::vector<QString>{idem, idem}));
    EXPECT_EQ(script.keychain.getActivationKey(), demoKey);

    // The screen appears twice: one offer, a second after the first appearance.
    store.send(F::SaveKeyScreenAppeared{}, [](auto& s) { s.pendingAccountID.reset(); });
    // The first appearance took pendingAccountID out of the state, so this one finds no account to
    // offer and changes nothing.
    store.send(F::SaveKeyScreenAppeared{});
    script.clock.advance(1s);
    EXPECT_EQ(script.calls, std::vector<QString>{QStringLiteral("offer acct-new ") + demoKey});
}

TEST(WelcomeFeature, AStoredKeyAsksBeforeCreating)
{
    Script script;
    script.keychain.setActivationKey(demoKey);
    TestStore<F> store({}, script.deps());
    store.send(F::CreateAccountTapped{}, [](auto& s) { s.isPresentingOverwriteKeyConfirm = true; });
    store.send(F::OverwriteKeyConfirmDismissed{}, [](auto& s) { s.isPresentingOverwriteKeyConfirm = false; });
    // A keychain that cannot be read might still hold a key, so the feature asks here as well
    // instead of risking an overwrite.
    script.failKeychain(InMemoryKeychainBackend::Operation::copyData, "activation_key");
    store.send(F::CreateAccountTapped{}, [](auto& s) { s.isPresentingOverwriteKeyConfirm = true; });
    script.backend->setStatus(InMemoryKeychainBackend::Operation::copyData, QStringLiteral("activation_key"), std::nullopt);
    // This can be replaced after deps() was called, because runSignup looks the function up when
    // the request is made.
    script.signup = []() -> SignupResult { throw AuthError::transport({}); };
    store.send(F::OverwriteKeyConfirmed{}, [](auto& s) {
        s.isPresentingOverwriteKeyConfirm = false;
        s.inFlight = WelcomeInFlight::createAccount;
        // The identifier still ends in 1: the two taps that merely opened the dialog drew none.
        s.signupIdempotencyKey = QStringLiteral("00000000-0000-0000-0000-000000000001");
    });
    // Received by type alone, since the response carries a failure. The idempotency key is not
    // reset, so it stays ready for a retry.
    store.receive<F::SignupResponse>([](auto& s) {
        s.inFlight = WelcomeInFlight::none;
        s.message = tr("welcome.message.creation_failed");
    });
}

TEST(WelcomeFeature, KeepsTheDeviceCredentialOnlyWhenItIsNewOrAnonymous)
{
    // A credential that is not anonymous may belong to an earlier login and is deleted before the
    // request. What is left after the request is kept when it is new or anonymous: "old" is
    // deleted and "new" enrolled gives keep, while "old" deleted with nothing enrolled does not.
    const struct {
        const char* name;
        std::optional<QString> before;
        bool anonymous;
        bool readFails;
        std::optional<QString> enrolledDuring;
        bool deleted; // before the request
        bool keep;
    } cases[] = {
        {"none before or after", std::nullopt, false, false, std::nullopt, false, false},
        {"enrolled during the request", std::nullopt, false, false, QStringLiteral("new"), false, true},
        {"an old one is deleted, a new one enrolled", QStringLiteral("old"), false, false, QStringLiteral("new"), true, true},
        {"an old one is deleted, none enrolled", QStringLiteral("old"), false, false, std::nullopt, true, false},
        {"anonymous stays", QStringLiteral("anon"), true, false, std::nullopt, false, true},
        {"reads fail: deleted, not kept", std::nullopt, false, true, std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        // One shared record stands behind the three replaced keychain functions, so a deletion
        // before the request and an enrolment during it are seen by later reads.
        struct Credential {
            std::optional<QString> value;
            bool anonymous = false;
            bool readFails = false;
        };
        auto cred = std::make_shared<Credential>(Credential{c.before, c.anonymous, c.readFails});
        // The read goes on failing after the deletion. The last row therefore shows both halves:
        // an unreadable credential is deleted to be sure, and what cannot be read afterwards is
        // not reported as kept.
        script.keychain.getDeviceCredential = [cred]() -> std::optional<QString> {
            if (cred->readFails)
                throw KeychainError::unexpectedStatus(-1);
            return cred->value;
        };
        script.keychain.isDeviceCredentialAnonymous = [cred] { return cred->anonymous && cred->value.has_value(); };
        script.keychain.deleteDeviceCredential = [cred] { cred->value.reset(); };
        // Called by runSignup, after the deletion that precedes the request and before its answer,
        // which is when a service would enrol a credential.
        script.duringSignup = [cred, &c] {
            if (c.enrolledDuring)
                cred->value = c.enrolledDuring;
        };
        LogCapture logs;
        TestStore<F> store({}, script.deps());
        store.send(F::CreateAccountTapped{}, [](auto& s) {
            s.inFlight = WelcomeInFlight::createAccount;
            s.signupIdempotencyKey = QStringLiteral("00000000-0000-0000-0000-000000000001");
        });
        store.receive(F::SignupResponse{WelcomeSignupSuccess{QStringLiteral("acct-new"), demoKey}, c.keep}, [&](auto& s) {
            s.inFlight = WelcomeInFlight::none;
            s.signupIdempotencyKey.reset();
            s.pendingKey = demoKey;
            s.pendingAccountID = QStringLiteral("acct-new");
            s.isPresentingSaveKeyModal = true;
        });
        // The log line is the sign that a deletion took place, and it must be absent in the rows
        // that delete nothing.
        EXPECT_EQ(logs.contains(
                      QStringLiteral("signup: deleted a device credential that may have ridden in a login, before the request")),
                  c.deleted);
    }
}

TEST(WelcomeFeature, ACredentialThatCannotBeDeletedSendsNoRequest)
{
    Script script;
    script.keychain.setDeviceCredential(QStringLiteral("old"));
    // Without the anonymous mark the stored credential counts as one from a login, so it has to be
    // deleted before a creation, and the next line makes that deletion fail.
    script.keychain.deleteDeviceCredentialAnonymous();
    script.keychain.deleteDeviceCredential = [] { throw KeychainError::unexpectedStatus(-25293); };
    LogCapture logs;
    TestStore<F> store({}, script.deps());
    store.send(F::CreateAccountTapped{}, [](auto& s) {
        s.inFlight = WelcomeInFlight::createAccount;
        s.signupIdempotencyKey = QStringLiteral("00000000-0000-0000-0000-000000000001");
    });
    // The request flag is cleared and a message shown. The idempotency key is left in the state,
    // since the creation was never sent.
    store.receive(F::SignupCredentialDeleteFailed{}, [](auto& s) {
        s.inFlight = WelcomeInFlight::none;
        s.message = tr("welcome.message.keychain_write_failed");
    });
    EXPECT_TRUE(script.signupKeys.empty());
    EXPECT_TRUE(logs.contains(QStringLiteral("signup: device credential delete failed, OSStatus=-25293 — not sending")));
}

// The slide past a pending key: the marker, a sign-in with the stored key, then the confirm; the
// new key reaches the password store a second later, only when the change took effect.
TEST(WelcomeFeature, TheKeyChangeSlide)
{
    {
        SCOPED_TRACE("no stored key");
        Script script;
        F::State initial;
        initial.confirmsKeyChange = true;
        initial.pendingKey = QStringLiteral("NEWKEY");
        initial.isPresentingSaveKeyModal = true;
        TestStore<F> store(initial, script.deps());
        store.send(F::SaveKeyConfirmed{}, [](auto& s) { s.inFlight = WelcomeInFlight::createAccount; });
        // The response arrives without advancing the clock: with no stored key there is nothing to
        // sign in with, so the feature answers invalidKey itself and runLogin never starts.
        store.receive(F::LoginResponse{failure(AuthError::invalidKey()), QString()}, [](auto& s) {
            s.inFlight = WelcomeInFlight::none;
            s.isPresentingSaveKeyModal = false;
            s.pendingKey.clear();
            s.confirmsKeyChange = false;
            s.message = tr("welcome.message.invalid_key");
        });
        EXPECT_TRUE(script.keychain.getPendingActivationKeyAcknowledged()) << "the slide is recorded first";
        EXPECT_TRUE(script.loginKeys.empty());
        EXPECT_TRUE(script.calls.empty()) << "no confirmation request";
    }
    // The new key becomes the current one in the confirmed row alone. When the service refuses the
    // change or gives no verdict, the old key has to stay usable.
    const struct {
        const char* name;
        std::exception_ptr confirmFailure;
        KeyChangeConfirmOutcome outcome;
        std::optional<QString> currentKey;
    } cases[] = {
        {"confirmed", nullptr, KeyChangeConfirmOutcome::confirmed, QStringLiteral("NEWKEY")},
        {"voided", std::make_exception_ptr(ReauthenticationError::keyRefused()), KeyChangeConfirmOutcome::voided, demoKey},
        {"no verdict", std::make_exception_ptr(std::runtime_error("offline")), KeyChangeConfirmOutcome::unconfirmed, demoKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        script.keychain.setActivationKey(demoKey);
        script.keychain.setPendingActivationKey(QStringLiteral("NEWKEY"));
        script.confirmFailure = c.confirmFailure;
        LogCapture logs;
        F::State initial;
        initial.confirmsKeyChange = true;
        // Starts as the opposite of the value expected afterwards, so each row fails if the
        // reducer forgets to write the flag.
        initial.didVoidKeyChange = c.outcome != KeyChangeConfirmOutcome::voided;
        TestStore<F> store(initial, script.deps());
        store.send(F::SaveKeyConfirmed{}, [](auto& s) { s.inFlight = WelcomeInFlight::createAccount; });
        // Lets the stored key's sign-in answer. The confirm that follows does not sleep on the
        // clock and needs no further advance.
        script.clock.advance(0ms);
        store.receive(F::KeyChangeSlideFinished{c.outcome}, [&](auto& s) {
            s.inFlight = WelcomeInFlight::none;
            s.didVoidKeyChange = c.outcome == KeyChangeConfirmOutcome::voided;
        });
        EXPECT_EQ(script.loginKeys, std::vector<QString>{demoKey}) << "signed in with the stored key";
        EXPECT_EQ(AuthSession::current().accountId, QStringLiteral("acct-1"));
        EXPECT_EQ(script.keychain.getActivationKey(), c.currentKey);
        store.receive(F::LoginSucceeded{}, [](auto& s) { s.confirmsKeyChange = false; });
        script.clock.advance(1s);
        // Compares two truth values: the new key is saved as the last call exactly when the change
        // was confirmed. For the other outcomes a saved new key would not match the key in force.
        EXPECT_EQ(script.calls.back() == QStringLiteral("update acct-1 NEWKEY"), c.outcome == KeyChangeConfirmOutcome::confirmed);
        // The confirm comes ahead of the account read, the cache clearing and the disarm.
        EXPECT_EQ(script.calls.front(), QStringLiteral("confirm NEWKEY"));
        if (c.outcome == KeyChangeConfirmOutcome::unconfirmed) {
            EXPECT_EQ(logs.messages(QStringLiteral("welcome")),
                      QStringList{QStringLiteral("change key: confirm got no verdict (offline) — the pending key is kept and "
                                                 "confirm is repeated later")})
                << "the confirm logs as the welcome flow";
        }
    }

    // The service already took the pending key: the stored key is refused, the pending one signs
    // in and becomes the current key before the confirm.
    Script script;
    script.keychain.setActivationKey(demoKey);
    script.keychain.setPendingActivationKey(QStringLiteral("NEWKEY"));
    // Refuses every key but the pending one, so the first attempt with the stored key has to fail.
    script.login = [](const QString& key) {
        if (key != QStringLiteral("NEWKEY"))
            throw AuthError::invalidKey();
        return LoginResult{QStringLiteral("token"), QStringLiteral("acct-1"), QStringLiteral("dev-1"), QStringLiteral("active")};
    };
    F::State initial;
    initial.confirmsKeyChange = true;
    TestStore<F> store(initial, script.deps());
    store.send(F::SaveKeyConfirmed{}, [](auto& s) { s.inFlight = WelcomeInFlight::createAccount; });
    // Each advance can release only a sleep that has already begun. The pending key has to be read
    // in between, or the second advance would find no sign-in waiting.
    script.clock.advance(0ms); // the stored key's sign-in
    drainEvents();             // the pending key's read
    script.clock.advance(0ms); // the pending key's sign-in
    // The pending key has become the current one by now, so there is no change left to confirm,
    // and the outcome says so.
    store.receive(F::KeyChangeSlideFinished{KeyChangeConfirmOutcome::nothingPending},
                  [](auto& s) { s.inFlight = WelcomeInFlight::none; });
    store.receive(F::LoginSucceeded{}, [](auto& s) { s.confirmsKeyChange = false; });
    // The stored key is tried first and the pending one only after its refusal.
    EXPECT_EQ(script.loginKeys, (std::vector<QString>{demoKey, QStringLiteral("NEWKEY")}));
    EXPECT_EQ(script.keychain.getActivationKey(), QStringLiteral("NEWKEY"));
    EXPECT_EQ(AuthSession::current().accountId, QStringLiteral("acct-1"));
    script.clock.advance(1s);
}

TEST(WelcomeFeature, IntroStepsLinksAndScreens)
{
    Script script;
    TestStore<F> store({}, script.deps());
    store.send(F::IntroContinueTapped{}, [](auto& s) { s.intro = WelcomeIntroStep::routing; });
    // Continuing from the last step ends the intro. The seen mark lives in the shared app
    // settings, so no change is described here and the value is checked directly below.
    store.send(F::IntroContinueTapped{});
    EXPECT_TRUE(store.state().appSettings.get().onboardingIntroSeen);
    EXPECT_EQ(store.state().activeIntroStep(), std::nullopt);
    // With the intro over, a late skip has no step to leave and changes nothing.
    store.send(F::IntroSkipTapped{});
    store.send(F::TermsLinkTapped{});
    store.send(F::PrivacyLinkTapped{});
    EXPECT_EQ(script.opened, (std::vector<QUrl>{AppConfig::termsURL(), AppConfig::privacyURL()}));
    store.send(F::OpenLoginTapped{}, [](auto& s) { s.isPresentingLogin = true; });
    store.send(F::KeyInputChanged{QStringLiteral("ab")}, [](auto& s) { s.keyInput = QStringLiteral("AB"); });
    // Closing the login view also clears the typed key, so it is not found there when the view is
    // opened again.
    store.send(F::LoginViewDismissed{}, [](auto& s) {
        s.isPresentingLogin = false;
        s.keyInput.clear();
    });
    store.send(F::SkipTapped{});

    F::State gate;
    gate.mode = WelcomeMode::loginGate;
    TestStore<F> gated(gate, script.deps());
    // The login gate has no active intro step, so a continue is ignored.
    gated.send(F::IntroContinueTapped{});
}

TEST(SharedWebCredentialClient, SavesReplacesAndRemovesAndLogsOnlyTheOutcome)
{
    auto memory = std::make_shared<InMemoryWebCredentialStore>();
    // Atomic, because the completion callback may run on a pool thread while the test reads the
    // count.
    std::atomic<int> done{0};
    const auto client = SharedWebCredentialClient::over(memory, QStringLiteral("halvo.app"), [&] { ++done; });
    LogCapture logs;
    // Waiting after each call keeps the operations from overlapping, which also fixes the order of
    // the log lines compared at the end. The count shows that the callback ran once per call.
    auto wait = [&](int n) {
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_EQ(done.load(), n);
    };
    client.offer(QStringLiteral("acct"), QStringLiteral("KEY1"));
    wait(1);
    client.update(QStringLiteral("acct"), QStringLiteral("KEY2"));
    wait(2);
    EXPECT_EQ(memory->lookup(QStringLiteral("halvo.app"), QStringLiteral("acct")), QStringLiteral("KEY2"));
    // With the failure set, the update must still report completion, so the wait for 3 passes, and
    // its code ends up in the log.
    memory->setFailure(-25300);
    client.updateAfterLogin(QStringLiteral("acct"), QStringLiteral("KEY3"));
    wait(3);
    memory->setFailure(0);
    client.remove(QStringLiteral("acct"));
    wait(4);
    EXPECT_EQ(memory->lookup(QStringLiteral("halvo.app"), QStringLiteral("acct")), std::nullopt);
    // The whole log is compared: each line names the flow and its outcome, and neither the account
    // nor any of the keys appears.
    EXPECT_EQ(logs.messages(),
              (QStringList{QStringLiteral("save-key: saved to Passwords"), QStringLiteral("change key: new key saved to Passwords"),
                           QStringLiteral("login: key not saved to Passwords, code=-25300"),
                           QStringLiteral("delete account: Passwords entry removed or none saved")}));
}

TEST(KeyRow, GroupsPlaceholdersAndCaret)
{
    // The caret sits in the group that takes the next character: 4 characters fill group 0 and
    // move it to group 1, and 7 leave it there. A full key has no next group, so it stays in group
    // 3, and characters past 16 are dropped.
    const struct {
        const char* characters;
        std::array<const char*, 4> typed;
        int caretGroup;
    } cases[] = {
        {"", {"", "", "", ""}, 0},
        {"ABCD", {"ABCD", "", "", ""}, 1},
        {"ABCD234", {"ABCD", "234", "", ""}, 1},
        {"ABCD2345EFGH6789", {"ABCD", "2345", "EFGH", "6789"}, 3},
        {"ABCD2345EFGH6789WXYZ", {"ABCD", "2345", "EFGH", "6789"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.characters);
        const auto groups = KeyRow::groups(QString::fromUtf8(c.characters), true);
        for (int i = 0; i < 4; ++i) {
            const auto& g = groups[std::size_t(i)];
            EXPECT_EQ(g.typed, QString::fromUtf8(c.typed[std::size_t(i)]));
            // Typed text and placeholder always fill four places together, so "234" is followed by
            // a single X and the row keeps its width.
            EXPECT_EQ(g.typed.size() + g.placeholder.size(), 4);
            EXPECT_EQ(g.placeholder, QString(4 - g.typed.size(), QLatin1Char('X')));
            EXPECT_EQ(g.hasCaret, i == c.caretGroup);
        }
        // Without the caret flag, no group may show one, whatever has been typed.
        for (const auto& g : KeyRow::groups(QString::fromUtf8(c.characters), false))
            EXPECT_FALSE(g.hasCaret);
    }
}

TEST(KeyRow, TheCaretBlinksWithTheWallClockUnlessMotionIsReduced)
{
    // The blink is worked out from the time alone: visible for the first 500 ms of each second and
    // hidden for the rest. At 500 ms it is hidden, unless motion is reduced, when it stays
    // visible.
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(KeyRow::caretOpacity(reference, false), 1.0);
    EXPECT_EQ(KeyRow::caretOpacity(reference.addMSecs(499), false), 1.0);
    EXPECT_EQ(KeyRow::caretOpacity(reference.addMSecs(500), false), 0.0);
    EXPECT_EQ(KeyRow::caretOpacity(reference.addMSecs(1000), false), 1.0);
    EXPECT_EQ(KeyRow::caretOpacity(reference.addMSecs(500), true), 1.0);
}

TEST(KeyUnderline, TheBeamStaysWithinItsBounds)
{
    const double width = 300;
    // Progress is held between 0 and 1 before it is scaled: 0.5 of 300 gives 150 - 148 = 2, while
    // 5 counts as 1 and gives 152, and -3 counts as 0 and gives -148.
    const struct {
        double progress;
        double offset;
    } cases[] = {{-3, -148}, {0, -148}, {1, 300 - 148}, {5, 300 - 148}, {0.5, 150 - 148}};
    for (const auto& c : cases)
        EXPECT_EQ(KeyUnderline::progressOffset(c.progress, width), c.offset) << c.progress;
    // The crossing has two end points: -148 before it and the full width of 300 after it.
    EXPECT_EQ(KeyUnderline::crossingOffset(false, width), -148);
    EXPECT_EQ(KeyUnderline::crossingOffset(true, width), width);
}

TEST(LoginViewModel, TheUnderlineFollowsTheTypedCountUnlessAMessageShows)
{
    using L = KeyUnderlineLook;
    // Progress is the count over 16, so 7 gives 0.4375 and 40 is held at 1.0. The colour changes
    // at 8 and again at 16. A message overrides the count: with 8 typed the line is solid and
    // progress is 0.
    const struct {
        bool message;
        int count;
        L look;
    } cases[] = {
        {true, 8, {L::Fill::solid, 0.0, ColorToken::accentTertiary}},
        {false, 0, {L::Fill::none, 0.0, ColorToken::accentTertiary}},
        {false, 1, {L::Fill::progress, 0.0625, ColorToken::accentTertiary}},
        {false, 7, {L::Fill::progress, 0.4375, ColorToken::accentTertiary}},
        {false, 8, {L::Fill::progress, 0.5, ColorToken::accentPrimary}},
        {false, 15, {L::Fill::progress, 0.9375, ColorToken::accentPrimary}},
        {false, 16, {L::Fill::progress, 1.0, ColorToken::accentSecondary}},
        {false, 40, {L::Fill::progress, 1.0, ColorToken::accentSecondary}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(L::forKey(c.message, c.count), c.look) << c.message << " " << c.count;
}

// The field also takes the store's key as it changes, and hands it back as an edit. An edit whose
// display form the store holds already sends nothing and changes nothing, or two keys would be
// sent back and forth for ever.
TEST(LoginViewModel, AnEditTheStoreHoldsAlreadySendsNothing)
{
    // Each typed text has the held text as its display form: case, spaces, a trailing dash and
    // characters past the sixteenth make no difference.
    const struct {
        const char* held;
        const char* typed;
    } cases[] = {
        {"", ""},
        {"ABCD", "ABCD"},
        {"ABCD", "abcd"},
        {"ABCD", "ABCD-"},
        {"ABCD-2345-EFGH-6789", "abcd 2345 efgh 6789"},
        {"ABCD-2345-EFGH-6789", "ABCD-2345-EFGH-6789-WXYZ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Script script;
        Store<F> store({}, script.deps());
        int sent = 0;
        // Passes state and actions through unchanged and counts each action on its way, so the
        // test can see whether the view model sent anything.
        const ScopedStore<F> counted = ScopedStore<F>(store).scope<F>([](const F::State& s) -> const F::State& { return s; },
                                                                      [&sent](F::Action a) {
                                                                          ++sent;
                                                                          return a;
                                                                      });
        LoginViewModel model(counted);
        // The held key enters by the same path as a user's edit. The counter is reset afterwards
        // and the signals are connected later, so only the second edit is measured.
        model.fieldEdited(QString::fromUtf8(c.held));
        ASSERT_EQ(store.state().keyInput, QString::fromUtf8(c.held));
        sent = 0;
        int emitted = 0;
        for (const auto signal : {&LoginViewModel::keyInputChanged, &LoginViewModel::keyTextChanged,
                                  &LoginViewModel::underlineChanged, &LoginViewModel::messageChanged})
            QObject::connect(&model, signal, [&emitted] { ++emitted; });

        // The return value is the text the field should show. Typing "abcd" over a held "ABCD"
        // must still hand back "ABCD", although nothing is sent.
        EXPECT_EQ(model.fieldEdited(QString::fromUtf8(c.typed)), QString::fromUtf8(c.held));
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(emitted, 0);
    }
}

TEST(LoginViewModel, RewritesTheFieldAndFollowsTheState)
{
    Script script;
    Store<F> store({}, script.deps());
    LoginViewModel model(store);
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"abcd 2345 efgh 6789", "ABCD-2345-EFGH-6789"},
        {"ABCD-", "ABCD"},
        {"abcd2345efgh6789wxyz0000", "ABCD-2345-EFGH-6789"},
        {"il ou\u0130\u0001-", "110V-1"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model.fieldEdited(QString::fromUtf8(c.typed)), QString::fromUtf8(c.shown)) << c.typed;
        EXPECT_EQ(model.keyInput(), QString::fromUtf8(c.shown));
    }
    // Over a million characters must still come down to the 16 of a key, as text pasted into the
    // field could be of any length.
    EXPECT_EQ(model.fieldEdited(QString(1 << 20, QLatin1Char('a'))), QStringLiteral("AAAA-AAAA-AAAA-AAAA")) << "a megabyte";
    EXPECT_EQ(model.buttonState(), QStringLiteral("default"));
    // Three characters are not a whole key, so login() gives the message at once, without a
    // request or an advance of the clock.
    model.fieldEdited(QStringLiteral("abc"));
    model.login();
    EXPECT_EQ(model.message(), tr("welcome.message.invalid_key"));
    model.dismissMessage();
    // A dismissed message reads as a null string, which equals the empty one.
    EXPECT_EQ(model.message(), QString());
}
