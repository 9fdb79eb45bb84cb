#pragma once

#include "shared/vpn_service.h"
#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"

#include <QString>

#include <variant>

namespace halvo {

// The connection state the whole application shows, folded from the system's VPN status.
enum class VPNState { disconnected, connecting, connected };

// The connect button's title (also its accessible name) and its spoken value.
QString buttonTitle(VPNState state);
QString accessibilityValue(VPNState state);

// The connection state behind the connect button: system statuses fold into it, a tap moves it on.
struct ButtonFeature {
    struct State {
        VPNState vpnState = VPNState::disconnected;
        friend bool operator==(const State&, const State&) = default;
        friend void dumpValue(Dumper& d, const State& s)
        {
            d.record(QStringLiteral("ButtonFeature::State")).field(QStringLiteral("vpnState"), s.vpnState).end();
        }
    };

    struct SystemStatusChanged {
        VpnStatus status = VpnStatus::invalid;
        friend bool operator==(const SystemStatusChanged&, const SystemStatusChanged&) = default;
    };
    struct ButtonTapped {
        friend bool operator==(ButtonTapped, ButtonTapped) = default;
    };
    using Action = std::variant<SystemStatusChanged, ButtonTapped>;

    static Effect<Action> reduce(State& state, const Action& action, const Dependencies& deps);

    // Raw values outside the system's six (kept as they came) count as disconnected.
    static VPNState stateFor(VpnStatus status);
};

inline void dumpValue(Dumper& d, const ButtonFeature::SystemStatusChanged& a)
{
    d.record(QStringLiteral("systemStatusChanged")).field(QStringLiteral("status"), static_cast<long long>(a.status)).end();
}

} // namespace halvo
