import QtQuick
import QtQuick.Templates as T
import Halvo.Design

// A full-width destructive action on a tinted capsule, pressed in the capsule press style. In
// progress it shows a spinner at its trailing end; taps still run while it is enabled.
T.AbstractButton {
    id: root
    property string title
    property bool isInProgress: false
    signal activated()

    text: title
    focusPolicy: Qt.StrongFocus
    padding: Tokens.capsulePadding
    implicitWidth: leftPadding + implicitContentWidth + rightPadding
    implicitHeight: topPadding + implicitContentHeight + bottomPadding
    onClicked: root.activated()

    background: capsule
    contentItem: pressStyle

    Item {
        id: capsule
        CornerShape {
            id: surface
            anchors.fill: parent
            topLeftRadius: Tokens.capsuleRadius
            topRightRadius: Tokens.capsuleRadius
            bottomLeftRadius: Tokens.capsuleRadius
            bottomRightRadius: Tokens.capsuleRadius
            fillColor: Colors.accentTertiaryOpacity0_12
        }
        TopHairline {
            anchors.fill: parent
            topLeftRadius: Tokens.capsuleRadius
            topRightRadius: Tokens.capsuleRadius
            bottomLeftRadius: Tokens.capsuleRadius
            bottomRightRadius: Tokens.capsuleRadius
            lineWidth: Tokens.capsuleHairlineWidth
        }
    }
    CapsulePressStyle {
        id: pressStyle
        objectName: "capsulePressStyle"
        implicitWidth: titleText.implicitWidth
        implicitHeight: titleText.implicitHeight
        pressed: root.pressed
        HalvoText {
            id: titleText
            anchors.centerIn: parent
            text: root.title
            token: Typography.system17Medium
            color: root.enabled ? Colors.accentTertiary : Colors.textTertiary
        }
        LoaderView {
            visible: root.isInProgress
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    // Presses count only inside the capsule.
    containmentMask: QtObject {
        function contains(point: point): bool { return surface.inside(point) }
    }

    Keys.onReturnPressed: if (root.enabled) root.activated()
    Keys.onEnterPressed: if (root.enabled) root.activated()

    Accessible.name: root.title
}
