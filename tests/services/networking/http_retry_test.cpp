/*
 * Tests the retry loop around an HTTP request and the reading of Retry-After. A script plays
 * answers and errors in order in place of the network, and RetryRun wires it to a test clock that
 * records each wait asked for, so no test really sleeps. Wall time and random bits are fixed too,
 * which makes dates and jitter exact. The last tests call the delay and date parsers directly.
 */
#include "services/networking/http_retry.h"
#include "services/networking/url_error.h"
#include "store/cancellation.h"
#include "support/test_support.h"
#include "run_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <variant>

namespace halvo {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// Dates in Retry-After are measured from this moment: 12:00:30 GMT on the same day is 30 seconds
// ahead.
const QDateTime wallNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0), Qt::UTC);

HTTPResult answer(int status, HTTPHeaders headers = {}, QByteArray body = {})
{
    return HTTPResult{std::move(body), HTTPURLResponse{QUrl(QStringLiteral("https://api.test/x")), status, std::move(headers)}};
}

using Step = std::variant<HTTPResult, URLError>;

struct Script {
    std::vector<Step> steps;
    int attempts = 0;
};

// The script is taken by value, so the coroutine keeps it alive while suspended. The last step
// repeats, so one 502 serves every attempt. There must be at least one step.
QCoro::Task<HTTPResult> play(std::shared_ptr<Script> script)
{
    const Step step = script->steps.at(std::min<size_t>(script->attempts, script->steps.size() - 1));
    // Counted before a possible throw, so attempts that end in an error count as well.
    ++script->attempts;
    if (const auto* error = std::get_if<URLError>(&step))
        throw *error;
    co_return std::get<HTTPResult>(step);
}

// Runs withHTTPRetry on virtual time, recording each wait it asks for.
struct RetryRun {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<std::vector<double>> waits = std::make_shared<std::vector<double>>();
    TestClock testClock;
    // options() copies this value, so set it before calling options() or run().
    std::uint64_t randomBits = 0; // 0: no jitter; max: full jitter

    HTTPRetryOptions options()
    {
        HTTPRetryOptions o;
        const Clock inner = testClock.clock();
        // Notes the requested wait, then hands it to the test clock, where it ends when the test
        // moves time.
        o.clock = Clock{inner.now, [inner, waits = waits](Clock::Duration d, std::stop_token t) {
                            waits->push_back(Seconds(d).count());
                            return inner.sleep(d, std::move(t));
                        }};
        o.date = Date::constant(wallNow);
        o.random = Random{[bits = randomBits] { return bits; }};
        return o;
    }

    test::Running<HTTPResult> start(std::vector<Step> steps, HTTPRetryOptions o, std::stop_token token = {})
    {
        script->steps = std::move(steps);
        return test::Running<HTTPResult>(withHTTPRetry(
            std::move(o), [s = script] { return play(s); }, token));
    }

    // Lets every wait elapse until the run ends.
    Step run(std::vector<Step> steps) { return run(std::move(steps), options()); }
    Step run(std::vector<Step> steps, HTTPRetryOptions o)
    {
        auto running = start(std::move(steps), std::move(o));
        // Events are drained first so that the coroutine reaches its wait; only then can the clock
        // let that wait elapse.
        while (!running.done()) {
            test::drainEvents();
            testClock.run();
        }
        // Turns a final URLError into a value so that tests can inspect it. Other exceptions pass
        // through and fail the test.
        try {
            return running.get();
        } catch (const URLError& e) {
            return e;
        }
    }
};

// An error gives 0, which matches no status the tests expect.
int statusOf(const Step& s)
{
    return std::holds_alternative<HTTPResult>(s) ? std::get<HTTPResult>(s).response.statusCode : 0;
}

TEST(HTTPRetryTest, ThreeServerErrorsMakeThreeAttemptsAndTwoWaits)
{
    RetryRun run;
    // The base wait doubles from 0.5 to 1 second and none follows the third attempt. When attempts
    // run out, the last answer is returned, not thrown.
    EXPECT_EQ(statusOf(run.run({answer(502)})), 502);
    EXPECT_EQ(run.script->attempts, 3);
    EXPECT_THAT(*run.waits, ::testing::ElementsAre(0.5, 1.0));

    RetryRun jittered;
    // All bits set draws the largest jitter, half the base: 0.5 + 0.25 and 1.0 + 0.5.
    jittered.randomBits = ~std::uint64_t(0);
    jittered.run({answer(502)});
    ASSERT_EQ(jittered.waits->size(), 2u);
    EXPECT_NEAR(jittered.waits->at(0), 0.75, 1e-6);
    EXPECT_NEAR(jittered.waits->at(1), 1.5, 1e-6);
}

