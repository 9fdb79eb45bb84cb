import QtQuick
import Halvo.Design

// A full-width destructive action on a tinted capsule, pressed in the capsule press style. In
// progress it shows a spinner at its trailing end; taps still run while it is enabled.
Item {
    id: root
    property string title
    property bool isInProgress: false
    signal activated()

    implicitWidth: titleText.implicitWidth + 32
    implicitHeight: titleText.implicitHeight + 32

    CornerShape {
        id: surface
        anchors.fill: parent
        topLeftRadius: 28; topRightRadius: 28; bottomLeftRadius: 28; bottomRightRadius: 28
        fillColor: Colors.accentTertiaryOpacity0_12
    }
    TopHairline {
        anchors.fill: parent
        topLeftRadius: 28; topRightRadius: 28; bottomLeftRadius: 28; bottomRightRadius: 28
        lineWidth: 1
    }
    CapsulePressStyle {
        objectName: "capsulePressStyle"
        anchors.fill: parent
        anchors.margins: 16
        pressed: mouse.pressed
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
    MouseArea {
        id: mouse
        anchors.fill: parent
        // Presses count only inside the capsule.
        containmentMask: QtObject {
            function contains(point: point): bool { return surface.inside(point) }
        }
        enabled: root.enabled
        onClicked: root.activated()
    }

    Accessible.role: Accessible.Button
    Accessible.name: root.title
    Accessible.onPressAction: if (root.enabled) root.activated()
}
