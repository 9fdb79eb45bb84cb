#include "request_fixture.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>

#include <gtest/gtest-spi.h>

using namespace halvo;
using namespace halvo::test;

namespace {

const QString path = QStringLiteral("/api/v1/test");
const QString loginPath = QStringLiteral("/api/v1/auth/login");

class PipelineTest : public RequestFixture {
protected:
    // Sends one GET through the pipeline and counts what its observer saw.
    std::string get(RequestOptions options = {})
    {
        attempts = 0;
        auto inner = options.attemptObserver;
        options.attemptObserver = [this, inner](const AttemptResult& r) {
            ++attempts;
            if (inner)
                inner(r);
        };
        return settle(http.request(URLRequest::api(service().url(path), "GET"), options, {}));
    }
    int logins() { return int(requestsTo(loginPath).size()); }
    // A fresh launch on a fresh machine, against the stand-in returned to its first state; `adjust`
    // replaces calls of the keychain.
    void relaunch(const std::function<void(KeychainClient&)>& adjust = {})
    {
        TearDown();
        service().reset();
        backend = std::make_shared<InMemoryKeychainBackend>();
        defaults = UserDefaults::inMemory(); // the re-enrolment interval
        keychain = KeychainClient::over([b = backend] { return b; }, QStringLiteral("app.halvo.shared"),
                                        QStringLiteral("TEAM.app.halvo.shared.shared"));
        if (adjust)
            adjust(keychain);
        SetUp();
    }
    void prime() { drive(coordinator->reEnrollAfterPerimeterDenial()); } // spends the spared first denial

    int attempts = 0;
};

std::optional<SessionEndReason> none = std::nullopt;

// Runs `change` on the main thread from a keychain call on the worker pool, and waits for it.
void onMainThread(const std::function<void()>& change)
{
    QMetaObject::invokeMethod(qApp, change, Qt::BlockingQueuedConnection);
}

// When the service refuses the stored key to the launch's own sign-in.
enum class Refusal {
    never,
    before,           // before the request goes out
    atKeyRead,        // while the renewal reads the key
    atCredentialRead, // while the renewal's sign-in reads the device credential
};

QCoro::Task<std::string> outcomeOf(QCoro::Task<HTTPResult> task)
{
    std::string outcome = "ok";
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        outcome = e.what();
    }
    co_return outcome;
}

// Both tasks are already running; their outcomes in order.
QCoro::Task<std::pair<std::string, std::string>> both(QCoro::Task<HTTPResult> a, QCoro::Task<HTTPResult> b)
{
    std::string first = co_await outcomeOf(std::move(a));
    std::string second = co_await outcomeOf(std::move(b));
    co_return std::pair{first, second};
}

} // namespace

