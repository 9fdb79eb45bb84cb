#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace halvo {

struct Wakeup;

// Monotonic time and cancellable sleep. Live: the steady clock and a Qt timer. Tests use
// TestClock, whose time only moves when the test advances it.
struct Clock {
    using Duration = std::chrono::nanoseconds;
    // Time since an arbitrary origin; only differences mean anything.
    using Instant = std::chrono::nanoseconds;

    std::function<Instant()> now;
    // Ends after `duration`, or with CancellationError as soon as stop is requested.
    std::function<QCoro::Task<void>(Duration, std::stop_token)> sleep;

    static Clock liveValue();
    static Clock placeholder();
};

// Virtual time: sleepers wake only inside advance(), in due order (ties in the order they
// began to sleep), each running until its next suspension before the next one wakes.
class TestClock {
public:
    TestClock();

    Clock clock() const;
    Clock::Instant now() const;
    void advance(Clock::Duration by);
    // Advances to the last pending wake-up (sleepers that sleep again are followed).
    void run();
    // Sleepers not yet woken or cancelled.
    int pendingSleepers() const;

    struct State; // shared with the sleeping coroutines

private:
    std::shared_ptr<State> state_;
};

// The wall clock.
struct Date {
    std::function<QDateTime()> now;

    static Date liveValue();
    static Date placeholder();
    static Date constant(const QDateTime& value);
};

// Randomness, injectable so that tests can fix it.
struct Random {
    // Uniform over all 64-bit values.
    std::function<std::uint64_t()> next;

    // Uniform in [0, 1).
    double unit() const;
    // Uniform in [low, high].
    double uniform(double low, double high) const { return low + (high - low) * unit(); }

    static Random liveValue();
    static Random placeholder();
    // A repeatable sequence (SplitMix64 from `seed`).
    static Random seeded(std::uint64_t seed);
};

} // namespace halvo
