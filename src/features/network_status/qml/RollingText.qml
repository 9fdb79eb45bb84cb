pragma ComponentBehavior: Bound

import QtQuick
import Halvo.Design
import Halvo.Features.NetworkStatus

// A short text (an address) shown one character per position: while `isRolling` a made-up
// address whose digits keep changing, then the characters step onto `text`. Each step slides
// the old glyph out and the new one in. Font and colour are the caller's.
Row {
    id: root
    property string text
    property bool isRolling: false
    property font font
    property color color: Colors.textPrimary
    readonly property RollingTextModel model: rolling
    readonly property var curve: Design.spring(0.35, 1.0)

    // Digits and separators keep their order in right-to-left languages.
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true
    spacing: 0

    RollingTextModel {
        id: rolling
        text: root.text
        isRolling: root.isRolling
        reduceMotion: MotionPreference.reduceMotion
        active: root.visible && root.Liveness.live
    }

    Repeater {
        model: rolling.shown.length
        delegate: Item {
            id: cell
            required property int index
            readonly property string character: rolling.shown[cell.index] ?? ""
            property string last: character
            property string before: ""
            property real progress: 1

            implicitWidth: current.implicitWidth
            implicitHeight: current.implicitHeight
            width: implicitWidth
            height: implicitHeight
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            clip: progress < 1

            onCharacterChanged: {
                before = last
                last = character
            }

            // Counting down: the new glyph comes from above, the old one leaves below.
            Text {
                id: current
                text: cell.character
                font: root.font
                color: root.color
                textFormat: Text.PlainText
                y: -cell.height * (1 - cell.progress)
                opacity: cell.progress
            }
            Text {
                text: cell.before
                font: root.font
                color: root.color
                textFormat: Text.PlainText
                visible: cell.progress < 1
                y: cell.height * cell.progress
                opacity: 1 - cell.progress
            }
            NumberAnimation {
                id: slide
                target: cell
                property: "progress"
                from: 0
                to: 1
                duration: root.curve.duration
                easing.type: root.curve.easing
            }
            Connections {
                target: rolling
                function onStepped(i: int) {
                    if (i !== cell.index || rolling.reduceMotion || !root.Liveness.live)
                        return
                    slide.restart()
                }
            }
        }
    }
}