// Both ends of the jitter's range can be drawn: none, and exactly half the base.
TEST(HTTPRetryTest, JitterIsDrawnFromTheClosedRange)
{
    const auto fixed = [](std::uint64_t bits) { return Random{[bits] { return bits; }}; };
    EXPECT_EQ(retryJitter(0.5, fixed(0)), 0.0);
    EXPECT_EQ(retryJitter(0.5, fixed(~std::uint64_t(0))), 0.25);
    EXPECT_EQ(retryJitter(2.0, fixed(~std::uint64_t(0))), 1.0);
    // The top bit alone is the middle of the 64-bit range, so the result must lie strictly inside
    // the limits.
    const double middle = retryJitter(1.0, fixed(std::uint64_t(1) << 63));
    EXPECT_GT(middle, 0.0);
    EXPECT_LT(middle, 0.5);
}

struct RetryAfterCase {
    const char* name;
    int status;
    QByteArray retryAfter;
    double firstWait;
};

class RetryAfterWaitTest : public ::testing::TestWithParam<RetryAfterCase> {};

TEST_P(RetryAfterWaitTest, FirstWait)
{
    RetryRun run;
    const auto& c = GetParam();
    EXPECT_EQ(statusOf(run.run({answer(c.status, {{"Retry-After", c.retryAfter}}), answer(200)})), 200);
    EXPECT_EQ(run.script->attempts, 2);
    ASSERT_EQ(run.waits->size(), 1u);
    EXPECT_NEAR(run.waits->at(0), c.firstWait, 1e-6);
}

