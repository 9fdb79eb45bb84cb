#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace halvo::test {

// A task started in a test, settled in the background so the test can look at it and wait
// for it (QCoro::waitFor never returns when the task throws).
template<class T>
class Running {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    explicit Running(QCoro::Task<T> task) : state_(std::make_shared<State>()) { settle(std::move(task), state_); }

    bool done() const { return state_->done; }

    // Runs the event loop until the task has ended; returns its value or throws its error.
    T get()
    {
        while (!state_->done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (state_->error)
            std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*state_->value);
    }

private:
    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
        bool done = false;
    };

    static QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<State> state)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                state->value.emplace();
            } else {
                state->value.emplace(co_await std::move(task));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }

    std::shared_ptr<State> state_;
};

} // namespace halvo::test
