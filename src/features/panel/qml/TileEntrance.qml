import QtQuick
import Halvo.Design

// One item of the control centre's entrance: from 0.85 and transparent, springing in after its
// delay each time `shown` turns true; back to hidden at once.
Item {
    id: root
    required property bool shown
    property real delay: 0
    default property alias content: holder.data

    implicitWidth: holder.children.length > 0 ? holder.children[0].implicitWidth : 0
    implicitHeight: holder.children.length > 0 ? holder.children[0].implicitHeight : 0
    scale: Tokens.panelEntranceScale
    opacity: 0
    readonly property var curve: Design.spring(0.35, 0.8)

    Item {
        id: holder
        anchors.fill: parent
    }

    function settle() {
        entrance.stop()
        if (!shown) {
            scale = Tokens.panelEntranceScale
            opacity = 0
        } else if (!root.Liveness.live || MotionPreference.reduceMotion) {
            scale = 1
            opacity = 1
        } else {
            entrance.restart()
        }
    }
    onShownChanged: settle()
    Component.onCompleted: settle()

    SequentialAnimation {
        id: entrance
        PauseAnimation { duration: root.delay * 1000 }
        ParallelAnimation {
            NumberAnimation {
                target: root; property: "scale"; to: 1
                duration: root.curve.duration; easing.type: root.curve.easing; easing.overshoot: root.curve.overshoot
            }
            NumberAnimation {
                target: root; property: "opacity"; to: 1
                duration: root.curve.duration; easing.type: root.curve.easing
            }
        }
    }
}
