/*
 * Checks how a coordinator obtains, stores and replaces the device credential, using a scripted
 * enrolment service, an in-memory keychain and a clock the tests move by hand. ensureCredential
 * enrols when nothing usable is stored and backs off after failures. reEnrollAfterPerimeterDenial
 * replaces a credential the service refused, limited by a spared first denial, a persisted
 * interval and a per-launch budget. Tests script the answer first, then drive the coordinator, and
 * judge it by the number of enrolment requests, the stored items and the log lines. Most limits
 * are probed by moving the clock to the edge of the limit.
 */
#include "auth_fixture.h"

#include "shared/halvo_log.h"

using namespace halvo;
using namespace halvo::test;

namespace {

// Shortens the fixture's calls. Enrolments are counted from the requests that reached the
// enrolment path, so a call the coordinator blocks or answers from the keychain does not raise the
// count.
class DeviceCredentialTest : public AuthFixture {
protected:
    const QString enrollPath = QStringLiteral("/api/v1/enroll");
    int enrolments() { return int(requestsTo(enrollPath).size()); }
    void ensure() { drive(coordinator->ensureCredential()); }
    bool reEnroll() { return drive(coordinator->reEnrollAfterPerimeterDenial()); }
};

} // namespace

TEST_F(DeviceCredentialTest, EnrolsOnceForConcurrentCallersAndNotAtAllWhenOneIsStored)
{
    service().route("POST", enrollPath, {credentialAnswer(QStringLiteral("cred-1"))});
    // Both calls are under way before either result is collected, so the second has to share the
    // first one's request instead of sending its own.
    Running<void> first(coordinator->ensureCredential());
    Running<void> second(coordinator->ensureCredential());
    first.get();
    second.get();
    EXPECT_EQ(enrolments(), 1);
    EXPECT_EQ(stored("device_credential"), QStringLiteral("cred-1"));
    EXPECT_EQ(stored("device_credential_anonymous"), QStringLiteral("1"));
    const QJsonObject request = requestsTo(enrollPath).first();
    EXPECT_EQ(headerOf(request, "accept"), QStringLiteral("application/json"));
    EXPECT_EQ(headerOf(request, "content-type"), QStringLiteral("application/json"));
    EXPECT_EQ(headerOf(request, "x-app-version"), QStringLiteral("1.2.3"));
    // Enrolment is the request that obtains the credential, so the header must be absent
    // altogether, not merely empty.
    EXPECT_EQ(headerOf(request, "x-device-credential"), std::nullopt);
    EXPECT_EQ(QByteArray::fromBase64(request[QStringLiteral("bodyBase64")].toString().toLatin1()), QByteArray("{}"));

    ensure();
    EXPECT_EQ(enrolments(), 1);
}

TEST_F(DeviceCredentialTest, FailedEnrolmentsBackOffOnTheLadder)
{
    service().route("POST", enrollPath, {FakeAnswer::json(503, "")});
    LogCapture logs;
    // Seconds blocked after each consecutive failure: doubling from 30 to 960, then held at 1800,
    // since 2 × 960 = 1920 would exceed that cap. The repeated last entry shows that the cap
    // stays.
    const int ladder[] = {30, 60, 120, 240, 480, 960, 1800, 1800};
    for (int step = 0; step < 8; ++step) {
        const QDateTime failedAt = *now;
        ensure();
        ASSERT_EQ(enrolments(), step + 1);
        // One second before the block ends nothing may be sent; at the exact second, set at the
        // end of the loop body, the next attempt is allowed. In step 0 that means blocked at 29 s
        // and sending at 30 s.
        setNow(failedAt.addSecs(ladder[step] - 1));
        ensure(); // still blocked: nothing sent
        EXPECT_EQ(enrolments(), step + 1) << "step " << step;
        setNow(failedAt.addSecs(ladder[step]));
    }
    EXPECT_TRUE(logs.contains(QStringLiteral("device-credential: enrollment failed — request goes out with no device credential")));
}

