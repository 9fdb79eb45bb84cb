import QtQuick
import QtQuick.Templates as T
import Halvo.Design
import Halvo.Features.NetworkConfiguration

// The panel's network-configuration card: a header with the count of changed options, the title
// and a back button, then the Kill Switch toggle and the Auto-connect and DNS Filter lists; turning
// the Kill Switch on swaps the toggle and lists for an inline confirmation. It shows what the view
// model computed and sends what the user does; the back button calls `close`. Escape as "Cancel"
// is the panel's: its one Escape handler cancels the confirmation before it closes anything (two
// Escape shortcuts in one window would both stay silent).
MacGlass {
    id: module

    required property NetworkConfigurationViewModel viewModel
    signal close()

    implicitWidth: Tokens.ui32_276
    implicitHeight: card.implicitHeight + 2 * Tokens.s16

    Component.onCompleted: viewModel.appear()

    component Divider: Rectangle {
        width: parent ? parent.width : 0
        height: 1
        color: Qt.rgba(Colors.textPrimary.r, Colors.textPrimary.g, Colors.textPrimary.b, Tokens.ui48_0_06 * 2)
        Accessible.ignored: true
    }

    component ChoiceSection: Column {
        id: section
        property string title
        property var titles: []
        property int selectedIndex: 0
        signal chosen(int index)
        spacing: 0
        width: parent ? parent.width : 0

        Divider {}
        Item { width: 1; height: Tokens.s8 }
        HalvoText {
            text: section.title
            token: Typography.system10Medium
            color: Colors.textSecondary
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item { width: 1; height: Tokens.s4 }
        Repeater {
            model: section.titles
            MacModuleRow {
                required property string modelData
                text: modelData
            }
            // Each row is tied to its section here, where the section is in scope.
            onItemAdded: (index, item) => {
                item.objectName = section.objectName + "Row" + index
                item.width = Qt.binding(() => section.width)
                item.selected = Qt.binding(() => index === section.selectedIndex)
                item.clicked.connect(() => section.chosen(index))
            }
        }
    }

    Column {
        id: card
        x: Tokens.s16
        y: Tokens.s16
        width: module.width - 2 * Tokens.s16
        spacing: Tokens.s8

        Row {
            id: header
            width: parent.width
            spacing: Tokens.s6

            MacGlyphCircle {
                id: badge
                objectName: "badge"
                anchors.verticalCenter: parent.verticalCenter
                width: Tokens.panelSquare30
                height: Tokens.panelSquare30
                fill: module.viewModel.badgeActive
                      ? Qt.rgba(Colors.accentPrimary.r, Colors.accentPrimary.g, Colors.accentPrimary.b, Tokens.ui43_0_8)
                      : Qt.rgba(Colors.textPrimary.r, Colors.textPrimary.g, Colors.textPrimary.b, Tokens.ui42_0_24)
                Accessible.ignored: true
                RollingDigits {
                    objectName: "badgeDigits"
                    text: module.viewModel.badgeText
                    token: Typography.system14Medium
                    monospacedDigits: true
                    color: module.viewModel.badgeActive ? Colors.textPrimary : Colors.textSecondary
                }
            }
            HalvoText {
                id: title
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, header.width - badge.width - back.width - 2 * Tokens.s6 - Tokens.s8)
                text: module.viewModel.title
                token: Typography.system13Semibold
                color: Colors.textPrimary
                maximumLineCount: 1
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item {
                width: Math.max(Tokens.s8, header.width - badge.width - title.width - back.width - 2 * Tokens.s6)
                height: 1
            }
            T.AbstractButton {
                id: back
                objectName: "back"
                anchors.verticalCenter: parent.verticalCenter
                width: Tokens.panelSquare30
                height: Tokens.panelSquare30
                containmentMask: QtObject {
                    function contains(point: point): bool {
                        const dx = point.x - back.width / 2
                        const dy = point.y - back.height / 2
                        return dx * dx + dy * dy <= back.width * back.width / 4
                    }
                }
                background: MacGlyphCircle {
                    fill: Qt.rgba(Colors.textPrimary.r, Colors.textPrimary.g, Colors.textPrimary.b, Tokens.ui42_0_24)
                }
                contentItem: HalvoSymbol {
                    systemImage: "chevron.backward"
                    token: Typography.system14Bold
                    color: Colors.textPrimary
                }
                onClicked: module.close()
                Accessible.role: Accessible.Button
                Accessible.name: Design.backText
            }
        }

        Divider {}

        // The rows, or the confirmation in their place.
        Column {
            id: rows
            objectName: "rows"
            visible: !module.viewModel.confirming
            width: parent.width
            spacing: Tokens.s8

            T.Switch {
                id: killSwitch
                objectName: "killSwitch"
                width: parent.width
                topPadding: Tokens.s4
                bottomPadding: Tokens.s4
                implicitHeight: topPadding + Math.max(implicitContentHeight, trackHeight) + bottomPadding
                checked: module.viewModel.killSwitchOn
                // The position shown is the stored one; a flip only asks.
                onToggled: {
                    const wanted = checked
                    checked = Qt.binding(() => module.viewModel.killSwitchOn)
                    module.viewModel.toggleKillSwitch(wanted)
                }
                //: Network Configuration toggle name: blocks all internet when the VPN connection drops. LOAD-BEARING TERM: use the language's established VPN term, and the SAME term everywhere it appears.
                //% "Kill Switch"
                text: qsTrId("settings.kill_switch.title")
                //: Kill Switch row subtitle in Network Configuration: what the setting does.
                //% "Blocks the internet if the VPN drops"
                readonly property string subtitle: qsTrId("settings.kill_switch.subtitle")
                readonly property real trackWidth: 26
                readonly property real trackHeight: 15
                readonly property real labelWidth: availableWidth - trackWidth - Tokens.s8
                contentItem: Column {
                    spacing: Tokens.s1
                    HalvoText {
                        width: killSwitch.labelWidth
                        text: killSwitch.text
                        token: Typography.system13Semibold
                        color: Colors.textPrimary
                        maximumLineCount: 1
                        elide: Text.ElideRight
                    }
                    HalvoText {
                        width: killSwitch.labelWidth
                        text: killSwitch.subtitle
                        token: Typography.system10Medium
                        color: Colors.textSecondary
                        wrapMode: Text.WordWrap
                    }
                }
                indicator: Rectangle {
                    x: killSwitch.width - width
                    y: (killSwitch.height - height) / 2
                    width: killSwitch.trackWidth
                    height: killSwitch.trackHeight
                    radius: height / 2
                    color: killSwitch.checked ? Colors.accentPrimary
                                              : Qt.rgba(Colors.textPrimary.r, Colors.textPrimary.g, Colors.textPrimary.b, Tokens.ui42_0_24)
                    Rectangle {
                        x: killSwitch.checked ? parent.width - width - 1.5 : 1.5
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.height - 3
                        height: width
                        radius: width / 2
                        color: "white"
                    }
                }
                Accessible.role: Accessible.CheckBox
                Accessible.name: text + ", " + subtitle
                Accessible.checkable: true
                Accessible.checked: checked
            }

            ChoiceSection {
                objectName: "autoConnect"
                enabled: module.viewModel.autoConnectEnabled
                //: Network Configuration menu row name: when the VPN connects by itself. Also its VoiceOver and Voice Control name.
                //% "Auto-connect"
                title: qsTrId("settings.auto_connect.title")
                titles: [
                    //: Auto-connect option in Network Configuration: never connect automatically.
                    //% "Off"
                    qsTrId("settings.auto_connect.off"),
                    //: Auto-connect option in Network Configuration: connect when the app starts. Also shown when Kill Switch forces it.
                    //% "On launch"
                    qsTrId("settings.auto_connect.on_launch"),
                    //: Auto-connect option in Network Configuration: connect on Wi-Fi networks the user has not marked as trusted.
                    //% "On untrusted Wi-Fi"
                    qsTrId("settings.auto_connect.on_untrusted_wifi")
                ]
                selectedIndex: module.viewModel.selectedAutoConnect
                onChosen: index => module.viewModel.selectAutoConnect(index)
            }

            ChoiceSection {
                objectName: "dns"
                enabled: module.viewModel.dnsPresetEnabled
                //: Network Configuration menu row name: which DNS-level blocking the VPN applies. Also its VoiceOver and Voice Control name.
                //% "DNS Filter"
                title: qsTrId("settings.dns.title")
                titles: [
                    //: DNS Filter option in Network Configuration: no blocking.
                    //% "Default"
                    qsTrId("settings.dns.default"),
                    //: DNS Filter option in Network Configuration: block advertising and tracking domains.
                    //% "Block Ads & Trackers"
                    qsTrId("settings.dns.adblock"),
                    //: DNS Filter option in Network Configuration: block known malicious domains.
                    //% "Block malware"
                    qsTrId("settings.dns.malware"),
                    //: DNS Filter option in Network Configuration: also block adult content.
                    //% "Family-friendly"
                    qsTrId("settings.dns.family")
                ]
                selectedIndex: module.viewModel.selectedDnsPreset
                onChosen: index => module.viewModel.selectDnsPreset(index)
            }
        }

        Column {
            id: confirmation
            objectName: "confirmation"
            visible: module.viewModel.confirming
            width: parent.width
            spacing: Tokens.s12

            HalvoText {
                width: parent.width
                //: Confirmation before enabling Kill Switch. Kill Switch = the setting that blocks all internet when the VPN drops; use ONE consistent term for it across the app.
                //% "Turn on Kill Switch?"
                text: qsTrId("settings.kill_switch.alert_title")
                token: Typography.system13Semibold
                color: Colors.textPrimary
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            HalvoText {
                width: parent.width
                //: Kill Switch confirmation body: what it protects (internet traffic outside the VPN) AND both costs (devices on the local network, such as network speakers or printers, can't be reached while it is on; a failed reconnect keeps you offline until you turn it off). Keep all three parts; do not overstate the protection: internet traffic, never all traffic or none of your activity.
                //% "When the VPN drops, Kill Switch blocks internet traffic outside the VPN. While it is on, devices on your local network, such as network speakers or printers, can't be reached. If reconnecting fails, you stay offline until you turn Kill Switch off."
                text: qsTrId("settings.kill_switch.alert_message")
                token: Typography.system13Regular_2
                color: Colors.textSecondary
                wrapMode: Text.WordWrap
            }
            Row {
                anchors.right: parent.right
                spacing: Tokens.s8
                MacSettingsButton {
                    objectName: "cancel"
                    kind: MacSettingsButton.Kind.Light
                    text: Design.cancelText
                    onClicked: module.viewModel.dismissKillSwitchConfirm()
                }
                MacSettingsButton {
                    objectName: "turnOn"
                    kind: MacSettingsButton.Kind.Destructive
                    //: Destructive (red) button: enable Kill Switch.
                    //% "Turn On"
                    text: qsTrId("settings.kill_switch.alert_confirm")
                    onClicked: module.viewModel.confirmKillSwitch()
                }
            }
        }
    }
}
