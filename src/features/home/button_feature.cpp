#include "button_feature.h"

#include "design/shared_texts.h"

namespace halvo {

QString buttonTitle(VPNState state)
{
    switch (state) {
    case VPNState::connecting:
        //: Connect button while a connection is being set up: cancels the attempt.
        //% "Disconnect"
        return qtTrId("button.disconnect");
    case VPNState::connected:
        //: Connect button while protected: stops the connection.
        //% "Stop"
        return qtTrId("button.stop");
    case VPNState::disconnected: break;
    }
    return SharedTexts::connect();
}

QString accessibilityValue(VPNState state)
{
    switch (state) {
    case VPNState::connecting:
        //: Spoken value of the connect button while a connection is being set up.
        //% "Connecting"
        return qtTrId("home.connect_button.a11y_value.connecting");
    case VPNState::connected:
        //: Spoken value of the connect button while the connection is up.
        //% "Protected"
        return qtTrId("home.connect_button.a11y_value.protected");
    case VPNState::disconnected: break;
    }
    //: Spoken value of the connect button while there is no connection.
    //% "Not protected"
    return qtTrId("home.connect_button.a11y_value.not_protected");
}

VPNState ButtonFeature::stateFor(VpnStatus status)
{
    switch (status) {
    case VpnStatus::connecting:
    case VpnStatus::reasserting: return VPNState::connecting;
    case VpnStatus::connected: return VPNState::connected;
    case VpnStatus::invalid:
    case VpnStatus::disconnected:
    case VpnStatus::disconnecting: break;
    }
    return VPNState::disconnected;
}

Effect<ButtonFeature::Action> ButtonFeature::reduce(State& state, const Action& action, const Dependencies&)
{
    if (const auto* changed = std::get_if<SystemStatusChanged>(&action)) {
        state.vpnState = stateFor(changed->status);
    } else {
        state.vpnState = state.vpnState == VPNState::disconnected ? VPNState::connecting : VPNState::disconnected;
    }
    return Effect<Action>::none();
}

} // namespace halvo
