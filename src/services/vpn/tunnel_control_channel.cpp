/*
 * Turns calls on the raw tunnel-control channel into requests with a time limit, a single retry
 * and one error type. An attempt is a race between runAttempt and runTimer over a shared Race;
 * attemptOnce waits for the first outcome and then stops the other side. The request template
 * repeats an attempt whose connection broke, and make wraps the four calls in it, turning
 * unwelcome replies into `refused`.
 */
#include "services/vpn/tunnel_control_channel.h"

#include "store/wakeup.h"

#include <memory>
#include <optional>
#include <stop_token>

namespace halvo {

namespace {

// The code chosen here decides on the retry: `unreachable` becomes `invalid` and `interrupted`
// stays `interrupted`, the two codes request tries again. `failed` leaves the switch and ends as
// busError, which goes straight to the caller.
TunnelControlError mapped(const LocalChannelError& error)
{
    switch (error.kind()) {
    case LocalChannelError::Case::unreachable: return TunnelControlError::unreachable(TunnelControlError::invalid);
    case LocalChannelError::Case::peerRejected: return TunnelControlError::unreachable(TunnelControlError::peerRejected);
    case LocalChannelError::Case::accessDenied: return TunnelControlError::unreachable(TunnelControlError::accessDenied);
    case LocalChannelError::Case::badReply: return TunnelControlError::unreachable(TunnelControlError::wrongShape);
    case LocalChannelError::Case::interrupted: return TunnelControlError::unreachable(TunnelControlError::interrupted);
    case LocalChannelError::Case::failed: break;
    }
    return TunnelControlError::unreachable(TunnelControlError::busError);
}

// Held through a shared_ptr by the attempt, the timer and the waiting caller, because after a
// time-out the attempt may still be suspended and must find its state alive.
template<class T>
struct Race {
    std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();
    std::optional<T> value;
    std::stop_source timer;
    // Stopped once the attempt has its outcome: a step still to come sends nothing more.
    std::stop_source decided;
};

// One attempt's exchanges; `decided` tells that the caller has its outcome already.
template<class T>
using Attempt = std::function<QCoro::Task<T>(std::stop_token decided)>;

// The attempt is taken by value: a coroutine lambda reads its captures from its closure, so the
// closure has to live in this frame while the call is suspended.
template<class T>
QCoro::Task<void> runAttempt(std::shared_ptr<Race<T>> race, Attempt<T> attempt)
{
    try {
        T value = co_await attempt(race->decided.get_token());
        // A reply that comes after the time limit is dropped. The value is stored before the wake,
        // since the woken caller reads it.
        if (!race->wakeup->woken) {
            race->value = std::move(value);
            race->wakeup->wake();
        }
    } catch (const LocalChannelError& error) {
        race->wakeup->wake(std::make_exception_ptr(mapped(error)));
    } catch (...) {
        race->wakeup->wake(std::current_exception());
    }
}

template<class T>
QCoro::Task<void> runTimer(std::shared_ptr<Race<T>> race, Clock clock, Clock::Duration limit)
{
    try {
        co_await clock.sleep(limit, race->timer.get_token());
    } catch (...) {
        // The sleep was stopped because the attempt already has its outcome, so there is nothing
        // to report.
        co_return;
    }
    // Stopped before the wake, so an attempt still busy with look-ups sees the stop before the
    // caller can go on to another request.
    race->decided.request_stop();
    race->wakeup->wake(std::make_exception_ptr(TunnelControlError::noReply()));
}

// One attempt: the first of its reply, its failure or the time limit decides.
template<class T>
QCoro::Task<T> attemptOnce(Clock clock, Clock::Duration limit, Attempt<T> attempt)
{
    auto race = std::make_shared<Race<T>>();
    // A QCoro task runs at once up to its first suspension, so the attempt may be finished before
    // the next line; then no timer is started.
    runAttempt<T>(race, attempt);
    if (!race->wakeup->woken)
        runTimer<T>(race, clock, limit);
    try {
        co_await WakeupAwaiter(race->wakeup, {});
    } catch (...) {
        // No sleeper lingers once the attempt has an outcome.
        race->timer.request_stop();
        race->decided.request_stop();
        throw;
    }
    race->timer.request_stop();
    race->decided.request_stop();
    // Getting here without an exception means runAttempt stored the value before it woke this
    // wait.
    co_return std::move(*race->value);
}

// The second attempt gets a fresh time limit. With a limit of 15 s, a connection lost after 5 s
// leads to an answer after at most about 20 s. A time-out is not repeated, and a failure of the
// second attempt reaches the caller as it is.
template<class T>
QCoro::Task<T> request(Clock clock, Clock::Duration limit, Attempt<T> attempt)
{
    try {
        co_return co_await attemptOnce<T>(clock, limit, attempt);
    } catch (const TunnelControlError& error) {
        const bool broken = error.kind() == TunnelControlError::Case::unreachable
                         && (error.code() == TunnelControlError::interrupted || error.code() == TunnelControlError::invalid);
        if (!broken)
            throw;
    }
    co_return co_await attemptOnce<T>(clock, limit, attempt);
}

} // namespace

// The pointer must hold an exception, because rethrowing a null one is undefined. An error of
// another type gives the general text at the end.
QString describeControlFailure(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TunnelControlError& e) {
        switch (e.kind()) {
        case TunnelControlError::Case::unreachable:
            return QStringLiteral("no listener, refused or interrupted, XPC code ") + QString::number(e.code());
        case TunnelControlError::Case::refused:
            return QStringLiteral("refused by the extension, reply ") + QString::number(e.code());
        case TunnelControlError::Case::noReply: return QStringLiteral("no reply in time");
        }
    } catch (...) {
    }
    return QStringLiteral("unexpected error");
}

