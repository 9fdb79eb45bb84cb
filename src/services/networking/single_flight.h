#pragma once

#include "store/shared_task.h"
#include "store/wakeup.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <stop_token>

namespace halvo {

// The key of owners that only ever run one piece of work at a time.
enum class SingleFlightSlot { shared };

// One piece of work per key, shared by every caller that asks while it runs: the first caller
// starts it, later callers await the same result or error, and once it has ended the next caller
// starts afresh. A waiter's cancellation leaves the work running for the others. Used on the main
// thread by the object that owns it.
template<class Key, class T>
class SingleFlight {
public:
    QCoro::Task<T> run(Key key, std::function<QCoro::Task<T>()> operation, std::stop_token token = {})
    {
        return join(state_, std::move(key), std::move(operation), std::move(token));
    }

    bool isRunning(const Key& key) const { return state_->inFlight.contains(key); }

    // Later callers start afresh; work already running goes on for those who wait on it.
    void forgetAll() { state_->inFlight.clear(); }

private:
    struct State {
        std::map<Key, SharedTask<T>> inFlight;
    };

    static QCoro::Task<T> join(std::shared_ptr<State> state, Key key, std::function<QCoro::Task<T>()> operation,
                               std::stop_token token)
    {
        auto it = state->inFlight.find(key);
        if (it == state->inFlight.end()) {
            // The entry is in place before the operation starts, so that a call it makes for the
            // same key joins it.
            auto start = std::make_shared<Wakeup>();
            const SharedTask<T> work(invoke(std::move(operation), start));
            state->inFlight.emplace(key, work);
            cleanUp(state, key, work);
            start->wake();
            co_return co_await work.value(std::move(token));
        }
        const SharedTask<T> work = it->second;
        co_return co_await work.value(std::move(token));
    }

    // The work owns its operation: the first caller may leave while the operation (a coroutine
    // lambda with captures, say) still runs.
    static QCoro::Task<T> invoke(std::function<QCoro::Task<T>()> operation, std::shared_ptr<Wakeup> start)
    {
        co_await WakeupAwaiter(std::move(start), {});
        co_return co_await operation();
    }

    // Removes the entry once its work has ended, unless a newer one took its place.
    static QCoro::Task<void> cleanUp(std::weak_ptr<State> weak, Key key, SharedTask<T> work)
    {
        try {
            co_await work.value();
        } catch (...) {
        }
        if (auto state = weak.lock()) {
            auto it = state->inFlight.find(key);
            if (it != state->inFlight.end() && it->second == work)
                state->inFlight.erase(it);
        }
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace halvo
