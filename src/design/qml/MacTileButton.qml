import QtQuick
import QtQuick.Templates as T
import Halvo.Design

// A control-centre tile: the glass card with its hover and press feedback. The whole rounded card
// takes the pointer (transparent parts included), nothing outside its corners does; pressed wins
// over hovered, and a disabled tile is drawn at half opacity and never hovers.
T.Button {
    id: control

    readonly property bool hoverLook: hovered && enabled
    readonly property real feedbackOpacity: down ? Tokens.ui49_0_12 : hoverLook ? Tokens.ui48_0_06 : 0
    readonly property bool animates: control.Liveness.live && !MotionPreference.reduceMotion

    padding: 0
    hoverEnabled: enabled
    focusPolicy: Qt.TabFocus
    implicitHeight: Tokens.tileHeight
    implicitWidth: implicitContentWidth
    scale: down ? Tokens.tilePressedScale : hoverLook ? Tokens.tileHoverScale : 1
    opacity: enabled ? 1 : Tokens.ui52_0_5
    containmentMask: QtObject {
        function contains(point: point): bool { return outline.inside(point) }
    }

    Behavior on scale {
        enabled: control.animates
        NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
    }

    MacCardShape {
        id: outline
        width: control.width
        height: control.height
        visible: false
    }

    background: MacGlass {
        MacCardShape {
            anchors.fill: parent
            fillColor: Qt.rgba(Colors.textPrimary.r, Colors.textPrimary.g, Colors.textPrimary.b, control.feedbackOpacity)
            Accessible.ignored: true
            Behavior on fillColor {
                enabled: control.animates
                ColorAnimation { duration: 120; easing.type: Easing.OutCubic }
            }
        }
    }

    Accessible.role: Accessible.Button
}
