#pragma once

#include "platform/tunnel_control_channel.h"
#include "shared/error_base.h"
#include "shared/tunnel_control.h"
#include "store/clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <stop_token>

namespace halvo {

enum class TunnelControlErrorCase { unreachable, refused, noReply };

// The payload is the code: the channel's for `unreachable`, the service's reply for `refused`.
struct TunnelControlError : ErrorBase<TunnelControlError, TunnelControlErrorCase, std::int64_t> {
    static constexpr const char* typeName = "TunnelControlError";
    static constexpr CaseName<Case> caseNames[] = {
        {Case::unreachable, "unreachable"}, {Case::refused, "refused"}, {Case::noReply, "noReply"}};
    using ErrorBase::ErrorBase;
    static TunnelControlError unreachable(std::int64_t code) { return TunnelControlError(Case::unreachable, code); }
    static TunnelControlError refused(std::int64_t code) { return TunnelControlError(Case::refused, code); }
    static TunnelControlError noReply() { return TunnelControlError(Case::noReply, 0); }
    std::int64_t code() const { return payload(); }

    // Codes of `unreachable`. Only the first two are retried.
    static constexpr std::int64_t interrupted = 4097;  // owner or connection lost before the reply
    static constexpr std::int64_t invalid = 4099;      // no owner, or it could not be started
    static constexpr std::int64_t peerRejected = 4101; // the owner is not the expected service
    static constexpr std::int64_t accessDenied = 4102; // the service refused this caller
    static constexpr std::int64_t busError = 4103;     // any other error the bus delivered
    static constexpr std::int64_t wrongShape = -1;     // a reply of the wrong shape
};

// A one-line text for the callers' log lines.
QString describeControlFailure(const std::exception_ptr& error);

// One attempt of each request on the raw channel, throwing LocalChannelError. `decided` is stopped
// once the attempt has its outcome (the time limit among them): a call whose look-ups are still out
// then ends with CancellationError and is never sent.
struct TunnelControlCalls {
    std::function<QCoro::Task<std::int64_t>(QByteArray config, bool killSwitch, QByteArray account, std::stop_token decided)> put;
    std::function<QCoro::Task<std::int64_t>(bool on, std::stop_token decided)> setKillSwitch;
    std::function<QCoro::Task<std::int64_t>(std::stop_token decided)> revoke;
    std::function<QCoro::Task<TunnelControl::State>(std::stop_token decided)> state;

    static TunnelControlCalls over(TunnelControlConnection connection);
};

// The application's client of the tunnel-control channel: one outcome per attempt within a time
// limit on the clock, one retry when the connection broke. Cancelling a caller does not end a
// request early.
struct TunnelControlChannel {
    std::function<QCoro::Task<void>(QByteArray config, bool killSwitch, QByteArray account)> put;
    std::function<QCoro::Task<TunnelControl::KillSwitchReply>(bool on)> setKillSwitch;
    std::function<QCoro::Task<TunnelControl::RevokeReply>()> revoke;
    std::function<QCoro::Task<TunnelControl::State>()> state;

    static constexpr std::chrono::seconds putLimit{20};
    static constexpr std::chrono::seconds limit{15};

    static TunnelControlChannel make(TunnelControlCalls calls, Clock clock);
    // Over the configured bus, to the installed service; built once per process.
    static TunnelControlChannel live();
};

} // namespace halvo
