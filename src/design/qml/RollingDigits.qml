import QtQuick
import Halvo.Design

// A number's text whose every change rolls in: the old digits move up and fade while the new ones
// come up from below, under a 0.5 s spring without bounce. With reduce motion, or while not shown,
// the text simply changes.
Item {
    id: root
    property string text
    property typographyToken token: Typography.system14Medium
    property color color: Colors.textPrimary
    // Every digit as wide as a "0" (TabularText), so a count keeps its width as it changes.
    property bool monospacedDigits: false

    readonly property var curve: Design.spring(0.5, 1.0)
    property string shownText: text
    readonly property bool rolling: roll.running

    implicitWidth: Math.max(current.implicitWidth, previous.opacity > 0 ? previous.implicitWidth : 0)
    implicitHeight: current.implicitHeight
    clip: true

    onTextChanged: {
        if (text === shownText)
            return
        const animate = root.Liveness.live && !MotionPreference.reduceMotion
        roll.stop()
        previous.text = shownText
        shownText = text
        if (animate) {
            roll.start()
        } else {
            current.y = 0
            current.opacity = 1
            previous.opacity = 0
        }
    }

    // One of the two texts: in the text face's own digits, or in tabular ones.
    component Face: Item {
        id: face
        property string text
        property typographyToken token
        property color color
        property bool tabular
        implicitWidth: tabular ? tabularText.implicitWidth : plainText.implicitWidth
        implicitHeight: plainText.implicitHeight
        Accessible.ignored: true
        HalvoText {
            id: plainText
            visible: !face.tabular
            text: face.text
            token: face.token
            color: face.color
            Accessible.ignored: true
        }
        TabularText {
            id: tabularText
            visible: face.tabular
            text: face.tabular ? face.text : ""
            token: face.token
            color: face.color
            Accessible.ignored: true
        }
    }

    Face {
        id: previous
        objectName: "previousDigits"
        token: root.token
        color: root.color
        tabular: root.monospacedDigits
        opacity: 0
    }
    Face {
        id: current
        objectName: "currentDigits"
        text: root.shownText
        token: root.token
        color: root.color
        tabular: root.monospacedDigits
    }

    // A roll under way when the view goes away ends where it was going.
    Connections {
        target: root.Liveness
        function onLiveChanged() {
            if (!root.Liveness.live)
                roll.complete()
        }
    }

    ParallelAnimation {
        id: roll
        NumberAnimation { target: current; property: "y"; from: root.height; to: 0; duration: root.curve.duration; easing.type: root.curve.easing }
        NumberAnimation { target: current; property: "opacity"; from: 0; to: 1; duration: root.curve.duration; easing.type: root.curve.easing }
        NumberAnimation { target: previous; property: "y"; from: 0; to: -root.height; duration: root.curve.duration; easing.type: root.curve.easing }
        NumberAnimation { target: previous; property: "opacity"; from: 1; to: 0; duration: root.curve.duration; easing.type: root.curve.easing }
    }
}