TEST_F(PipelineTest, RenewsReEnrolsAndEndsAsTheTablesSay)
{
    struct Case {
        const char* name;
        QList<FakeAnswer> answers;
        bool signedIn = true;  // the request carries a token
        bool storedKey = true; // the demo key is stored (else an unknown one, or none when anonymous)
        bool primed = false;   // the coordinator may re-enrol
        bool ownTermination = false;
        // expected
        std::string outcome;
        int attempts;
        int logins;
        std::optional<SessionEndReason> reason; // when the session was ended
        bool ended;
        bool marked = false; // the stored key is then taken as refused
        Refusal refused = Refusal::never;
    };
    const FakeAnswer ok = answer(200);
    const std::vector<Case> cases = {
        {"expired token, renewed", {answer(401, "token_expired"), ok}, true, true, false, false, "ok:200", 2, 1, none, false},
        {"perimeter denial, re-enrolled",
         {answer(401, "perimeter_denied"), answer(401, "perimeter_denied"), ok},
         true,
         true,
         true,
         false,
         "ok:200",
         3,
         1,
         none,
         false},
        {"perimeter denial, re-enrolment refused",
         {answer(401, "perimeter_denied")},
         true,
         true,
         false,
         false,
         "AuthError.sessionExpired",
         2,
         1,
         none,
         true},
        {"account deleted, key refused",
         {answer(401, "account_deleted")},
         true,
         false,
         false,
         false,
         "AuthError.sessionExpired",
         1,
         1,
         SessionEndReason::accountDeleted,
         true,
         true},
        {"key rotated after a renewal",
         {answer(401, "session_revoked_key_rotated")},
         true,
         true,
         false,
         false,
         "AuthError.sessionExpired",
         2,
         1,
         SessionEndReason::keyRotated,
         true},
        {"own termination expected", {answer(401, "session_terminated")}, true, true, false, true, "ok:401", 1, 0, none, false},
        {"own termination not expected",
         {answer(401, "session_terminated")},
         true,
         true,
         false,
         false,
         "AuthError.sessionExpired",
         2,
         1,
         none,
         true},
        {"403 is the caller's", {answer(403, "account_suspended")}, true, true, false, false, "ok:403", 1, 0, none, false},
        {"503 retried in the second pass",
         {answer(401, "token_expired"), answer(503).header("Retry-After", "1"), ok},
         true,
         true,
         false,
         false,
         "ok:200",
         3,
         1,
         none,
         false},
        {"nine attempts at most",
         {answer(503), answer(503), answer(401, "token_expired"), answer(503), answer(503), answer(401, "perimeter_denied"),
          answer(503), answer(503), answer(401, "perimeter_denied"), ok},
         true,
         true,
         true,
         false,
         "AuthError.sessionExpired",
         9,
         1,
         none,
         true},
        {"anonymous, no stored key", {answer(401)}, false, false, false, false, "AuthError.invalidKey", 1, 0, none, false},
        // The renewal's refusal makes the key one refused in this launch: no session to end.
        {"anonymous, a key stored but refused",
         {answer(401)},
         false,
         true,
         false,
         false,
         "AuthError.sessionExpired",
         1,
         1,
         none,
         false,
         true},
        {"anonymous, the stored key refused earlier",
         {answer(401)},
         false,
         true,
         false,
         false,
         "AuthError.sessionExpired",
         1,
         0,
         none,
         false,
         true,
         Refusal::before},
        // The refusal lands while the renewal is under way: its sign-in never leaves.
        {"anonymous, the stored key refused as the renewal reads it",
         {answer(401)},
         false,
         true,
         false,
         false,
         "AuthError.sessionExpired",
         1,
         0,
         none,
         false,
         true,
         Refusal::atKeyRead},
        {"anonymous, the stored key refused while the renewal awaits the credential",
         {answer(401)},
         false,
         true,
         false,
         false,
         "AuthError.sessionExpired",
         1,
         0,
         none,
         false,
         true,
         Refusal::atCredentialRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set once the renewal reads the key; the credential reads before it are the request's own.
        auto renewing = std::make_shared<std::atomic<bool>>(false);
        relaunch([refused = c.refused, renewing](KeychainClient& k) {
            k.getActivationKey = [read = k.getActivationKey, refused, renewing] {
                *renewing = true;
                if (refused == Refusal::atKeyRead)
                    onMainThread(AuthSession::refuseStoredKey);
                return read();
            };
            k.getDeviceCredential = [read = k.getDeviceCredential, refused, renewing] {
                if (refused == Refusal::atCredentialRead && renewing->exchange(false))
                    onMainThread(AuthSession::refuseStoredKey);
                return read();
            };
        });
        if (c.primed)
            prime();
        if (c.storedKey)
            signInDemo();
        else if (c.signedIn)
            keychain.setActivationKey(QStringLiteral("ZZZZ-ZZZZ-ZZZZ-ZZZZ"));
        if (c.signedIn && !c.storedKey)
            setSession(QStringLiteral("tok"));
        if (!c.signedIn)
            AuthSession::end(std::nullopt);
        if (!c.signedIn && c.storedKey)
            keychain.setActivationKey(QStringLiteral("ZZZZ-ZZZZ-ZZZZ-ZZZZ"));
        if (c.refused == Refusal::before)
            AuthSession::refuseStoredKey();
        *renewing = false;
        service().route("GET", path, c.answers);
        const int loginsBefore = logins();
        const quint64 endsBefore = AuthSession::endCount();
        logs.clear();
        RequestOptions options;
        options.expectsOwnSessionTermination = c.ownTermination;
        EXPECT_EQ(get(options), c.outcome);
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(logins() - loginsBefore, c.logins);
        EXPECT_EQ(AuthSession::endCount() != endsBefore, c.ended);
        if (c.ended) {
            EXPECT_EQ(AuthSession::current().endReason, c.reason);
        }
        EXPECT_EQ(AuthSession::isStoredKeyRefused(), c.marked);
        EXPECT_EQ(logs.contains(QStringLiteral("auth: 401 on an anonymous request with no stored key — no session to end, "
                                               "AuthSession untouched (T-AUTH-35)")),
                  c.outcome == "AuthError.invalidKey");
        EXPECT_EQ(logs.contains(QStringLiteral("auth: 401 on an anonymous request with the stored key refused in this launch — "
                                               "no session to end, AuthSession untouched")),
                  !c.signedIn && c.marked);
        EXPECT_EQ(logs.contains(QStringLiteral("auth: refresh — the stored key was refused meanwhile; not sent")),
                  c.refused == Refusal::atKeyRead || c.refused == Refusal::atCredentialRead);
    }
}

TEST_F(PipelineTest, SendsTheTokenAndCredentialAndResendsWithTheRenewedToken)
{
    signInDemo();
    const QString before = *AuthSession::current().accessToken;
    service().route("GET", path, {answer(401, "token_expired"), answer(200)});
    EXPECT_EQ(get(), "ok:200");
    const auto sent = requestsTo(path);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(headerOf(sent[0], "authorization"), QStringLiteral("Bearer ") + before);
    EXPECT_EQ(headerOf(sent[1], "authorization"), QStringLiteral("Bearer ") + *AuthSession::current().accessToken);
    EXPECT_NE(before, *AuthSession::current().accessToken);
    EXPECT_TRUE(headerOf(sent[1], "x-device-credential").has_value());
    EXPECT_EQ(headerOf(sent[1], "x-app-version"), QStringLiteral("1.2.3"));
}

TEST_F(PipelineTest, OnlyTheFirstPassResetsTheReEnrolmentBudget)
{
    signInDemo();
    prime();
    drive(coordinator->reEnrollAfterPerimeterDenial());
    const int spent = coordinator->reEnrollCount();
    ASSERT_GT(spent, 0);
    service().route("GET", path, {answer(401, "token_expired"), answer(200)});
    EXPECT_EQ(get(), "ok:200");
    EXPECT_EQ(coordinator->reEnrollCount(), spent);
    service().route("GET", path, {answer(200)});
    EXPECT_EQ(get(), "ok:200");
    EXPECT_EQ(coordinator->reEnrollCount(), 0);
}

// Another request ended the session (account deleted) between this one's 401 and its renewal:
// no tokenless resend, and the reason stays.
TEST_F(PipelineTest, ARequestWithATokenNeverResendsWithoutOne)
{
    signInDemo();
    service().route("GET", path, {answer(401, "account_deleted")});
    RequestOptions options;
    options.attemptObserver = [](const AttemptResult&) {
        if (AuthSession::current().accessToken)
            AuthSession::end(SessionEndReason::accountDeleted);
    };
    EXPECT_EQ(get(options), "AuthError.sessionExpired");
    EXPECT_EQ(requestsTo(path).size(), 1);
    EXPECT_EQ(AuthSession::current().endReason, SessionEndReason::accountDeleted);
}

// The user signs in while a request's 401 is being handled. The renewal cannot help: an anonymous
// request's renewal finds no key, and by the time the stored key is looked for the sign-in has
// stored one and set its session; or a request's renewal is refused the key it read just as the
// sign-in set its session. Or the renewal succeeds after the sign-in set its session, and its
// result is dropped. That session is not the one the request carried: it stays, its key is not
// taken as refused, and the request goes out once more with it.
TEST_F(PipelineTest, ARequestResendsWithASessionSetWhileItWasOut)
{
    const struct {
        const char* name;
        std::optional<QString> carried;
        int signedInAtRead; // the keychain read during which the sign-in completes
        bool keyKnown;      // the renewal reads a key the service accepts
        int reads;
        int logins;
        bool dropped; // the renewal's result is dropped
    } cases[] = {
        {"anonymous, no key at the renewal", std::nullopt, 2, true, 2, 0, false},
        {"with a token, the renewal refused", QStringLiteral("tok"), 1, false, 1, 1, false},
        {"anonymous, the renewal accepted", std::nullopt, 1, true, 1, 1, true},
        {"with a token, the renewal accepted", QStringLiteral("tok"), 1, true, 1, 1, true},
    };
    int reads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString key = c.keyKnown ? service().demoKey() : QStringLiteral("ZZZZ-ZZZZ-ZZZZ-ZZZZ");
        reads = 0;
        relaunch([&reads, at = c.signedInAtRead, key](KeychainClient& k) {
            k.getActivationKey = [&reads, at, key]() -> std::optional<QString> {
                if (++reads < at)
                    return std::nullopt;
                if (reads == at)
                    onMainThread([] {
                        AuthSession::set(QStringLiteral("signed-in"), QStringLiteral("HV1"), QStringLiteral("dev1"),
                                         QStringLiteral("active"));
                    });
                return key;
            };
        });
        if (c.carried)
            setSession(*c.carried);
        service().route("GET", path, {answer(401, "token_expired"), answer(200)});
        const quint64 endsBefore = AuthSession::endCount();
        const int loginsBefore = logins();
        logs.clear();
        EXPECT_EQ(get(), "ok:200");
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(logins() - loginsBefore, c.logins);
        EXPECT_EQ(AuthSession::endCount(), endsBefore);
        EXPECT_EQ(AuthSession::current().accessToken, QStringLiteral("signed-in"));
        EXPECT_FALSE(AuthSession::isStoredKeyRefused());
        const auto sent = requestsTo(path);
        EXPECT_EQ(sent.size(), 2);
        EXPECT_EQ(headerOf(sent.last(), "authorization"), QStringLiteral("Bearer signed-in"));
        EXPECT_EQ(logs.contains(QStringLiteral("auth: refresh — another session was set during the renewal; result dropped")),
                  c.dropped);
    }
}

