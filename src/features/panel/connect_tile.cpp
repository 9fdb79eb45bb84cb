#include "connect_tile.h"

#include "design/a11y_join.h"
#include "duration_text.h"
#include "features/home/ip_display.h"

namespace halvo::ConnectTile {

QString title(NetworkStatusState status, qint64 elapsedSeconds)
{
    return formatDuration(status == NetworkStatusState::unprotected ? 0 : elapsedSeconds, DurationStyle::tile);
}

QString statusLabel(NetworkStatusState status)
{
    switch (status) {
    case NetworkStatusState::protected_:
    case NetworkStatusState::noSignal:
        //: Shown while the VPN is on (also when nothing is reachable: protection has not changed), followed by the VPN exit's address. Keep the colon in the language's own form.
        //% "Protected:"
        return qtTrId("network_status.label.protected");
    case NetworkStatusState::initialising:
        //: Home status card title while the VPN is connecting, beside a spinner. Same word as the widget's Connecting state.
        //% "Connecting"
        return qtTrId("network_status.title.initialising");
    case NetworkStatusState::unprotected: break;
    }
    //: Shown while the VPN is off, followed by the user's own address. Keep the colon in the language's own form.
    //% "Unprotected:"
    return qtTrId("network_status.label.unprotected");
}

bool showsAddress(NetworkStatusState status)
{
    return status != NetworkStatusState::initialising;
}

QString address(const QString& displayIP)
{
    return IPDisplay::format(displayIP);
}

bool addressRolls(const QString& displayIP)
{
    return displayIP == placeholderIP;
}

QString spokenValue(VPNState vpnState, NetworkStatusState status, const QString& displayIP)
{
    const QString value = accessibilityValue(vpnState);
    if (status == NetworkStatusState::initialising || displayIP == placeholderIP)
        return value;
    const QString spoken = displayIP.contains(u':') ? QStringLiteral("IPv6") : IPDisplay::format(displayIP);
    return a11yListJoin({value, spoken});
}

QString glyph(VPNState vpnState)
{
    return vpnState == VPNState::disconnected ? QStringLiteral("play.fill") : QStringLiteral("stop.fill");
}

} // namespace halvo::ConnectTile