// The four functions share one connection, which lives as long as a copy of any of them.
TunnelControlCalls TunnelControlCalls::over(TunnelControlConnection connection)
{
    auto shared = std::make_shared<TunnelControlConnection>(std::move(connection));
    return {
        .put =
            [shared](QByteArray config, bool killSwitch, QByteArray account, std::stop_token decided) {
                return shared->put(std::move(config), killSwitch, std::move(account), decided);
            },
        .setKillSwitch = [shared](bool on, std::stop_token decided) { return shared->setKillSwitch(on, decided); },
        .revoke = [shared](std::stop_token decided) { return shared->revoke(decided); },
        .state = [shared](std::stop_token decided) { return shared->state(decided); },
    };
}

TunnelControlChannel TunnelControlChannel::make(TunnelControlCalls calls, Clock clock)
{
    using std::int64_t;
    return {
        .put = [calls, clock](QByteArray config, bool killSwitch, QByteArray account) -> QCoro::Task<void> {
            // The state request goes first, inside the same time limit. Once the limit falls no put
            // goes out, not even one whose look-ups are still out: the caller has given up, and a
            // revoke may follow it.
            Attempt<int64_t> attempt = [calls, config, killSwitch, account](std::stop_token decided) -> QCoro::Task<int64_t> {
                co_await calls.state(decided);
                if (decided.stop_requested())
                    throw TunnelControlError::noReply();
                co_return co_await calls.put(config, killSwitch, account, decided);
            };
            const int64_t reply = co_await request<int64_t>(clock, putLimit, attempt);
            if (reply != static_cast<int64_t>(TunnelControl::PutReply::cached))
                throw TunnelControlError::refused(reply);
        },
        .setKillSwitch = [calls, clock](bool on) -> QCoro::Task<TunnelControl::KillSwitchReply> {
            Attempt<int64_t> attempt = [calls, on](std::stop_token decided) { return calls.setKillSwitch(on, decided); };
            const int64_t reply = co_await request<int64_t>(clock, limit, attempt);
            const auto value = TunnelControl::killSwitchReply(reply);
            // A number that maps to no known reply is refused just like an explicit `failed`, and
            // the error carries the raw number for the log.
            if (!value || *value == TunnelControl::KillSwitchReply::failed)
                throw TunnelControlError::refused(reply);
            co_return *value;
        },
        .revoke = [calls, clock]() -> QCoro::Task<TunnelControl::RevokeReply> {
            Attempt<int64_t> attempt = [calls](std::stop_token decided) { return calls.revoke(decided); };
            const int64_t reply = co_await request<int64_t>(clock, limit, attempt);
            const auto value = TunnelControl::revokeReply(reply);
            if (!value || *value == TunnelControl::RevokeReply::failed)
                throw TunnelControlError::refused(reply);
            co_return *value;
        },
        .state = [calls, clock]() -> QCoro::Task<TunnelControl::State> {
            Attempt<TunnelControl::State> attempt = [calls](std::stop_token decided) { return calls.state(decided); };
            co_return co_await request<TunnelControl::State>(clock, limit, attempt);
        },
    };
}

TunnelControlChannel TunnelControlChannel::live()
{
    static const TunnelControlChannel channel = make(TunnelControlCalls::over(TunnelControlConnection::live()), Clock::liveValue());
    return channel;
}

} // namespace halvo
