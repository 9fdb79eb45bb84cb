// qmllint disable unqualified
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

    // The pulse while connecting.
    property real pulse: 1
    SequentialAnimation {
        running: tile.pulsing && tile.Liveness.live && !MotionPreference.reduceMotion
        loops: Animation.Infinite
        onRunningChanged: if (!running) tile.pulse = 1
        NumberAnimation { target: tile; property: "pulse"; to: 0.35; duration: 600; easing.type: Easing.InOutQuad }
        NumberAnimation { target: tile; property: "pulse"; to: 1; duration: 600; easing.type: Easing.InOutQuad }
    }

    // The status line shows the label and the address when both fit, else the address alone.
    TextMetrics {
        id: labelWidth
        font: Design.font(Typography.system10Medium)
        text: tile.statusLabel
    }
    TextMetrics {
        id: addressWidth
        font: Design.monospacedFont(Typography.system10Medium)
        text: tile.address
    }
    readonly property real lineWidth: width - 2 * Tokens.ui39_12 - Tokens.panelSquare30 - Tokens.ui40_6
    readonly property bool bothFit: labelWidth.advanceWidth + 3 + addressWidth.advanceWidth <= lineWidth

    contentItem: MacTileContent {
        title: tile.elapsedTitle
        monospacedTitle: true
        glyph: Component {
            MacGlyphCircle {
                fill: Qt.rgba(Colors.textPrimary.r, Colors.textPrimary.g, Colors.textPrimary.b, Tokens.ui42_0_24)
                HalvoSymbol {
                    systemImage: tile.glyph
                    token: Typography.system14Bold
                    color: tile.glyphColor
                    opacity: tile.pulsing ? tile.pulse : 1
                }
            }
        }
        subtitle: Component {
            Row {
                spacing: 3
                HalvoText {
                    visible: !tile.showsAddress || tile.bothFit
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
                    // Monospaced: the rolling digits keep the line's width.
                    font: Design.monospacedFont(Typography.system10Medium)
                    color: Colors.textSecondary
                }
            }
        }
    }

    Accessible.name: spokenLabel
    AccessibleValue.value: spokenValue
}
