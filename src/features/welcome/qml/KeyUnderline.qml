import QtQuick
import Halvo.Design
import Halvo.Features.Welcome

// The 1-point line under a key: plain, filled, a beam whose trailing end stands at `progress`,
// or a beam parked beyond one end (`crossing`) that a host moves across by flipping `atEnd`
// while `animationMs` is set.
Item {
    id: root

    enum Fill { None, Solid, Progress, Crossing }

    property int fill: KeyUnderline.Fill.None
    property real progress: 0
    property bool atEnd: false
    property bool headTrailing: true
    property color color: Colors.accentTertiary
    // The next change of the beam's place or colour eases over this many milliseconds (0: at once).
    property int animationMs: 0
    property int easing: Easing.OutQuad
    readonly property real beamWidth: 148
    readonly property real beamX: fill === KeyUnderline.Fill.Progress ? KeyGeometry.progressOffset(progress, width)
                                                                       : KeyGeometry.crossingOffset(atEnd, width)

    implicitHeight: 1
    height: 1
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        color: Colors.borderSecondary
    }
    Item {
        anchors.fill: parent
        clip: true
        Rectangle {
            anchors.fill: parent
            visible: root.fill === KeyUnderline.Fill.Solid
            color: root.color
        }
        Rectangle {
            id: beam
            objectName: "beam"
            visible: root.fill === KeyUnderline.Fill.Progress || root.fill === KeyUnderline.Fill.Crossing
            x: root.beamX
            width: root.beamWidth
            height: root.height
            Behavior on x {
                enabled: root.animationMs > 0 && root.Liveness.live
                NumberAnimation { duration: root.animationMs; easing.type: root.easing }
            }
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Qt.rgba(root.color.r, root.color.g, root.color.b, 0) }
                GradientStop { position: root.headTrailing ? 0.92 : 0.08; color: root.color }
                GradientStop { position: 1; color: Qt.rgba(root.color.r, root.color.g, root.color.b, 0) }
            }
        }
    }
}
