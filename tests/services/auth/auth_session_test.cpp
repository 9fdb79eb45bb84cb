/*
 * Checks the process-wide sign-in state and the stored cooldown end. The session tests drive
 * AuthSession through its static calls and compare the whole state with one built by signedIn or
 * ended. Because that state outlives a test, the fixture ends the session before each one and
 * removes the account hook after it. The cooldown test needs no fixture, as it passes its own
 * in-memory or temporary-file defaults to each call.
 */
#include "services/auth/auth_session.h"
#include "support/test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;

namespace {

using Reason = SessionEndReason;

// One call to make on AuthSession; kind decides which of the other two fields is read. An end step
// therefore passes {} for the token, and a set step leaves the reason out.
struct Step {
    enum Kind { set, end } kind;
    QString token;                // set
    std::optional<Reason> reason; // end
};

// The state expected after apply has set the same token: "t1" goes with account "HVt1". Both
// functions build these values separately, so a change to one needs the same change in the other.
// The empty end reason makes the comparison fail if a new sign-in keeps an old reason.
AuthSessionState signedIn(const QString& token)
{
    return AuthSessionState{token, QStringLiteral("HV") + token, QStringLiteral("dev"), QStringLiteral("active"), std::nullopt};
}

// Everything but the reason stays at its default, so a comparison also fails if ending leaves a
// token or account behind.
AuthSessionState ended(std::optional<Reason> reason)
{
    AuthSessionState s;
    s.endReason = reason;
    return s;
}

void apply(const Step& step)
{
    if (step.kind == Step::set)
        AuthSession::set(step.token, QStringLiteral("HV") + step.token, QStringLiteral("dev"), QStringLiteral("active"));
    else
        AuthSession::end(step.reason);
}

class AuthSessionTest : public ::testing::Test {
protected:
    void SetUp() override { AuthSession::end(std::nullopt); }
    // The hook set by a test captures that test's locals by reference. They are gone once its body
    // returns, so the hook must be removed before a later test calls set.
    void TearDown() override { AuthSession::setMakeAccountCurrent({}); }
};

} // namespace

TEST_F(AuthSessionTest, SetAndEndSequencesLeaveTheSessionInItsLastShape)
{
    const struct {
        const char* name;
        std::vector<Step> steps;
        AuthSessionState expected;
    } cases[] = {
        {"set", {{Step::set, "t1"}}, signedIn("t1")},
        {"set after a key-rotated end clears the reason",
         {{Step::set, "t1"}, {Step::end, {}, Reason::keyRotated}, {Step::set, "t2"}},
         signedIn("t2")},
        {"end with a reason", {{Step::set, "t1"}, {Step::end, {}, Reason::accountDeleted}}, ended(Reason::accountDeleted)},
        {"a reasonless end removes the reason",
         {{Step::set, "t1"}, {Step::end, {}, Reason::accountDeleted}, {Step::end, {}, std::nullopt}},
         ended(std::nullopt)},
        {"end before any set", {{Step::end, {}, Reason::keyRotated}}, ended(Reason::keyRotated)},
        {"set twice", {{Step::set, "t1"}, {Step::set, "t2"}}, signedIn("t2")},
    };
    for (const auto& c : cases) {
        // Each case starts without a session or reason, so "end before any set" does not inherit
        // what the case before it left.
        AuthSession::end(std::nullopt);
        for (const Step& step : c.steps)
            apply(step);
        EXPECT_EQ(AuthSession::current(), c.expected) << c.name;
    }
}

TEST_F(AuthSessionTest, ObserversHearEverySetAndEndEvenOfAnEqualValue)
{
    // Subscribing comes before the changes. The first read yields the state at that time, the
    // reasonless end from SetUp, and the later reads yield the changes.
    auto stream = AuthSession::shared().changes();
    EXPECT_EQ(test::run(stream.next()), std::optional(ended(std::nullopt)));
    AuthSession::end(std::nullopt); // equal: still told
    AuthSession::set(QStringLiteral("t"), QStringLiteral("HVt"), QStringLiteral("dev"), QStringLiteral("active"));
    AuthSession::set(QStringLiteral("t"), QStringLiteral("HVt"), QStringLiteral("dev"), QStringLiteral("active"));
    // All three changes were made before this read, so the stream has to queue them: one end, then
    // two equal sign-ins. If equal values were merged, the last read would have nothing to return.
    EXPECT_EQ(test::run(stream.next()), std::optional(ended(std::nullopt)));
    EXPECT_EQ(test::run(stream.next()), std::optional(signedIn("t")));
    EXPECT_EQ(test::run(stream.next()), std::optional(signedIn("t")));
}

