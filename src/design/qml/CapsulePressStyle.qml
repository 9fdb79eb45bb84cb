import QtQuick
import Halvo.Design

// The press look of a capsule button, around its label: the label dims while pressed, with
// no animation of its own, and a medium impact plays as each press begins (through the haptics
// switch); letting go plays nothing.
Item {
    id: root
    default property alias label: holder.data
    property bool pressed: false

    Item {
        id: holder
        anchors.fill: parent
        opacity: root.pressed ? Tokens.pressedOpacity : 1
    }
    HalvoPressFeedback {
        pressed: root.pressed
        feedback: "impact.medium"
    }
}
