import QtQuick
import Halvo.Design

// One item of the control centre's entrance: from 0.85 and transparent, springing in after its
// delay each time `shown` turns true; back to hidden at once. Made already shown, it is at rest.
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

    // Shown while its window was not yet on screen: the entrance plays once the window is.
    property bool entranceWaits: false

    function settle() {
        entrance.stop()
        entranceWaits = false
        if (!shown) {
            scale = Tokens.panelEntranceScale
            opacity = 0
        } else if (MotionPreference.reduceMotion) {
            scale = 1
            opacity = 1
        } else if (!root.Liveness.live) {
            scale = 1
            opacity = 1
            entranceWaits = true
        } else {
            entrance.restart()
        }
    }
    onShownChanged: settle()
    // Made while already shown (Home appearing in an open panel or at the launch): drawn at rest
    // in the first frame; the entrance plays when the panel next opens.
    Component.onCompleted: {
        if (shown) {
            scale = 1
            opacity = 1
        } else {
            settle()
        }
    }
    Liveness.onLiveChanged: {
        if (!root.Liveness.live || !entranceWaits)
            return
        scale = Tokens.panelEntranceScale
        opacity = 0
        settle()
    }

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
