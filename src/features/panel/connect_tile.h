#pragma once

#include "features/home/button_feature.h"
#include "features/network_status/network_status_feature.h"

#include <QString>

namespace halvo {

// The connect tile's texts, from Home's button and network status.
namespace ConnectTile {

// The elapsed protected time (00:00 while unprotected), mm:ss below an hour, then h:mm:ss.
QString title(NetworkStatusState status, qint64 elapsedSeconds);
// "Unprotected:", "Connecting" or "Protected:" (also without signal: protection has not changed).
QString statusLabel(NetworkStatusState status);
// While connecting the line is the label alone.
bool showsAddress(NetworkStatusState status);
// The address as the line shows it, and whether it still rolls (no address known yet).
QString address(const QString& displayIP);
bool addressRolls(const QString& displayIP);
// The state, then the address: "IPv6" for any address with a colon.
QString spokenValue(VPNState vpnState, NetworkStatusState status, const QString& displayIP);
// "play.fill" while disconnected, else "stop.fill".
QString glyph(VPNState vpnState);

inline const QString placeholderIP = QStringLiteral("—");

} // namespace ConnectTile

} // namespace halvo
