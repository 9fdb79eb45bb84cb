/*
 * Drives the auth client's sign-in and sign-up over HTTP against a local test service and checks
 * what was sent, how each answer maps to an outcome, and what is left in the keychain and the
 * cooldown store. Tests either script a queue of answers per route before the call, or leave the
 * service's own stateful routes in place, then read back the requests it recorded. The enrolment
 * coordinator keeps state between calls: it declines to re-enrol on the first perimeter denial, so
 * a test that wants a re-enrolment must spend that denial first. The table tests rerun SetUp and
 * TearDown for each case inside one test body.
 */
#include "auth_fixture.h"

#include <gtest/gtest-spi.h>

#include "services/auth/auth_session.h"
#include "shared/halvo_log.h"
#include "store/cancellation.h"

#include <QUuid>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

const QString loginPath = QStringLiteral("/api/v1/auth/login");
const QString accountsPath = QStringLiteral("/api/v1/accounts");
const QString enrollPath = QStringLiteral("/api/v1/enroll");
const QString key = QStringLiteral("ABCD-EFGH-JKMN-PQRS");

// The extra text is spliced in just before the closing brace, so it must start with a comma, as in
// ,"device_credential":"c9" or the body is no longer valid JSON.
FakeAnswer ok(const QByteArray& extra = {})
{
    return FakeAnswer::json(200,
                            R"({"access_token":"tok","account_id":"HV1","device":{"id":"d1","status":"active"})" + extra + "}");
}
// An empty code gives an empty body, not an object with an empty error, so callers can test a
// refusal that carries no reason at all.
FakeAnswer refused(int status, const QByteArray& code)
{
    return FakeAnswer::json(status, code.isEmpty() ? QByteArray() : R"({"error":")" + code + R"("})");
}
const FakeAnswer enrollDown = FakeAnswer::json(503, "");

// Both helpers use the fixture's current client and coordinator, so they must be called after the
// SetUp of the case they belong to.
class SignInTest : public AuthFixture {
protected:
    // Runs the sign-in to its end and folds the result or the error into one string, such as "ok",
    // "invalidKey" or "transport:-1011", so a table row can hold it.
    std::string login(AuthOptions options = {}) { return outcome(client.login(key, options, {})); }
    // This uses up the denial the coordinator lets pass without enrolling. It sends no enrolment
    // request itself, so the answers queued on the enrolment route are still there for the call
    // under test.
    void prime() { drive(coordinator->reEnrollAfterPerimeterDenial()); } // spends the spared first denial
};

} // namespace