TEST_F(AuthSessionTest, SnapshotsStayAsTheyWereTaken)
{
    AuthSession::set(QStringLiteral("t"), QStringLiteral("HVt"), QStringLiteral("dev"), QStringLiteral("active"));
    // Holds a copy; the end that follows must change what current returns but not this value.
    const AuthSessionState before = AuthSession::current();
    AuthSession::end(Reason::accountDeleted);
    EXPECT_EQ(before.accessToken, QStringLiteral("t"));
    EXPECT_EQ(AuthSession::current().accessToken, std::nullopt);
}

TEST_F(AuthSessionTest, TheAccountIsMadeCurrentBeforeTheSessionChanges)
{
    QTemporaryDir container;
    // Names the folder the hook is expected to receive as its second argument.
    qputenv("HALVO_APP_GROUP_DIR", container.path().toUtf8());
    std::vector<std::pair<QString, std::optional<QString>>> calls;
    std::optional<QString> tokenDuringCall;
    AuthSession::setMakeAccountCurrent([&](const QString& accountId, const std::optional<QString>& dir) {
        calls.emplace_back(accountId, dir);
        // Reads the session from inside the hook. "none" means the hook ran while no token was set
        // yet; nullopt would mean that it never ran.
        tokenDuringCall = AuthSession::current().accessToken.value_or(QStringLiteral("none"));
    });
    AuthSession::set(QStringLiteral("t"), QStringLiteral("HV1"), QStringLiteral("dev"), QStringLiteral("active"));
    // The variable belongs to the whole process, so it is removed before the ASSERT below, which
    // can leave the test early.
    qunsetenv("HALVO_APP_GROUP_DIR");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, QStringLiteral("HV1"));
    EXPECT_EQ(calls[0].second, container.path());
    EXPECT_EQ(tokenDuringCall, QStringLiteral("none"));
    AuthSession::end(std::nullopt);
    EXPECT_EQ(calls.size(), 1u); // ending touches no analytics folder
}

TEST(AuthCooldown, StoresTheEndAndReadsUnusableValuesAsNever)
{
    auto defaults = UserDefaults::inMemory();
    EXPECT_EQ(AuthCooldown::shared(defaults).get(), -1.0);
    // The half second shows that fractions survive: 1,700,000,000,500 ms plus 120 s is stored as
    // 1700000120.5 seconds. A half is exact in a double, so plain equality works.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(1'700'000'000'500, Qt::UTC);
    AuthCooldown::begin(t.addSecs(120), defaults);
    EXPECT_EQ(AuthCooldown::shared(defaults).get(), 1'700'000'120.5);
    AuthCooldown::begin(t.addSecs(60), defaults); // a shorter one moves the end earlier
    EXPECT_EQ(defaults->value(QStringLiteral("authCooldownEnd")).toDouble(), 1'700'000'060.5);

    // Values of another kind read as -1; the INI file's numeric text reads as the number.
    const struct {
        // The refused values include some that QVariant itself would convert: true would become 1,
        // and "nan" would parse as a number.
        QVariant stored;
        std::optional<double> read;
    } cases[] = {
        {QStringLiteral("1700000000.25"), 1700000000.25},
        {QStringLiteral("soon"), std::nullopt},
        {true, std::nullopt},
        {QStringList{QStringLiteral("1")}, std::nullopt},
        {42, 42.0},
        {QStringLiteral("nan"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(userDefaultsDouble(c.stored), c.read) << c.stored.toString().toStdString();

    QTemporaryDir dir;
    auto file = UserDefaults::file(dir.filePath(QStringLiteral("defaults.ini")));
    AuthCooldown::begin(t, file);
    // A second object on the same path, opened while the first still exists, must already see the
    // value written.
    auto reopened = UserDefaults::file(dir.filePath(QStringLiteral("defaults.ini")));
    EXPECT_EQ(AuthCooldown::shared(reopened).get(), 1'700'000'000.5);
    reopened->setValue(QStringLiteral("authCooldownEnd"), QStringLiteral("garbage"));
    // Unreadable text in the file gives the same -1 as a cooldown that was never stored.
    EXPECT_EQ(AuthCooldown::shared(UserDefaults::file(dir.filePath(QStringLiteral("defaults.ini")))).get(), -1.0);
}
