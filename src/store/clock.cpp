/*
 * Builds the live, placeholder and fixed values of the time and randomness clients, plus a virtual
 * clock. A live sleep loops until its deadline, and each round borrows a Qt timer whose timeout
 * wakes the coroutine through a Wakeup. A virtual sleep parks its Wakeup in TestClock::State
 * instead, where advance() finds it, moves time to its due point and wakes it. TestClock and the
 * Clock values it hands out share that state.
 */
#include "store/clock.h"

#include "shared/unimplemented.h"
#include "store/wakeup.h"

#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace halvo {

namespace {

// Timers kept for the next sleep: the coroutine wakes inside its timer's signal and may go on
// to end, so the timer must outlive it. Waking there rather than through the event queue spares
// the loop a second pass (and a second wake-up) for every sleep.
class TimerShelf {
public:
    // `all_` owns the timers for the shelf's lifetime; `free_` only points at those not lent out,
    // so the shelf grows to the largest number of simultaneous sleeps.
    QTimer* take()
    {
        if (free_.empty()) {
            auto timer = std::make_unique<QTimer>();
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            all_.push_back(std::move(timer));
            return all_.back().get();
        }
        QTimer* timer = free_.back();
        free_.pop_back();
        return timer;
    }
    void giveBack(QTimer* timer) { free_.push_back(timer); }

private:
    std::vector<std::unique_ptr<QTimer>> all_;
    std::vector<QTimer*> free_;
};

TimerShelf& timerShelf()
{
    // One shelf per thread, since a QTimer must be started and stopped in the thread it lives in.
    thread_local TimerShelf shelf;
    return shelf;
}

// A timer from the shelf for the length of one wait: stopped, unhooked and put back at the end.
struct BorrowedTimer {
    QTimer* timer = timerShelf().take();
    QMetaObject::Connection connection;
    BorrowedTimer() = default;
    BorrowedTimer(const BorrowedTimer&) = delete;
    BorrowedTimer& operator=(const BorrowedTimer&) = delete;
    ~BorrowedTimer()
    {
        // The timer must go back idle and unconnected: a leftover connection would fire this
        // wait's wakeup during the next borrower's sleep.
        timer->stop();
        QObject::disconnect(connection);
        timerShelf().giveBack(timer);
    }
};

QCoro::Task<void> sleepOnce(std::chrono::milliseconds ms, const std::stop_token& token)
{
    auto wakeup = std::make_shared<Wakeup>();
    BorrowedTimer borrowed;
    borrowed.connection = QObject::connect(borrowed.timer, &QTimer::timeout, [wakeup] { wakeup->wake(); });
    borrowed.timer->start(ms);
    co_await WakeupAwaiter(wakeup, token);
}

QCoro::Task<void> liveSleep(Clock::Duration duration, std::stop_token token)
{
    throwIfCancelled(token);
    // A Qt timer takes an int of milliseconds: sleep towards the deadline in pieces.
    using namespace std::chrono;
    constexpr milliseconds longest{std::numeric_limits<int>::max()};
    // The cap of 100 years, about 3.2e18 ns, leaves room below the 9.2e18 limit of a signed 64-bit
    // count when now() is added.
    const auto deadline = steady_clock::now()
                        + ceil<milliseconds>(
                              std::min(std::max(duration, Clock::Duration::zero()), Clock::Duration(hours(24 * 365 * 100))));
    do {
        // Rounding up keeps a remainder of 0.4 ms from becoming a zero timeout and a busy loop. A
        // 60-day sleep takes three rounds: two of about 24.9 days, then the rest.
        const auto left = ceil<milliseconds>(deadline - steady_clock::now());
        co_await sleepOnce(std::clamp(left, milliseconds::zero(), longest), token);
    } while (steady_clock::now() < deadline);
}

} // namespace

Clock Clock::liveValue()
{
    return Clock{
        [] { return std::chrono::duration_cast<Instant>(std::chrono::steady_clock::now().time_since_epoch()); },
        [](Duration d, std::stop_token token) { return liveSleep(d, std::move(token)); },
    };
}

Clock Clock::placeholder()
{
    return Clock{
        unimplemented<Instant()>("Clock", "now"),
        unimplemented<QCoro::Task<void>(Duration, std::stop_token)>("Clock", "sleep"),
    };
}

