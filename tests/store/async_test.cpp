/*
 * Checks the stream that hands values from a producer to a waiting coroutine, and the helper that
 * runs a function on another thread. Values queue up until next takes them, and finish ends the
 * stream once the queue is empty. Both ends learn when the other leaves: the consumer by nullopt,
 * the producer by its termination callback.
 */
#include "store/async_stream.h"
#include "store/worker.h"
#include "support/test_support.h"

#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace halvo;

TEST(AsyncStream, DeliversInOrderThenEnds)
{
    auto [stream, continuation] = AsyncStream<int>::make();
    continuation.yield(1);
    continuation.yield(2);
    continuation.finish();
    continuation.yield(3); // after finish: dropped
    EXPECT_EQ(halvo::test::run(stream.next()), std::optional<int>(1));
    EXPECT_EQ(halvo::test::run(stream.next()), std::optional<int>(2));
    EXPECT_EQ(halvo::test::run(stream.next()), std::nullopt);
}

TEST(AsyncStream, AWaitingConsumerIsWokenAndCanBeCancelled)
{
    auto [stream, continuation] = AsyncStream<int>::make(AsyncStream<int>::Buffering::newest);
    std::vector<int> got;
    // The stream and token are taken by value, so they live in the coroutine's frame while it is
    // suspended.
    auto consume = [](AsyncStream<int> s, std::vector<int>* out, std::stop_token token) -> QCoro::Task<void> {
        try {
            while (auto v = co_await s.next(token))
                out->push_back(*v);
        } catch (const CancellationError&) {
            out->push_back(-1);
        }
    };
    std::stop_source source;
    consume(stream, &got, source.get_token());
    continuation.yield(5);
    // The consumer was already waiting, so yield resumes it before returning.
    EXPECT_EQ(got, (std::vector<int>{5}));
    source.request_stop();
    // Cancellation arrives through the event loop, so it has to run before the -1 appears.
    halvo::test::drainEvents();
    EXPECT_EQ(got, (std::vector<int>{5, -1}));
}

TEST(AsyncStream, DroppingTheStreamTellsTheProducer)
{
    bool terminated = false;
    {
        auto [stream, continuation] = AsyncStream<int>::make();
        continuation.onTermination([&] { terminated = true; });
    }
    EXPECT_TRUE(terminated);

    // A producer that subscribes after the consumer left is told at once and keeps nothing.
    auto [stream, late] = AsyncStream<int>::make();
    {
        // Moving the stream into this block destroys it at the closing brace, before any callback
        // is set.
        const auto dropped = std::move(stream);
    }
    bool lateTerminated = false;
    late.onTermination([&] { lateTerminated = true; });
    EXPECT_TRUE(lateTerminated);
    EXPECT_TRUE(late.isFinished());
}

TEST(Worker, RunsOffTheMainThreadAndReturnsResultOrException)
{
    // Taken outside the lambda, since inside it currentThread would name the worker.
    QThread* main = QThread::currentThread();
    const bool offMain = halvo::test::run(onWorker([main] { return QThread::currentThread() != main; }));
    EXPECT_TRUE(offMain);
    EXPECT_THROW(halvo::test::run(onWorker([]() -> int { throw std::runtime_error("EIO"); })), std::runtime_error);
}