// A renewal the service refuses for the key itself is remembered: the next 401 sends no sign-in.
// A failure that is not about the key lets the next 401 renew.
TEST_F(PipelineTest, ARenewalRefusedForItsKeyIsNotTriedAgain)
{
    const struct {
        const char* name;
        FakeAnswer refusal; // the renewal's sign-in answer
        std::string outcome;
        bool marked;
        // the next request
        std::string next;
        int nextLogins;
    } cases[] = {
        {"invalid key", answer(401, "invalid_key"), "AuthError.sessionExpired", true, "AuthError.sessionExpired", 0},
        {"account deleted", answer(401, "account_deleted"), "AuthError.sessionExpired", true, "AuthError.sessionExpired", 0},
        {"transport", answer(503), "AuthError.transport", false, "ok:200", 1},
        {"rate limited", answer(429).header("Retry-After", "1"), "AuthError.rateLimited", false, "ok:200", 1},
        {"suspended", answer(403, "account_suspended"), "AuthError.accountSuspended", false, "ok:200", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relaunch();
        signInDemo();
        service().route("GET", path, {answer(401, "token_expired"), answer(401, "token_expired"), answer(200)});
        service().answerNext("POST", loginPath, {c.refusal});
        const int loginsBefore = logins();
        EXPECT_EQ(get(), c.outcome);
        EXPECT_EQ(logins() - loginsBefore, 1);
        EXPECT_EQ(AuthSession::isStoredKeyRefused(), c.marked);
        const int nextBefore = logins();
        EXPECT_EQ(get(), c.next);
        EXPECT_EQ(logins() - nextBefore, c.nextLogins);
    }
}

TEST_F(PipelineTest, TwoConcurrentAccountDeletedAnswersKeepTheReason)
{
    setSession(QStringLiteral("tok"));
    keychain.setActivationKey(QStringLiteral("ZZZZ-ZZZZ-ZZZZ-ZZZZ"));
    service().route("GET", path, {answer(401, "account_deleted")});
    const URLRequest request = URLRequest::api(service().url(path), "GET");
    const auto [first, second] = drive(both(http.request(request, {}, {}), http.request(request, {}, {})));
    EXPECT_EQ(first, "AuthError.sessionExpired");
    EXPECT_EQ(second, "AuthError.sessionExpired");
    for (const QJsonObject& r : requestsTo(path))
        EXPECT_TRUE(headerOf(r, "authorization").has_value());
    EXPECT_EQ(AuthSession::current().endReason, SessionEndReason::accountDeleted);
}

TEST_F(PipelineTest, CancellationPassesUnchanged)
{
    signInDemo();
    service().route("GET", path, {FakeAnswer::stalled()});
    std::stop_source stop;
    const int before = int(service().requests().size());
    Running<HTTPResult> running(http.request(URLRequest::api(service().url(path), "GET"), {}, stop.get_token()));
    ASSERT_TRUE(service().waitForRequests(before + 1));
    stop.request_stop();
    try {
        running.get();
        ADD_FAILURE();
    } catch (const CancellationError&) {
    }
}

TEST_F(PipelineTest, PlaceholderNamesItsOperation)
{
    EXPECT_NONFATAL_FAILURE(EXPECT_ANY_THROW(AuthenticatedHTTPClient::placeholder().request({}, {}, {})),
                            "AuthenticatedHTTPClient.request");
}