// A usable value replaces the 0.5 second base wait but is capped at 5: 2 stays 2, while 120 and a
// date 30 seconds ahead both become 5. Zero, negative, past or unreadable values fall back to 0.5,
// as does a header on a 500.
INSTANTIATE_TEST_SUITE_P(Table, RetryAfterWaitTest,
                         ::testing::Values(RetryAfterCase{"seconds2", 503, "2", 2.0}, RetryAfterCase{"seconds120", 503, "120", 5.0},
                                           RetryAfterCase{"zero", 503, "0", 0.5}, RetryAfterCase{"negative", 503, "-4", 0.5},
                                           RetryAfterCase{"dateAhead", 503, "Sun, 01 Mar 2026 12:00:30 GMT", 5.0},
                                           RetryAfterCase{"datePast", 503, "Sun, 01 Mar 2026 11:00:00 GMT", 0.5},
                                           RetryAfterCase{"garbage", 503, "soon", 0.5}, RetryAfterCase{"onlyOn503", 500, "3", 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HTTPRetryTest, TransientErrorsAreRetriedOthersThrownAtOnce)
{
    RetryRun timedOut;
    EXPECT_EQ(statusOf(timedOut.run({URLError(URLError::Code::timedOut), answer(200)})), 200);
    EXPECT_THAT(*timedOut.waits, ::testing::ElementsAre(0.5));

    // Being offline or failing the secure handshake is not retried: one attempt, no wait, and the
    // same error comes out.
    for (auto code : {URLError::Code::notConnectedToInternet, URLError::Code::secureConnectionFailed}) {
        RetryRun run;
        const Step s = run.run({URLError(code), answer(200)});
        ASSERT_TRUE(std::holds_alternative<URLError>(s));
        EXPECT_EQ(std::get<URLError>(s).code, code);
        EXPECT_EQ(run.script->attempts, 1);
        EXPECT_TRUE(run.waits->empty());
    }

    RetryRun lost; // the last attempt's error is thrown as it is
    const Step s = lost.run({URLError(URLError::Code::networkConnectionLost)});
    ASSERT_TRUE(std::holds_alternative<URLError>(s));
    EXPECT_EQ(std::get<URLError>(s).code, URLError::Code::networkConnectionLost);
    EXPECT_EQ(lost.script->attempts, 3);
}

TEST(HTTPRetryTest, NoNodesAvailableIsFinalForTheAuthenticatedPredicateOnly)
{
    const HTTPResult noNodes = answer(500, {}, R"({"error":"no_nodes_available"})");
    RetryRun authenticated;
    HTTPRetryOptions o = authenticated.options();
    // The predicate sees the response body and can stop a retry that the status alone would allow.
    // The plain run below makes three attempts at the same answer.
    o.shouldRetry = retryUnlessNoNodes;
    EXPECT_EQ(statusOf(authenticated.run({noNodes}, o)), 500);
    EXPECT_EQ(authenticated.script->attempts, 1);

    RetryRun plain;
    plain.run({noNodes});
    EXPECT_EQ(plain.script->attempts, 3);

    // Only the one known error code stops the retries. Another code, a body that is not JSON or an
    // empty one leaves them on.
    EXPECT_TRUE(retryUnlessNoNodes(R"({"error":"node_full"})"));
    EXPECT_TRUE(retryUnlessNoNodes("<html>"));
    EXPECT_TRUE(retryUnlessNoNodes(""));
}

TEST(HTTPRetryTest, CancellationDuringAWaitEndsTheRunAtOnce)
{
    RetryRun run;
    std::stop_source stop;
    auto running = run.start({answer(502)}, run.options(), stop.get_token());
    // Brings the run into its first wait, so the stop request arrives during the sleep and not
    // before the first attempt.
    test::drainEvents();
    ASSERT_EQ(run.waits->size(), 1u);
    stop.request_stop();
    EXPECT_THROW(running.get(), CancellationError);
    // Letting time pass after the cancellation must not wake a second attempt.
    run.testClock.run();
    test::drainEvents();
    EXPECT_EQ(run.script->attempts, 1);
}

TEST(RetryAfterDelayTest, ReadsSecondsAndDates)
{
    const auto delay = [](std::optional<QByteArray> value) -> std::optional<double> {
        HTTPURLResponse r;
        // The name is in lower case here and capitalised in the table above; both are found.
        if (value)
            r.headers.append({"retry-after", *value});
        const auto d = retryAfterDelay(r, wallNow);
        return d ? std::optional(Seconds(*d).count()) : std::nullopt;
    };
    EXPECT_EQ(delay(" 7 "), 7.0);
    EXPECT_EQ(delay("+7"), 7.0);
    // The parser has its own cap of one hour, apart from the 5 seconds the retry loop allows. A
    // number too large to read gives no value instead of the cap.
    EXPECT_EQ(delay("5000"), 3600.0);
    EXPECT_EQ(delay("7.5"), std::nullopt);
    EXPECT_EQ(delay("0"), std::nullopt);
    EXPECT_EQ(delay("-7"), std::nullopt);
    EXPECT_EQ(delay(""), std::nullopt);
    EXPECT_EQ(delay(std::nullopt), std::nullopt);
    EXPECT_EQ(delay("99999999999999999999"), std::nullopt);
    EXPECT_EQ(delay("Sun, 01 Mar 2026 12:00:30 GMT"), 30.0);
    // EST is five hours behind GMT, so 07:00:30 is the same moment as 12:00:30 GMT.
    EXPECT_EQ(delay("Sun, 01 Mar 2026 07:00:30 EST"), 30.0);
    EXPECT_EQ(delay("Mon, 02 Mar 2026 12:00:00 GMT"), 3600.0);
    // A date equal to now leaves nothing to wait for and gives no value, like "0".
    EXPECT_EQ(delay("Sun, 01 Mar 2026 12:00:00 GMT"), std::nullopt);
    EXPECT_EQ(delay("Sunday, 01-Mar-26 12:00:30 GMT"), std::nullopt);
}

TEST(RetryAfterDelayTest, HTTPDatesReadTheSameInAnyLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const auto date = parseHTTPDate(QStringLiteral("Sun, 06 Nov 1994 08:49:37 GMT"));
    // The default locale belongs to the whole process. It is restored before the assertion, which
    // would leave the test early and pass German on to later tests.
    QLocale::setDefault(saved);
    ASSERT_TRUE(date);
    EXPECT_EQ(date->toSecsSinceEpoch(), 784111777);
    // The form is right but the day does not exist, and in the next case the zone is unknown; both
    // are refused rather than adjusted.
    EXPECT_FALSE(parseHTTPDate(QStringLiteral("Sun, 31 Feb 1994 08:49:37 GMT")));
    EXPECT_FALSE(parseHTTPDate(QStringLiteral("Sun, 06 Nov 1994 08:49:37 XYZ")));
}

} // namespace
} // namespace halvo
