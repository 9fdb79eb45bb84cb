import QtQuick
import Halvo.Design

// A numeric text whose every change of `value` slides the old text out and the new one in
// (new from below), as one piece; at once under reduce motion.
Item {
    id: root
    property var value
    property string text
    property font font
    property color color: Colors.textPrimary
    readonly property var curve: Design.spring(0.5, 1.0)
    property string last: text
    property string before: ""
    property real progress: 1

    implicitWidth: current.implicitWidth
    implicitHeight: current.implicitHeight
    clip: progress < 1

    onTextChanged: {
        before = last
        last = text
    }
    onValueChanged: {
        if (MotionPreference.reduceMotion || !root.Liveness.live) {
            slide.stop()
            progress = 1
        } else {
            slide.restart()
        }
    }

    Text {
        id: current
        text: root.text
        font: root.font
        color: root.color
        textFormat: Text.PlainText
        y: root.height * (1 - root.progress)
        opacity: root.progress
    }
    Text {
        text: root.before
        font: root.font
        color: root.color
        textFormat: Text.PlainText
        visible: root.progress < 1
        y: -root.height * root.progress
        opacity: 1 - root.progress
    }
    NumberAnimation {
        id: slide
        target: root
        property: "progress"
        from: 0
        to: 1
        duration: root.curve.duration
        easing.type: root.curve.easing
    }
}