struct TestClock::State {
    struct Sleeper {
        Clock::Instant due;
        std::uint64_t order;
        std::shared_ptr<Wakeup> wakeup;
        std::stop_token token;
    };
    Clock::Instant now{0};
    std::uint64_t nextOrder = 0;
    std::vector<Sleeper> sleepers;

    void forget(const std::shared_ptr<Wakeup>& w)
    {
        std::erase_if(sleepers, [&](const Sleeper& s) { return s.wakeup == w; });
    }
};

TestClock::TestClock() : state_(std::make_shared<State>())
{
}

namespace {

QCoro::Task<void> testSleep(std::shared_ptr<TestClock::State> state, Clock::Duration duration, std::stop_token token)
{
    throwIfCancelled(token);
    auto wakeup = std::make_shared<Wakeup>();
    // A zero or negative duration is due at once but still waits for the next advance(), even
    // advance(0).
    state->sleepers.push_back({state->now + std::max(duration, Clock::Duration::zero()), state->nextOrder++, wakeup, token});
    try {
        co_await WakeupAwaiter(wakeup, token);
    } catch (...) {
        // A stopped sleeper leaves the list here; until then advance() and pendingSleepers() pass
        // over it by its token.
        state->forget(wakeup);
        throw;
    }
}

} // namespace

Clock TestClock::clock() const
{
    return Clock{
        [s = state_] { return s->now; },
        [s = state_](Clock::Duration d, std::stop_token token) { return testSleep(s, d, std::move(token)); },
    };
}

Clock::Instant TestClock::now() const
{
    return state_->now;
}

void TestClock::advance(Clock::Duration by)
{
    const Clock::Instant target = state_->now + by;
    for (;;) {
        // Search afresh on each pass: a woken coroutine may add or remove sleepers, which
        // invalidates iterators.
        auto& sleepers = state_->sleepers;
        auto next = sleepers.end();
        for (auto it = sleepers.begin(); it != sleepers.end(); ++it) {
            if (it->due > target || it->token.stop_requested())
                continue;
            if (next == sleepers.end() || std::tie(it->due, it->order) < std::tie(next->due, next->order))
                next = it;
        }
        if (next == sleepers.end())
            break;
        // Time moves before the wake, so a sleeper that sleeps again counts from its own due time.
        // With a 10 ms repeat, advance(25 ms) from 0 wakes it at 10 and 20, then leaves time at
        // 25.
        state_->now = std::max(state_->now, next->due);
        // Keep the wakeup and erase the entry first, since wake() may change the vector.
        auto wakeup = next->wakeup;
        sleepers.erase(next);
        wakeup->wake();
    }
    state_->now = std::max(state_->now, target);
}

void TestClock::run()
{
    // Bounded, so that a repeating timer cannot keep it going for ever.
    for (int round = 0; round < 10000; ++round) {
        Clock::Instant last = state_->now;
        bool any = false;
        for (const auto& s : state_->sleepers)
            if (!s.token.stop_requested()) {
                last = std::max(last, s.due);
                any = true;
            }
        if (!any)
            return;
        // Goes to the latest due time known now; sleepers added on the way and due later wait for
        // the next round.
        advance(last - state_->now);
    }
}

int TestClock::pendingSleepers() const
{
    return static_cast<int>(std::count_if(state_->sleepers.begin(), state_->sleepers.end(),
                                          [](const State::Sleeper& s) { return !s.token.stop_requested(); }));
}

Date Date::liveValue()
{
    return Date{[] { return QDateTime::currentDateTimeUtc(); }};
}

Date Date::placeholder()
{
    return Date{unimplemented<QDateTime()>("Date", "now")};
}

Date Date::constant(const QDateTime& value)
{
    return Date{[value] { return value; }};
}

double Random::unit() const
{
    // The shift leaves 53 bits, which a double holds exactly, so the largest result is 1 - 2^-53,
    // never 1.
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

Random Random::liveValue()
{
    return Random{[] { return QRandomGenerator::global()->generate64(); }};
}

Random Random::placeholder()
{
    return Random{unimplemented<std::uint64_t()>("Random", "next")};
}

Random Random::seeded(std::uint64_t seed)
{
    // Copies of the returned Random share this counter and so draw from one sequence.
    auto state = std::make_shared<std::uint64_t>(seed);
    return Random{[state] {
        std::uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }};
}

} // namespace halvo