TEST_F(SignInTest, SendsAndMapsAsTheTablesSay)
{
    // The rows fill these fields by position, so inserting a field in the middle shifts every
    // value after it. A new one belongs at the end with a default, as the cooldown has, so that
    // rows may leave it out.
    struct Case {
        const char* name;
        // Absent and empty are different cases: nullopt puts no item in the keychain, while an
        // empty array puts an item with no bytes.
        std::optional<QByteArray> stored; // the keychain's credential before
        QList<FakeAnswer> enroll;
        QList<FakeAnswer> login;
        // With this false, a perimeter denial is the first one the coordinator sees, and the
        // sign-in gives up after one request even though the enrolment route would answer.
        bool primed = false;
        // Passed on as the sign-in's option. When true, a perimeter denial is final even if the
        // first one has been spent.
        bool reauthenticating = false;
        // expected
        std::string outcome;
        // Counts requests on the login route, so 2 means that the sign-in re-enrolled and sent
        // itself again.
        int logins = 1;
        std::optional<QString> bodyCredential; // of the first request; none: key omitted
        // Body and header differ for an empty credential: the body carries the empty string, while
        // the header is left out.
        std::optional<QString> header;         // of the last request
        // It survives only in the two rows where there is no usable credential to send. In the
        // others it is gone afterwards, even when the sign-in itself is refused.
        bool markerAfter = true;               // a marker put before the call is still there
        // The credential may come from the keychain as it was (c1), from a re-enrolment (c2) or
        // from the login answer (c9). A null or empty one in the answer, or an answer that can't
        // be decoded, leaves the old one in place.
        std::optional<QString> storedAfter;
        std::optional<int> cooldown; // seconds from now
    };
    // A 401 with an unreadable or unknown code counts as a refused key; perimeter_denied and
    // account_suspended have outcomes of their own. A 403 with another code or none, and a 500,
    // become transport failures. In the "denied again" row a single queued denial answers both
    // login requests, since a route goes on giving its last answer.
    const std::vector<Case> cases = {
        {"no credential, enrolment fails",
         std::nullopt,
         {enrollDown},
         {refused(401, "perimeter_denied")},
         true,
         false,
         "perimeterDenied",
         1,
         std::nullopt,
         std::nullopt,
         true,
         std::nullopt},
        {"an empty stored credential is enrolled over; enrolment fails",
         QByteArray(""),
         {enrollDown},
         {refused(401, "perimeter_denied")},
         true,
         false,
         "perimeterDenied",
         1,
         QString(""),
         std::nullopt,
         true,
         QString("")},
        {"stored credential, refused key",
         QByteArray("c1"),
         {enrollDown},
         {refused(401, "")},
         false,
         false,
         "invalidKey",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c1")},
        {"perimeter denial while re-authenticating",
         QByteArray("c1"),
         {enrollDown},
         {refused(401, "perimeter_denied")},
         true,
         true,
         "perimeterDenied",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c1")},
        {"perimeter denial, re-enrolment refused",
         QByteArray("c1"),
         {credentialAnswer("c2")},
         {refused(401, "perimeter_denied")},
         false,
         false,
         "perimeterDenied",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c1")},
        {"perimeter denial, re-enrolled, denied again",
         QByteArray("c1"),
         {credentialAnswer("c2")},
         {refused(401, "perimeter_denied")},
         true,
         false,
         "perimeterDenied",
         2,
         QString("c1"),
         QString("c2"),
         false,
         QString("c2")},
        {"perimeter denial, re-enrolled, accepted",
         QByteArray("c1"),
         {credentialAnswer("c2")},
         {refused(401, "perimeter_denied"), ok()},
         true,
         false,
         "ok",
         2,
         QString("c1"),
         QString("c2"),
         false,
         QString("c2")},
        {"401 not JSON",
         QByteArray("c1"),
         {},
         {FakeAnswer::json(401, "<html>")},
         false,
         false,
         "invalidKey",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c1")},
        {"401 unknown code",
         QByteArray("c1"),
         {},
         {refused(401, "no_such_code")},
         false,
         false,
         "invalidKey",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c1")},
        {"403 reauthentication_failed",
         QByteArray("c1"),
         {},
         {refused(403, "reauthentication_failed")},
         false,
         false,
         "transport:-1011",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c1")},
        {"403 without a body",
         QByteArray("c1"),
         {},
         {refused(403, "")},
         false,
         false,
         "transport:-1011",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c1")},
        {"403 account_suspended",
         QByteArray("c1"),
         {},
         {refused(403, "account_suspended")},
         false,
         false,
         "accountSuspended",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c1")},
        {"500 is not retried",
         QByteArray("c1"),
         {},
         {refused(500, "")},
         false,
         false,
         "transport:-1011",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c1")},
        {"201 succeeds",
         QByteArray("c1"),
         {},
         {FakeAnswer::json(201, ok().body)},
         false,
         false,
         "ok",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c1")},
        {"429 without Retry-After",
         QByteArray("c1"),
         {},
         {refused(429, "")},
         false,
         false,
         "rateLimited",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c1"),
         60},
        {"429 with Retry-After 120",
         QByteArray("c1"),
         {},
         {refused(429, "").header("Retry-After", "120")},
         false,
         false,
         "rateLimited",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c1"),
         120},
        {"200 without device",
         QByteArray("c1"),
         {},
         {FakeAnswer::json(200, R"({"access_token":"t","account_id":"a"})")},
         false,
         false,
         "transport:decode",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c1")},
        {"200 with a device without status",
         QByteArray("c1"),
         {},
         {FakeAnswer::json(200, R"({"access_token":"t","account_id":"a","device":{"id":"d"}})")},
         false,
         false,
         "transport:decode",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c1")},
        {"200 with a credential of another type",
         QByteArray("c1"),
         {},
         {ok(R"(,"device_credential":5)")},
         false,
         false,
         "transport:decode",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c1")},
        {"200 replaces the credential",
         QByteArray("c1"),
         {},
         {ok(R"(,"device_credential":"c9")")},
         false,
         false,
         "ok",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c9")},
        {"200 with an empty credential keeps the stored one",
         QByteArray("c1"),
         {},
         {ok(R"(,"device_credential":"")")},
         false,
         false,
         "ok",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c1")},
        {"200 with a null credential keeps the stored one",
         QByteArray("c1"),
         {},
         {ok(R"(,"device_credential":null)")},
         false,
         false,
         "ok",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c1")},
        {"an answer over 4 MiB",
         QByteArray("c1"),
         {},
         {FakeAnswer::ofSize(5 * 1024 * 1024)},
         false,
         false,
         "transport:-1103",
         1,
         QString("c1"),
         QString("c1"),
         false,
         QString("c1")},
    };
    // The test framework has already run SetUp once for this test, and each pass runs it again, so
    // leftovers of the previous row must be replaced by hand first.
    for (const Case& c : cases) {
        // A new backend per row keeps credentials and markers from leaking into the next one.
        backend = std::make_shared<InMemoryKeychainBackend>();
        // The lambda holds its own shared pointer, so this client stays on this row's backend even
        // after the member is pointed at another.
        keychain = KeychainClient::over([b = backend] { return b; }, QStringLiteral("app.halvo.shared"),
                                        QStringLiteral("TEAM.app.halvo.shared.shared"));
        // The cooldown lives here. Without a fresh store, the 60 seconds left by one 429 row would
        // still be found by the next row, which expects none.
        defaults = UserDefaults::inMemory();
        SetUp(); // over the fresh keychain and defaults
        if (c.stored)
            backend->put(item("device_credential"), *c.stored);
        backend->put(item("activation_key"), "KEY"); // so a stored credential writes no marker of its own
        // Every row starts with the marker present, so its later absence can only mean that the
        // sign-in removed it.
        backend->put(item("device_credential_anonymous"), "1");
        // A row with no enrolment answers gets a failing route, so an enrolment it did not expect
        // can't quietly succeed through the service's own route.
        service().route("POST", enrollPath, c.enroll.isEmpty() ? QList<FakeAnswer>{enrollDown} : c.enroll);
        service().route("POST", loginPath, c.login);
        if (c.primed)
            prime();
        EXPECT_EQ(login(AuthOptions{c.reauthenticating}), c.outcome) << c.name;
        // The first and the last request are checked for different things: in the re-enrolment
        // rows the first body still holds c1, while the last header already holds c2.
        const auto requests = requestsTo(loginPath);
        // This has to stop the test on a mismatch, because first() and last() below need a request
        // to exist.
        ASSERT_EQ(requests.size(), c.logins) << c.name;
        const QJsonObject first = bodyOf(requests.first());
        EXPECT_EQ(first[QStringLiteral("activation_key")].toString(), key) << c.name;
        EXPECT_EQ(first[QStringLiteral("platform")].toString(), QStringLiteral("macos")) << c.name;
        const QJsonValue bodyCredential = first[QStringLiteral("device_credential")];
        // Reading a missing value as a string would give an empty one, so the type is tested
        // first. That keeps "key omitted" apart from "sent empty", which the second row depends
        // on.
        EXPECT_EQ(bodyCredential.isString() ? std::optional(bodyCredential.toString()) : std::nullopt, c.bodyCredential) << c.name;
        EXPECT_EQ(headerOf(requests.last(), "x-device-credential"), c.header) << c.name;
        EXPECT_EQ(headerOf(requests.first(), "content-type"), QStringLiteral("application/json")) << c.name;
        EXPECT_EQ(headerOf(requests.first(), "x-app-version"), QStringLiteral("1.2.3")) << c.name;
        EXPECT_EQ(stored("device_credential_anonymous").has_value(), c.markerAfter) << c.name;
        EXPECT_EQ(stored("device_credential"), c.storedAfter) << c.name;
        // The store is read through the same defaults that SetUp was given, and -1 is what it
        // holds when no cooldown was started.
        const double cooldown = AuthCooldown::shared(defaults).get();
        // The comparison is exact, so it relies on nowSeconds() giving the same value here as when
        // the cooldown was set. A 429 without Retry-After gives now + 60, and one with 120 gives
        // now + 120.
        EXPECT_EQ(cooldown, c.cooldown ? nowSeconds() + *c.cooldown : -1.0) << c.name;
        TearDown();
    }
}

// Enrolment is kept failing so that the credential can come only from the login answer. Storing it
// that way must not write the marker, although no activation key is in the keychain.
TEST_F(SignInTest, AReturnedCredentialWithNoKeyStoredLeavesNoMarker)
{
    service().route("POST", enrollPath, {enrollDown});
    service().route("POST", loginPath, {ok(R"(,"device_credential":"c9")")});
    EXPECT_EQ(login(), "ok");
    EXPECT_EQ(stored("device_credential"), QStringLiteral("c9"));
    EXPECT_EQ(stored("device_credential_anonymous"), std::nullopt);

    // A store that fails still signs in.
    backend->setStatus(InMemoryKeychainBackend::Operation::update, KeychainStatus::denied);
    service().route("POST", loginPath, {ok(R"(,"device_credential":"c10")")});
    EXPECT_EQ(login(), "ok");
}

TEST_F(SignInTest, ACancelledSignInIsATransportFailureLoggedAsTheCancelledLoad)
{
    service().route("POST", enrollPath, {credentialAnswer(QStringLiteral("c1"))});
    // An answer that never completes leaves cancellation as the only way for this sign-in to end.
    service().route("POST", loginPath, {FakeAnswer::stalled()});
    std::stop_source stop;
    LogCapture logs;
    Running<LoginResult> running(client.login(key, {}, stop.get_token()));
    // The first request is the enrolment and the second the login. Waiting for both makes sure the
    // stop hits the login in flight and not the enrolment before it.
    ASSERT_TRUE(service().waitForRequests(2));
    stop.request_stop();
    try {
        running.get();
        // Reached only if the sign-in returns normally. Without it a cancelled call that reported
        // success would pass, because the checks sit in the catch block.
        ADD_FAILURE() << "no failure";
    } catch (const AuthError& e) {
        EXPECT_EQ(e.kind(), AuthError::Case::transport);
        // The cancellation is not thrown to the caller directly; it travels as the cause inside
        // the transport error, so it has to be rethrown to be recognised.
        EXPECT_THROW(std::rethrow_exception(e.underlying()), CancellationError);
    }
    EXPECT_TRUE(logs.contains(QStringLiteral("auth: login — URLError -999")));
}

// With a keychain that can neither be read nor written, the credential enrolled once is still sent.
TEST_F(SignInTest, AFailingKeychainMakesOneEnrolmentForManySignIns)
{
    // Reads, adds and removals fail for the whole test, so from the second sign-in on, the
    // credential can only come from what was kept in memory.
    backend->setStatus(InMemoryKeychainBackend::Operation::copyData, KeychainStatus::locked);
    backend->setStatus(InMemoryKeychainBackend::Operation::add, KeychainStatus::locked);
    backend->setStatus(InMemoryKeychainBackend::Operation::remove, KeychainStatus::locked);
    LogCapture logs;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(outcome(client.login(service().demoKey(), {}, {})), "ok") << i;
    // A client that relied on the keychain alone would enrol again on each pass and show 20 here.
    EXPECT_EQ(requestsTo(enrollPath).size(), 1);
    const auto logins = requestsTo(loginPath);
    ASSERT_EQ(logins.size(), 20);
    const auto credential = headerOf(logins.first(), "x-device-credential");
    // Makes sure the header is there at all; otherwise the loop below would pass with it missing
    // from all 20 requests.
    ASSERT_TRUE(credential);
    for (const QJsonObject& r : logins)
        EXPECT_EQ(headerOf(r, "x-device-credential"), credential);
    EXPECT_TRUE(logs.contains(QStringLiteral("auth: login — device_credential read failed, OSStatus=-25308")));
    EXPECT_TRUE(logs.contains(QStringLiteral("auth: login — device_credential marker delete failed, OSStatus=-25308")));
}

// The placeholder has to do two things in the call itself: record one test failure naming the
// operation, and throw. If it only threw, no failure would be counted; if it only recorded one,
// the throw check would add a second. Either way the expectation of exactly one failure breaks.
TEST(AuthClientPlaceholder, FailsLoudlyNamingTheOperation)
{
    const AuthClient client = AuthClient::placeholder();
    EXPECT_NONFATAL_FAILURE(EXPECT_ANY_THROW(client.login(key, {}, {})), "AuthClient.login");
    EXPECT_NONFATAL_FAILURE(EXPECT_ANY_THROW(client.signup(key, {}, {})), "AuthClient.signup");
}

namespace {

// Each test gets its own fixture object and so its own random idempotency key, shared by all
// sign-ups that the test makes through signup().
class SignUpTest : public AuthFixture {
protected:
    const QString idempotencyKey = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::string signup(AuthOptions options = {}) { return outcome(client.signup(idempotencyKey, options, {})); }
    static FakeAnswer created()
    {
        return FakeAnswer::json(201, R"({"account_id":"HVNEW","activation_key":"KKKK-KKKK-KKKK-KKKK"})");
    }
    // An empty argument leaves the Retry-After header out altogether, which the client treats
    // differently from a short wait: it does not resend.
    static FakeAnswer conflict(const QByteArray& retryAfter)
    {
        FakeAnswer a = FakeAnswer::json(409, "");
        if (!retryAfter.isEmpty())
            a.header("Retry-After", retryAfter);
        return a;
    }
};

} // namespace

// The wait is the smaller of Retry-After and five seconds, so 30 becomes 5 and 2 stays 2.
TEST_F(SignUpTest, AConflictWaitsAtMostFiveSecondsAndResendsTheSameKey)
{
    const struct {
        QByteArray retryAfter;
        Clock::Duration wait;
    } cases[] = {{"30", 5s}, {"2", 2s}};
    for (const auto& c : cases) {
        SetUp();
        // The recorded waits are compared as a whole list below, so one left from the previous
        // case would fail the next.
        waits.clear();
        service().route("POST", enrollPath, {credentialAnswer(QStringLiteral("c1"))});
        service().route("POST", accountsPath, {conflict(c.retryAfter), created()});
        const SignupResult result = drive(client.signup(idempotencyKey, {}, {}));
        EXPECT_EQ(result.accountId, QStringLiteral("HVNEW"));
        EXPECT_EQ(result.activationKey, QStringLiteral("KKKK-KKKK-KKKK-KKKK"));
        // One entry means that the client waited once, between the conflict and the resend.
        EXPECT_EQ(waits, std::vector<Clock::Duration>{c.wait});
        const auto requests = requestsTo(accountsPath);
        ASSERT_EQ(requests.size(), 2);
        // The resend must match the first request in key, credential and body, so that the service
        // can recognise it as the same sign-up and not a new one.
        for (const QJsonObject& r : requests) {
            EXPECT_EQ(headerOf(r, "idempotency-key"), idempotencyKey);
            EXPECT_EQ(headerOf(r, "x-device-credential"), QStringLiteral("c1"));
            EXPECT_EQ(headerOf(r, "content-type"), QStringLiteral("application/json"));
            EXPECT_EQ(QByteArray::fromBase64(r[QStringLiteral("bodyBase64")].toString().toLatin1()), QByteArray("{}"));
        }
        TearDown();
    }
}

// A conflict is resent only when it names a wait, and only once: two conflicts give 2 requests and
// 1 wait, and the second one ends as a transport failure. The other answers here end the sign-up
// after one request.
TEST_F(SignUpTest, MapsEachAnswerAsTheTableSays)
{
    const struct {
        const char* name;
        QList<FakeAnswer> answers;
        bool credential; // an enrolment succeeds
        std::string outcome;
        int requests;
        int waits;
    } cases[] = {
        {"two conflicts", {conflict("1"), conflict("1")}, true, "transport:-1011", 2, 1},
        {"a conflict without Retry-After", {conflict("")}, true, "transport:-1011", 1, 0},
        {"a perimeter denial with no credential", {refused(401, "perimeter_denied")}, false, "perimeterDenied", 1, 0},
        {"a 401 that is not JSON", {FakeAnswer::json(401, "<html>")}, true, "invalidKey", 1, 0},
        {"a 404", {refused(404, "")}, true, "transport:-1011", 1, 0},
        {"an undecodable 201",
         {FakeAnswer::json(201, R"({"account_id":"HV","activation_key":null})")},
         true,
         "transport:decode",
         1,
         0},
        {"an answer over 4 MiB", {FakeAnswer::ofSize(5 * 1024 * 1024)}, true, "transport:-1103", 1, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        waits.clear();
        service().route("POST", enrollPath, {c.credential ? credentialAnswer(QStringLiteral("c1")) : enrollDown});
        service().route("POST", accountsPath, c.answers);
        EXPECT_EQ(signup(), c.outcome) << c.name;
        EXPECT_EQ(requestsTo(accountsPath).size(), c.requests) << c.name;
        EXPECT_EQ(int(waits.size()), c.waits) << c.name;
        TearDown();
    }
}

// The resend after a conflict and the one after a re-enrolment are separate allowances, so using
// the first does not take away the second. That makes three requests: conflict, denial, created.
TEST_F(SignUpTest, AConflictThenAPerimeterDenialStillReEnrols)
{
    backend->put(item("device_credential"), "c1");
    service().route("POST", enrollPath, {credentialAnswer(QStringLiteral("c2"))});
    service().route("POST", accountsPath, {conflict("1"), refused(401, "perimeter_denied"), created()});
    drive(coordinator->reEnrollAfterPerimeterDenial()); // the spared first denial
    EXPECT_EQ(signup(), "ok");
    const auto requests = requestsTo(accountsPath);
    ASSERT_EQ(requests.size(), 3);
    // The resend after the conflict still carries the old credential. Only the third request, sent
    // after the re-enrolment, has the new one, and it keeps the idempotency key.
    EXPECT_EQ(headerOf(requests[1], "x-device-credential"), QStringLiteral("c1"));
    EXPECT_EQ(headerOf(requests[2], "x-device-credential"), QStringLiteral("c2"));
    EXPECT_EQ(headerOf(requests[2], "idempotency-key"), idempotencyKey);

    // While re-authenticating, or after one re-enrolment, a denial is final.
    SetUp();
    backend->put(item("device_credential"), "c1");
    service().route("POST", accountsPath, {refused(401, "perimeter_denied")});
    // The first denial is spent here too, so the refusal below is due to the re-authentication
    // option and not to the coordinator sparing a first denial.
    drive(coordinator->reEnrollAfterPerimeterDenial());
    EXPECT_EQ(signup(AuthOptions{true}), "perimeterDenied");
    // The count starts over with SetUp, so the enrolment from the first half is not in it.
    EXPECT_EQ(requestsTo(enrollPath).size(), 0);
    EXPECT_EQ(signup(), "perimeterDenied"); // refused: a re-enrolment just ran
    // One request for each of the two sign-ups, so neither denial was followed by a resend.
    EXPECT_EQ(requestsTo(accountsPath).size(), 2);
}

// The limit is three rounds of up to three tries. A 503 is tried again within its round; the
// conflict opens the second round and the re-enrolment the third. The queue walks the longest
// path: 503, 503, conflict, then 503, 503, denial, then three times 503, which ends it.
TEST_F(SignUpTest, SendsAtMostNineRequests)
{
    backend->put(item("device_credential"), "c1");
    service().route("POST", enrollPath, {credentialAnswer(QStringLiteral("c2"))});
    const FakeAnswer down = refused(503, "");
    service().route("POST", accountsPath,
                    {down, down, conflict("1"), down, down, refused(401, "perimeter_denied"), down, down, down});
    drive(coordinator->reEnrollAfterPerimeterDenial());
    EXPECT_EQ(signup(), "transport:-1011");
    EXPECT_EQ(requestsTo(accountsPath).size(), 9);
}

// Sign-up writes to the same cooldown store as sign-in, with the same 60 seconds when Retry-After
// is missing. The failed enrolment does not keep the request from being sent.
TEST_F(SignUpTest, ARateLimitStartsTheCooldown)
{
    service().route("POST", enrollPath, {enrollDown});
    service().route("POST", accountsPath, {refused(429, "")});
    EXPECT_EQ(signup(), "rateLimited");
    EXPECT_EQ(AuthCooldown::shared(defaults).get(), nowSeconds() + 60);
}

// The stand-in's own routes, as the demo uses them.
class StandInFlowTest : public AuthFixture {};

TEST_F(StandInFlowTest, SignsInTheDemoAccountAndANewAccount)
{
    // Has to exist before the first sign-in, or the lines of the enrolment and that login would
    // escape the search for secrets at the end.
    LogCapture logs;
    // A key typed in lower case with spaces is the same key.
    const LoginResult demo = drive(client.login(service().demoKey().toLower().replace(u'-', u' '), {}, {}));
    EXPECT_EQ(demo.accountId, service().demoAccountId());
    EXPECT_EQ(requestsTo(enrollPath).size(), 1);
    const auto credential = stored("device_credential");
    ASSERT_TRUE(credential);
    EXPECT_EQ(drive(client.login(service().demoKey(), {}, {})).deviceId, demo.deviceId); // one device per credential

    const QString idempotencyKey = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const SignupResult created = drive(client.signup(idempotencyKey, {}, {}));
    // Repeating a sign-up with the same idempotency key must return the account already made, not
    // a second one.
    const SignupResult again = drive(client.signup(idempotencyKey, {}, {}));
    EXPECT_EQ(again.accountId, created.accountId);
    EXPECT_EQ(again.activationKey, created.activationKey);
    const LoginResult signedIn = drive(client.login(created.activationKey, {}, {}));
    EXPECT_EQ(signedIn.accountId, created.accountId);

    EXPECT_EQ(outcome(client.login(QStringLiteral("0000-0000-0000-0000"), {}, {})), "invalidKey");
    // Comes after all successful uses of the demo account, since from here on its key is refused
    // as suspended.
    ASSERT_TRUE(service().suspendAccount());
    EXPECT_EQ(outcome(client.login(service().demoKey(), {}, {})), "accountSuspended");

    // No key, credential, token or idempotency key in any log line.
    const QString all = logs.messages().join(u'\n');
    for (const QString& secret :
         {service().demoKey(), *credential, demo.accessToken, signedIn.accessToken, idempotencyKey, created.activationKey})
        EXPECT_FALSE(all.contains(secret)) << secret.toStdString();
    // These two lines prove that the capture was recording, so finding no secret above is not just
    // the result of an empty log.
    EXPECT_TRUE(logs.contains(QStringLiteral("auth: POST /api/v1/auth/login")));
    EXPECT_TRUE(logs.contains(QStringLiteral("auth: signup — HTTP 201")));
}

// Goes through the spared denial with real sign-ins where other tests spend it directly: the first
// one after the revocation fails without enrolling, and the second enrols anew and succeeds.
TEST_F(StandInFlowTest, ARevokedCredentialIsReEnrolledOnTheSecondDenial)
{
    drive(client.login(service().demoKey(), {}, {}));
    const auto first = stored("device_credential");
    service().revokeCredentials();
    EXPECT_EQ(outcome(client.login(service().demoKey(), {}, {})), "perimeterDenied"); // the first denial is spared
    EXPECT_EQ(outcome(client.login(service().demoKey(), {}, {})), "ok");
    // One enrolment from the first sign-in and one from the last; the denied sign-in between them
    // added none.
    EXPECT_EQ(requestsTo(enrollPath).size(), 2);
    EXPECT_NE(stored("device_credential"), first);
}