TEST_F(DeviceCredentialTest, ARateLimitBlocksForTheLaterOfRetryAfterAndTheBackOff)
{
    // A 429 blocks for the larger of Retry-After and the first back-off step of 30 s: 120 gives
    // 120, 10 gives 30. If the header is missing or unreadable, 60 s is used. A 200 without a
    // usable credential counts as an ordinary failure and blocks for 30 s.
    const struct {
        const char* name;
        FakeAnswer answer;
        int blockedSeconds;
    } cases[] = {
        {"429 with 120 s", FakeAnswer::json(429, "").header("Retry-After", "120"), 120},
        {"429 with 10 s", FakeAnswer::json(429, "").header("Retry-After", "10"), 30},
        {"429 without Retry-After", FakeAnswer::json(429, ""), 60},
        {"429 with an unusable Retry-After", FakeAnswer::json(429, "").header("Retry-After", "soon"), 60},
        {"200 with an empty credential", FakeAnswer::json(200, R"({"device_credential":""})"), 30},
        {"200 without a credential", FakeAnswer::json(200, R"({"other":"x"})"), 30},
        {"200 that is not JSON", FakeAnswer::json(200, "<html>"), 30},
        {"404", FakeAnswer::json(404, ""), 30},
    };
    for (const auto& c : cases) {
        // The fixture is rebuilt for each row, so the failures of one row do not lengthen the
        // back-off of the next.
        SetUp();
        service().route("POST", enrollPath, {c.answer});
        const QDateTime start = *now;
        ensure();
        setNow(start.addSecs(c.blockedSeconds - 1));
        ensure();
        EXPECT_EQ(enrolments(), 1) << c.name;
        setNow(start.addSecs(c.blockedSeconds));
        ensure();
        EXPECT_EQ(enrolments(), 2) << c.name;
        EXPECT_EQ(stored("device_credential"), std::nullopt) << c.name;
        TearDown();
    }
}

TEST_F(DeviceCredentialTest, TheFirstDenialIsSparedAndTheSecondReEnrols)
{
    backend->put(item("device_credential"), "old");
    service().route("POST", enrollPath, {credentialAnswer(QStringLiteral("new"))});
    LogCapture logs;
    // A single denial may be transient, so the first one after launch answers false and leaves the
    // stored credential alone. Only the second one enrols again.
    EXPECT_FALSE(reEnroll());
    EXPECT_EQ(stored("device_credential"), QStringLiteral("old"));
    EXPECT_TRUE(logs.contains(QStringLiteral("device-credential: first perimeter denial this launch — not re-enrolling yet")));
    EXPECT_TRUE(reEnroll());
    EXPECT_EQ(stored("device_credential"), QStringLiteral("new"));
    // The time of the re-enrolment is kept in the defaults as seconds, and later re-enrolments are
    // measured against it.
    EXPECT_EQ(defaults->value(DeviceCredentialCoordinator::reEnrollAtKey).toDouble(), nowSeconds());
    EXPECT_TRUE(logs.contains(QStringLiteral("device-credential: re-enrolled")));

    // A failed re-enrolment leaves no credential and answers false.
    setNow(now->addSecs(86400));
    service().route("POST", enrollPath, {FakeAnswer::json(500, "")});
    EXPECT_FALSE(reEnroll());
    EXPECT_EQ(stored("device_credential"), std::nullopt);
    EXPECT_TRUE(logs.contains(QStringLiteral("device-credential: re-enrollment failed")));
}

