#pragma once

#include "store/wakeup.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <variant>
#include <vector>

namespace halvo {

// One eager operation that any number of callers await. The result, or the exception, reaches
// every awaiter; an awaiter whose token is stopped leaves with CancellationError and the shared
// work goes on for the others.
template<class T>
class SharedTask {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    explicit SharedTask(QCoro::Task<T> task) : state_(std::make_shared<State>()) { drive(state_, std::move(task)); }

    QCoro::Task<T> value(std::stop_token token = {}) const { return wait(state_, std::move(token)); }
    bool isDone() const { return state_->done; }
    bool operator==(const SharedTask& other) const { return state_ == other.state_; }

private:
    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
        bool done = false;
        std::vector<std::shared_ptr<Wakeup>> waiters;
    };

    static QCoro::Task<void> drive(std::shared_ptr<State> state, QCoro::Task<T> task)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                state->value.emplace();
            } else {
                state->value.emplace(co_await task);
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        auto waiters = std::move(state->waiters);
        for (auto& w : waiters)
            w->wake();
    }

    static QCoro::Task<T> wait(std::shared_ptr<State> state, std::stop_token token)
    {
        if (!state->done) {
            auto wakeup = std::make_shared<Wakeup>();
            state->waiters.push_back(wakeup);
            try {
                co_await WakeupAwaiter(wakeup, token);
            } catch (...) {
                std::erase(state->waiters, wakeup);
                throw;
            }
        }
        if (state->error)
            std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>) {
            // A const reference: QCoro's promise moves from a non-const lvalue, which would empty
            // the value for every later awaiter.
            const T& value = *state->value;
            co_return value;
        }
    }

    std::shared_ptr<State> state_;
};

} // namespace halvo
