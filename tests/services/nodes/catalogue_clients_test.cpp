// The node-list and exit-address clients against the local stand-in over TLS: the request double
// sends through the real pinned session, as the authenticated pipeline does.
#include "models/auth_models.h"
#include "services/networking/pinned_session.h"
#include "services/networking/url_error.h"
#include "services/nodes/geo_client.h"
#include "services/nodes/nodes_cache_storage.h"
#include "services/nodes/nodes_client.h"
#include "shared/cancellation.h"
#include "shared/halvo_log.h"
#include "support/fake_service_test.h"
#include "support/file_helpers.h"
#include "support/test_support.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace halvo;
using test::FakeAnswer;
using test::FakeService;

namespace {

const QByteArray goodNode = R"({"id":4,"name":"de-1","ip":"127.0.0.12","country":"Germany","country_code":"DE","status":"online"})";
const QByteArray otherNode =
    R"({"id":9,"name":"nl-1","ip":"127.0.0.15","country":"Netherlands","country_code":"NL","status":"online"})";

// Times are offsets from a fixed noon, to the millisecond: `at(-1000)` is 11:43:20.
QDateTime at(double secondsAfter)
{
    return QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC).addMSecs(qint64(secondsAfter * 1000));
}

// What a call ended with: a value, or the case of the error it threw.
struct Outcome {
    bool ok = false;
    std::string error; // "NodesError.decode", "AuthError.sessionExpired", "cancelled", ...
};

// Turns the end of a task into something a table row can compare; a returned value is dropped.
// `CancellationError` has its own handler ahead of the general one, so it is told apart from
// errors that are named by their `what()`.
template<class T>
Outcome outcomeOf(QCoro::Task<T> task)
{
    try {
        test::run(std::move(task));
        return {true, {}};
    } catch (const CancellationError&) {
        return {false, "cancelled"};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
}

// The `co_return` is never reached, but it makes this a coroutine. The exception is therefore kept
// in the task and comes out at the `co_await`, as a failed send would, and not at the call itself.
QCoro::Task<HTTPResult> throwing(std::exception_ptr error)
{
    std::rethrow_exception(error);
    co_return HTTPResult{};
}

class CatalogueClientsTest : public test::FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        if (HasFatalFailure())
            return;
        PinnedSession::Configuration c;
        c.pinnedKeyHashes = {service_->leafPin()};
        c.extraTrustAnchors = service_->trustAnchors();
        c.clock = clock_.clock();
        session_ = std::make_unique<PinnedSession>(c);
        cache_.emplace(NodesCacheStorage::make(NodesCache::fileURL(dir_.path())));
    }
    void TearDown() override
    {
        session_.reset();
        test::drainEvents();
    }

    // Through the pinned session, as the pipeline sends; `replace` stands in for the pipeline's own failures.
    SignedInRequest request()
    {
        // `replaceWith_` is read at each send, not when the client is built, so a case can set it
        // at any time before the fetch. When it is set, nothing reaches the service.
        return SignedInRequest{[this](URLRequest r, std::stop_token token) -> QCoro::Task<HTTPResult> {
            if (replaceWith_)
                return throwing(replaceWith_);
            return session_->cappedData(std::move(r), apiResponseCap, std::move(token));
        }};
    }
    // Each call builds a new client over the same `cache_`, so what one client's fetch stores is
    // seen by the next. The date reads `now_` when asked, so moving `now_` also affects clients
    // that exist already.
    NodesClient nodes()
    {
        return NodesClient::make(service_->url(), request(), *cache_, Date{[this] { return now_; }});
    }
    GeoClient geo() { return GeoClient::make(service_->url(), request()); }

    // Stores a cache with one node, id 9, fetched 1000 seconds before noon, and returns the same
    // value for later comparison.
    NodesCache seeded()
    {
        NodesCache c;
        c.nodes = {Node::decode(QJsonDocument::fromJson(otherNode).object())};
        c.recommendedNodeId = 9;
        c.lastFetched = at(-1000);
        cache_->set(c);
        return c;
    }

    TestClock clock_;
    std::unique_ptr<PinnedSession> session_;
    QTemporaryDir dir_;
    std::optional<Shared<NodesCache>> cache_;
    QDateTime now_ = at(0);
    std::exception_ptr replaceWith_;
};


