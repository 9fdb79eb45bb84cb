#pragma once

#include "store/wakeup.h"

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace halvo {

// A stream of values with one consumer. The producer holds the Continuation (yield, finish);
// the consumer awaits next(), which gives nullopt once the stream is finished and drained.
// When the consumer's stream object goes away, the producer's onTermination runs, so a
// subscription can end itself.
template<class T>
class AsyncStream {
public:
    enum class Buffering { unbounded, newest };

    class Continuation {
    public:
        void yield(T value) const
        {
            // Nobody reads a dropped stream: keeping values would only grow the buffer.
            if (state_->finished || state_->terminated)
                return;
            state_->buffer.push_back(std::move(value));
            if (state_->buffering == Buffering::newest && state_->buffer.size() > 1)
                state_->buffer.pop_front();
            state_->wakeWaiter();
        }
        void finish() const
        {
            if (state_->finished)
                return;
            state_->finished = true;
            state_->wakeWaiter();
        }
        bool isFinished() const { return state_->finished || state_->terminated; }
        // Runs once, when the consumer drops the stream; at once when it has already dropped it.
        void onTermination(std::function<void()> fn) const
        {
            if (state_->terminated) {
                if (fn)
                    fn();
                return;
            }
            state_->onTermination = std::move(fn);
        }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<typename AsyncStream::State> s) : state_(std::move(s)) {}
        std::shared_ptr<typename AsyncStream::State> state_;
    };

    static std::pair<AsyncStream, Continuation> make(Buffering buffering = Buffering::unbounded)
    {
        auto state = std::make_shared<State>();
        state->buffering = buffering;
        auto consumer = std::shared_ptr<Consumer>(new Consumer{state});
        return {AsyncStream(std::move(consumer)), Continuation(state)};
    }

    // The next value, or nullopt when finished; CancellationError when stopped while waiting.
    QCoro::Task<std::optional<T>> next(std::stop_token token = {}) const { return nextValue(consumer_, std::move(token)); }

private:
    struct State {
        std::deque<T> buffer;
        Buffering buffering = Buffering::unbounded;
        bool finished = false;
        bool terminated = false;
        std::shared_ptr<Wakeup> waiter;
        std::function<void()> onTermination;

        void wakeWaiter()
        {
            if (auto w = std::exchange(waiter, nullptr))
                w->wake();
        }
    };

    struct Consumer {
        std::shared_ptr<State> state;
        ~Consumer()
        {
            state->terminated = true;
            if (auto fn = std::exchange(state->onTermination, nullptr))
                fn();
        }
    };

    explicit AsyncStream(std::shared_ptr<Consumer> consumer) : consumer_(std::move(consumer)) {}

    static QCoro::Task<std::optional<T>> nextValue(std::shared_ptr<Consumer> consumer, std::stop_token token)
    {
        auto& state = consumer->state;
        while (state->buffer.empty() && !state->finished) {
            auto wakeup = std::make_shared<Wakeup>();
            state->waiter = wakeup;
            try {
                co_await WakeupAwaiter(wakeup, token);
            } catch (...) {
                if (state->waiter == wakeup)
                    state->waiter = nullptr;
                throw;
            }
        }
        if (state->buffer.empty())
            co_return std::nullopt;
        T value = std::move(state->buffer.front());
        state->buffer.pop_front();
        co_return value;
    }

    std::shared_ptr<Consumer> consumer_;
};

} // namespace halvo
