#include "panel_texts.h"

#include "connect_tile.h"
#include "features/network_configuration/network_configuration_view_model.h"

#include <QLocale>

#include <algorithm>

namespace halvo {

namespace {

NetworkStatusState statusOf(int raw)
{
    return static_cast<NetworkStatusState>(std::clamp(raw, 0, int(NetworkStatusState::noSignal)));
}

VPNState vpnOf(int raw)
{
    return static_cast<VPNState>(std::clamp(raw, 0, int(VPNState::connected)));
}

} // namespace

QString PanelTexts::connectTitle(int status, qint64 elapsedSeconds) const
{
    return ConnectTile::title(statusOf(status), elapsedSeconds);
}

QString PanelTexts::statusLabel(int status) const
{
    return ConnectTile::statusLabel(statusOf(status));
}

bool PanelTexts::showsAddress(int status) const
{
    return ConnectTile::showsAddress(statusOf(status));
}

QString PanelTexts::address(const QString& displayIP) const
{
    return ConnectTile::address(displayIP);
}

bool PanelTexts::addressRolls(const QString& displayIP) const
{
    return ConnectTile::addressRolls(displayIP);
}

QString PanelTexts::spokenLabel(int vpnState) const
{
    return buttonTitle(vpnOf(vpnState));
}

QString PanelTexts::spokenValue(int vpnState, int status, const QString& displayIP) const
{
    return ConnectTile::spokenValue(vpnOf(vpnState), statusOf(status), displayIP);
}

QString PanelTexts::glyph(int vpnState) const
{
    return ConnectTile::glyph(vpnOf(vpnState));
}

QString PanelTexts::count(int value) const
{
    return QLocale().toString(value);
}

QString PanelTexts::configTitle() const
{
    return NetworkConfigurationViewModel::title();
}

QString PanelTexts::configSelected() const
{
    //: Second line of the Config tile, under the word Config, beside a circle with the number of network settings changed (Kill Switch, Auto-connect, DNS Filter); reads together with that number. One short word.
    //% "Selected"
    return qtTrId("mac_ui.panel.config_selected");
}

QString PanelTexts::configSpokenLabel() const
{
    //: Title of the sheet holding Auto-connect, DNS Filter and Kill Switch, opened from Home. Also the VoiceOver name of the Home button that opens it.
    //% "Network Configuration"
    return qtTrId("network_configuration.title");
}

QString PanelTexts::finishSetup() const
{
    //: Tray panel button: shows the permissions screen again for the permissions still missing. Keep the ellipsis.
    //% "Finish Setup…"
    return qtTrId("mac_setup.finish_setup");
}

} // namespace halvo
