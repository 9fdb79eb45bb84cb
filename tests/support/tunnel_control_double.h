#pragma once

#include "services/vpn/tunnel_control_channel.h"
#include "shared/tunnel_control.h"
#include "store/wakeup.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace halvo::test {

// Outside the coroutines below (g++ 12 miscompiles some temporaries in coroutine frames).
inline QString killSwitchCall(bool on)
{
    return on ? QStringLiteral("killSwitchOn") : QStringLiteral("killSwitchOff");
}

// The tunnel service's control channel as the VPN core sees it, in memory. Each request can fail
// or be held open until release().
struct TunnelControlDouble {
    TunnelControl::State state{false, std::nullopt, false};
    std::optional<TunnelControlError> stateFailure, killSwitchFailure, putFailure, revokeFailure;
    TunnelControl::RevokeReply revokeReply = TunnelControl::RevokeReply::removed;
    // "put", "state", "revoke", "killSwitchOn", "killSwitchOff", in order.
    std::vector<QString> calls;
    std::vector<bool> putKillSwitch;
    QString hold; // the name of the calls to hold
    std::vector<std::shared_ptr<Wakeup>> held;

    QCoro::Task<void> enter(QString name)
    {
        calls.push_back(name);
        if (hold == name) {
            auto gate = std::make_shared<Wakeup>();
            held.push_back(gate);
            co_await WakeupAwaiter(gate, {});
        }
    }
    void release()
    {
        hold.clear();
        for (auto& gate : std::exchange(held, {}))
            gate->wake();
    }

    TunnelControlChannel channel()
    {
        return {
            .put = [this](QByteArray, bool killSwitch, QByteArray account) -> QCoro::Task<void> {
                co_await enter(QString::fromLatin1("put"));
                putKillSwitch.push_back(killSwitch);
                if (putFailure)
                    throw *putFailure;
                // What the service holds after a put by this user.
                state = {true, account, true};
            },
            .setKillSwitch = [this](bool on) -> QCoro::Task<TunnelControl::KillSwitchReply> {
                co_await enter(killSwitchCall(on));
                if (killSwitchFailure)
                    throw *killSwitchFailure;
                co_return TunnelControl::KillSwitchReply::set;
            },
            .revoke = [this]() -> QCoro::Task<TunnelControl::RevokeReply> {
                co_await enter(QString::fromLatin1("revoke"));
                if (revokeFailure)
                    throw *revokeFailure;
                co_return revokeReply;
            },
            .state = [this]() -> QCoro::Task<TunnelControl::State> {
                co_await enter(QString::fromLatin1("state"));
                if (stateFailure)
                    throw *stateFailure;
                co_return state;
            },
        };
    }
};

} // namespace halvo::test