TEST_F(CatalogueClientsTest, NodeListAnswersAndFailures)
{
    // The rows separate near cases: an empty `nodes` array is a valid list, a missing one is a
    // decode failure, and in `mixed` the two entries that are no nodes are dropped while node 4
    // stays. An `AuthError` passes through unchanged. A `URLError` with code `cancelled` becomes
    // `transport`, because the caller's own token was never stopped.
    const struct {
        const char* name;
        QList<FakeAnswer> answers;
        std::exception_ptr pipelineError;
        const char* error; // nullptr: returns the list and replaces the cache
        QList<qint64> ids;
        std::optional<qint64> recommended;
    } cases[] = {
        {"good",
         {FakeAnswer::json(200, "{\"nodes\":[" + goodNode + "," + otherNode + "],\"total\":2,\"recommended_node_id\":9}")},
         {},
         nullptr,
         {4, 9},
         9},
        {"mixed", {FakeAnswer::json(200, "{\"nodes\":[" + goodNode + ",{\"id\":\"x\"},7]}")}, {}, nullptr, {4}, std::nullopt},
        {"empty", {FakeAnswer::json(200, R"({"nodes":[],"total":0})")}, {}, nullptr, {}, std::nullopt},
        {"without nodes", {FakeAnswer::json(200, R"({"total":3})")}, {}, "NodesError.decode", {}, {}},
        {"not an object", {FakeAnswer::json(200, R"([1,2])")}, {}, "NodesError.decode", {}, {}},
        {"429", {FakeAnswer::json(429, R"({"error":"rate_limited"})")}, {}, "NodesError.rateLimited", {}, {}},
        {"503", {FakeAnswer::json(503, "{}")}, {}, "NodesError.transport", {}, {}},
        {"404", {FakeAnswer::json(404, "{}")}, {}, "NodesError.transport", {}, {}},
        {"dropped", {FakeAnswer::dropped()}, {}, "NodesError.unreachable", {}, {}},
        {"over the cap", {FakeAnswer::ofSize(apiResponseCap + 1)}, {}, "NodesError.transport", {}, {}},
        {"ended sign-in", {}, std::make_exception_ptr(AuthError::sessionExpired()), "AuthError.sessionExpired", {}, {}},
        {"cancelled elsewhere", {}, std::make_exception_ptr(URLError(URLError::Code::cancelled)), "NodesError.transport", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_->route("GET", QStringLiteral("/api/v1/nodes"), c.answers);
        replaceWith_ = c.pipelineError;
        // Seeded anew in each turn, since a successful case replaces the cache and the failing
        // ones need a known value to compare with.
        const NodesCache before = seeded();
        now_ = at(0);
        std::optional<NodesClient::List> list;
        // The list goes out through a pointer because `outcomeOf` drops the task's value. After a
        // failure `list` stays empty, which is why the error branch leaves the turn before it is
        // read.
        const Outcome o = outcomeOf([](NodesClient n, std::optional<NodesClient::List>* out) -> QCoro::Task<void> {
            *out = co_await n.fetch({});
        }(nodes(), &list));
        if (c.error) {
            EXPECT_EQ(o.error, c.error);
            EXPECT_EQ(cache_->get(), before) << "a failure keeps the cache";
            continue;
        }
        ASSERT_TRUE(o.ok) << o.error;
        QList<qint64> ids;
        for (const Node& n : list->nodes)
            ids << n.id;
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(list->recommendedNodeId, c.recommended) << "an absent id clears the cached one";
        EXPECT_EQ(nodes().cached(), list) << "an empty list is cached as a list";
        EXPECT_EQ(nodes().cacheAge(), 0.0);
    }
}

TEST_F(CatalogueClientsTest, TheCallersStopPassesThroughAsCancellation)
{
    service_->route("GET", QStringLiteral("/api/v1/nodes"), {FakeAnswer::stalled()});
    service_->route("GET", QStringLiteral("/api/v1/geo"), {FakeAnswer::stalled()});
    const NodesCache before = seeded();
    for (int which = 0; which < 2; ++which) {
        std::stop_source stop;
        // The client and token are passed as parameters, which the coroutine frame keeps. Captures
        // would live in the temporary lambda, which is gone at the end of this statement, while
        // the task is still waiting.
        auto task = which == 0
            ? [](NodesClient n, std::stop_token t) -> QCoro::Task<void> { co_await n.fetch(t); }(nodes(), stop.get_token())
            : [](GeoClient g, std::stop_token t) -> QCoro::Task<void> { co_await g.fetch(t); }(geo(), stop.get_token());
        // Requests are not reset between the turns, so the second waits for a count of 2. The wait
        // also makes sure that the stop meets a fetch already under way.
        ASSERT_TRUE(service_->waitForRequests(which + 1));
        stop.request_stop();
        EXPECT_EQ(outcomeOf(std::move(task)).error, "cancelled");
    }
    EXPECT_EQ(cache_->get(), before);
}

TEST_F(CatalogueClientsTest, FreshnessFollowsTheDate)
{
    EXPECT_EQ(nodes().cached(), std::nullopt) << "never fetched";
    EXPECT_EQ(nodes().cacheAge(), std::nullopt);
    EXPECT_FALSE(nodes().isCacheFresh());
    seeded();
    // An age of exactly 300 seconds is still fresh and one millisecond more is not. The row -5
    // sets `now_` to `at(-1005)`, five seconds before the stored fetch time, so the age is
    // negative.
    const struct {
        double secondsAfterFetch;
        bool fresh;
    } cases[] = {{0, true}, {300.0, true}, {300.001, false}, {-5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondsAfterFetch);
        now_ = at(-1000 + c.secondsAfterFetch);
        EXPECT_NEAR(*nodes().cacheAge(), c.secondsAfterFetch, 1e-6);
        EXPECT_EQ(nodes().isCacheFresh(), c.fresh) << "a fetch time in the future is stale";
    }
}

TEST_F(CatalogueClientsTest, ADamagedCacheFileReadsEmptyAndTheNextFetchReplacesIt)
{
    QTemporaryDir dir;
    const QString file = NodesCache::fileURL(dir.path());
    // The JSON breaks off in the middle of a node. `cache_` is then rebuilt over this file so that
    // `nodes()` uses it, and the last check reads the disk, not the shared value, to see that the
    // fetch wrote a whole file.
    ASSERT_TRUE(test::writeFile(file, R"({"nodes":[{"id":1)"));
    cache_.emplace(NodesCacheStorage::make(file));
    EXPECT_EQ(nodes().cached(), std::nullopt);
    EXPECT_FALSE(nodes().isCacheFresh());
    service_->route("GET", QStringLiteral("/api/v1/nodes"), {FakeAnswer::json(200, "{\"nodes\":[" + goodNode + "]}")});
    EXPECT_TRUE(outcomeOf(nodes().fetch({})).ok);
    EXPECT_EQ(NodesCache::decode(test::readFile(file)).nodes.size(), 1);
}

TEST_F(CatalogueClientsTest, ExitAddressAnswersAndFailuresWithOneLogLineEach)
{
    // The log line carries a status only if an answer arrived, so dropped and replaced sends have
    // none. An ended sign-in and a 429 both come out as `transport` here, where `NodesClient`
    // gives `AuthError.sessionExpired` and `NodesError.rateLimited`. A 204 counts as a success
    // status and fails on its empty body.
    const struct {
        const char* name;
        QList<FakeAnswer> answers;
        std::exception_ptr pipelineError;
        const char* error;
        const char* line;
    } cases[] = {
        {"whole",
         {FakeAnswer::json(200, R"({"ip":"203.0.113.24","country":"Netherlands","country_code":"NL","lat":52.3,"lng":4.9})")},
         {},
         nullptr,
         "geo: fetch — HTTP 200"},
        {"only ip", {FakeAnswer::json(200, R"({"ip":"203.0.113.24"})")}, {}, nullptr, "geo: fetch — HTTP 200"},
        {"lat as text",
         {FakeAnswer::json(200, R"({"ip":"203.0.113.24","lat":"52"})")},
         {},
         "GeoError.decode",
         "geo: fetch failed — decode, HTTP 200"},
        {"204 empty", {FakeAnswer::json(204, "")}, {}, "GeoError.decode", "geo: fetch failed — decode, HTTP 204"},
        {"429", {FakeAnswer::json(429, "{}")}, {}, "GeoError.transport", "geo: fetch failed — transport, HTTP 429"},
        {"503", {FakeAnswer::json(503, "{}")}, {}, "GeoError.transport", "geo: fetch failed — transport, HTTP 503"},
        {"dropped", {FakeAnswer::dropped()}, {}, "GeoError.unreachable", "geo: fetch failed — unreachable"},
        {"time-out",
         {},
         std::make_exception_ptr(URLError(URLError::Code::timedOut)),
         "GeoError.unreachable",
         "geo: fetch failed — unreachable"},
        {"ended sign-in",
         {},
         std::make_exception_ptr(AuthError::sessionExpired()),
         "GeoError.transport",
         "geo: fetch failed — transport"},
        {"cancelled elsewhere",
         {},
         std::make_exception_ptr(URLError(URLError::Code::cancelled)),
         "GeoError.transport",
         "geo: fetch failed — transport"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_->route("GET", QStringLiteral("/api/v1/geo"), c.answers);
        replaceWith_ = c.pipelineError;
        // Made anew in each turn, so it holds the lines of this fetch alone; comparing whole lists
        // also catches a second line.
        LogCapture capture;
        const Outcome o = outcomeOf(geo().fetch({}));
        EXPECT_EQ(o.error, c.error ? c.error : "");
        EXPECT_EQ(capture.messages(QStringLiteral("geo")), QStringList{QString::fromUtf8(c.line)});
    }
}

TEST_F(CatalogueClientsTest, TheStandInServesADemoCatalogue)
{
    const Outcome o = outcomeOf(nodes().fetch({}));
    ASSERT_TRUE(o.ok) << o.error;
    const auto list = *nodes().cached();
    EXPECT_GE(list.nodes.size(), 10);
    QSet<QString> countries;
    for (const Node& n : list.nodes)
        countries.insert(n.country);
    EXPECT_GE(countries.size(), 5);
    EXPECT_TRUE(list.recommendedNodeId.has_value());
    EXPECT_TRUE(outcomeOf(geo().fetch({})).ok);
}

} // namespace
