#pragma once

#include "store/wakeup.h"

#include <QCoro/QCoroTask>
#include <QThreadPool>

#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace halvo {

// The pool that blocking calls run on, apart from Qt's global pool so that a call blocked on
// a prompt cannot starve Qt's own work; tests wait for it to be idle.
QThreadPool& workerPool();

// Runs a blocking call (fsync, keychain, name resolution) on a thread of `pool` and resumes the
// awaiting coroutine on the main thread with its result or exception. The call itself is not
// interrupted; it runs to its end. A stop request ends the wait with CancellationError, so a
// cancelled caller need not outlast the call.
template<class F>
auto onWorker(QThreadPool& pool, F fn, std::stop_token token = {}) -> QCoro::Task<std::invoke_result_t<F>>
{
    using R = std::invoke_result_t<F>;
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    struct Outcome {
        std::optional<Stored> value;
        std::exception_ptr error;
        std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();
    };
    auto outcome = std::make_shared<Outcome>();
    pool.start([outcome, fn = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                outcome->value.emplace();
            } else {
                outcome->value.emplace(fn());
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        postToMain([outcome] { outcome->wakeup->wake(); });
    });
    co_await WakeupAwaiter(outcome->wakeup, std::move(token));
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome->value);
}

// The same on the shared worker pool.
template<class F>
auto onWorker(F fn, std::stop_token token = {}) -> QCoro::Task<std::invoke_result_t<F>>
{
    return onWorker(workerPool(), std::move(fn), std::move(token));
}

} // namespace halvo
