#pragma once

#include "store/cancellation.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace halvo {

// Runs `fn` on the main thread's event loop, later; callable from any thread.
void postToMain(std::function<void()> fn);

// One suspended coroutine and whoever will wake it. Every wake happens on the main thread;
// the first wake wins and later ones do nothing.
struct Wakeup {
    std::coroutine_handle<> handle;
    bool woken = false;
    std::exception_ptr error;

    void wake(std::exception_ptr e = {})
    {
        if (woken)
            return;
        woken = true;
        error = std::move(e);
        if (auto h = std::exchange(handle, nullptr))
            h.resume();
    }
};

// Awaits a Wakeup; a stop request ends the wait with CancellationError. The cancellation wake
// is posted rather than run inside request_stop(), so that a cancel never re-enters the code
// that asked for it.
class WakeupAwaiter {
public:
    WakeupAwaiter(std::shared_ptr<Wakeup> wakeup, std::stop_token token) : wakeup_(std::move(wakeup)), token_(std::move(token)) {}

    bool await_ready() const noexcept { return wakeup_->woken || token_.stop_requested(); }

    void await_suspend(std::coroutine_handle<> h)
    {
        wakeup_->handle = h;
        if (token_.stop_possible())
            callback_ = std::make_unique<std::stop_callback<std::function<void()>>>(
                token_, [w = wakeup_] { postToMain([w] { w->wake(std::make_exception_ptr(CancellationError{})); }); });
    }

    void await_resume()
    {
        callback_.reset();
        if (token_.stop_requested())
            throw CancellationError{};
        if (wakeup_->error)
            std::rethrow_exception(wakeup_->error);
    }

private:
    std::shared_ptr<Wakeup> wakeup_;
    std::stop_token token_;
    std::unique_ptr<std::stop_callback<std::function<void()>>> callback_;
};

// Ends with CancellationError when stop was requested; a check point for long loops.
inline void throwIfCancelled(const std::stop_token& token)
{
    if (token.stop_requested())
        throw CancellationError{};
}

} // namespace halvo
