import QtQuick
import QtQuick.Layouts
import Halvo.Design
import Halvo.Features.NetworkStatus

// The connect tile: elapsed protected time, the status with the visible address, and play or stop.
// A click, or Return while the panel has the keyboard, connects or stops.
MacTileButton {
    id: tile

    required property string elapsedTitle
    required property string glyph
    required property color glyphColor
    required property bool pulsing
    required property string statusLabel
    required property bool showsAddress
    required property string address
    required property bool addressRolls
    required property string spokenLabel
    required property string spokenValue
    signal connectRequested()

    onClicked: connectRequested()

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: tile.enabled && tile.visible
        onActivated: tile.connectRequested()
    }

    contentItem: MacTileContent {
        title: tile.elapsedTitle
        monospacedTitle: true
        glyph: Component {
            MacGlyphCircle {
                fill: Qt.rgba(Colors.textPrimary.r, Colors.textPrimary.g, Colors.textPrimary.b, Tokens.ui42_0_24)
                HalvoSymbol {
                    id: symbol
                    systemImage: tile.glyph
                    token: Typography.system14Bold
                    color: tile.glyphColor
                    // The pulse while connecting; a change of symbol fades through.
                    SequentialAnimation on opacity {
                        running: tile.pulsing && tile.Liveness.live && !MotionPreference.reduceMotion
                        loops: Animation.Infinite
                        onRunningChanged: if (!running) symbol.opacity = 1
                        NumberAnimation { to: 0.35; duration: 600; easing.type: Easing.InOutQuad }
                        NumberAnimation { to: 1; duration: 600; easing.type: Easing.InOutQuad }
                    }
                }
            }
        }
        subtitle: Component {
            Item {
                id: line
                implicitHeight: label.implicitHeight
                readonly property bool bothFit: withLabel.implicitWidth <= width

                Row {
                    id: withLabel
                    spacing: 3
                    visible: !tile.showsAddress || line.bothFit
                    HalvoText {
                        id: label
                        text: tile.statusLabel
                        token: Typography.system10Medium
                        color: Colors.textSecondary
                        maximumLineCount: 1
                    }
                    RollingText {
                        visible: tile.showsAddress
                        anchors.verticalCenter: parent.verticalCenter
                        text: tile.address
                        isRolling: tile.addressRolls
                        font: Design.font(Typography.system10Medium)
                        color: Colors.textSecondary
                    }
                }
                RollingText {
                    visible: tile.showsAddress && !line.bothFit
                    anchors.verticalCenter: parent.verticalCenter
                    text: tile.address
                    isRolling: tile.addressRolls
                    font: Design.font(Typography.system10Medium)
                    color: Colors.textSecondary
                }
            }
        }
    }

    Accessible.name: spokenLabel
    AccessibleValue.value: spokenValue
}