TEST_F(DeviceCredentialTest, ThePersistedIntervalSpacesReEnrolments)
{
    // A double is an offset in seconds from the current time; other values are stored as they are.
    // Only a time within the last day refuses: exactly 86,400 s ago is allowed, and a future time,
    // a missing one or one that is not a number does not block.
    const struct {
        const char* name;
        QVariant stored;
        bool allowed;
    } cases[] = {
        {"100 s ago", -100.0, false},    {"just now", 0.0, false},    {"86,400 s ago", -86400.0, true},
        {"in the future", 5000.0, true}, {"never", QVariant(), true}, {"not a number", QStringLiteral("yesterday"), true},
    };
    for (const auto& c : cases) {
        SetUp();
        service().route("POST", enrollPath, {credentialAnswer(QStringLiteral("new"))});
        if (c.stored.typeId() == QMetaType::Double)
            defaults->setValue(DeviceCredentialCoordinator::reEnrollAtKey, nowSeconds() + c.stored.toDouble());
        else if (c.stored.isValid())
            defaults->setValue(DeviceCredentialCoordinator::reEnrollAtKey, c.stored);
        LogCapture logs;
        reEnroll(); // spared
        EXPECT_EQ(reEnroll(), c.allowed) << c.name;
        EXPECT_EQ(logs.contains(QStringLiteral("device-credential: re-enrollment refused — inside the persisted interval")),
                  !c.allowed)
            << c.name;
        TearDown();
        // A row that re-enrols writes its own time to the defaults. Fresh defaults keep that value
        // from blocking a later row, above all the one that stores nothing.
        defaults = UserDefaults::inMemory();
    }
}

TEST_F(DeviceCredentialTest, TheFourthReEnrolmentWithoutAResetIsRefused)
{
    service().route("POST", enrollPath, {credentialAnswer(QStringLiteral("new"))});
    LogCapture logs;
    reEnroll(); // spared
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(reEnroll()) << i;
        // Moves past the persisted interval each time, so the refusal after the loop can only come
        // from the budget of three.
        setNow(now->addSecs(86400));
    }
    EXPECT_FALSE(reEnroll());
    EXPECT_TRUE(
        logs.contains(QStringLiteral("device-credential: re-enrollment budget exhausted — sends stay uncredentialed this launch")));
    coordinator->resetReEnrollBudget();
    EXPECT_TRUE(reEnroll());
}

// A keychain that answers with errors keeps the credential enrolled this launch; one that answers
// "nothing stored" does not.
TEST_F(DeviceCredentialTest, TheKeptCredentialStandsInOnlyWhileTheKeychainFails)
{
    service().route("POST", enrollPath, {credentialAnswer(QStringLiteral("c1")), credentialAnswer(QStringLiteral("c2"))});
    // With reading and adding both failing, the enrolled credential can live only in the
    // coordinator's memory. The second ensure must find it there and not enrol again.
    backend->setStatus(InMemoryKeychainBackend::Operation::copyData, KeychainStatus::locked);
    backend->setStatus(InMemoryKeychainBackend::Operation::add, KeychainStatus::locked);
    LogCapture logs;
    ensure();
    ensure();
    EXPECT_EQ(enrolments(), 1);
    EXPECT_TRUE(logs.contains(
        QStringLiteral("device-credential: storing the credential failed, OSStatus=-25308 — kept for this launch only")));
    // The read reports the kept credential together with the keychain failure, so a caller can
    // tell it from one that was really stored.
    auto read = drive(coordinator->readCredential());
    EXPECT_EQ(read.credential, QStringLiteral("c1"));
    EXPECT_TRUE(read.failure);

    // The keychain answers again, with nothing stored: the kept one is forgotten and a new one enrolled.
    backend->setStatus(InMemoryKeychainBackend::Operation::copyData, std::nullopt);
    backend->setStatus(InMemoryKeychainBackend::Operation::add, std::nullopt);
    ensure();
    EXPECT_EQ(enrolments(), 2);
    EXPECT_EQ(stored("device_credential"), QStringLiteral("c2"));

    // An empty stored credential is none: enrolled over.
    backend->put(item("device_credential"), "");
    service().route("POST", enrollPath, {credentialAnswer(QStringLiteral("c3"))});
    ensure();
    EXPECT_EQ(enrolments(), 3);
    EXPECT_EQ(stored("device_credential"), QStringLiteral("c3"));
}
