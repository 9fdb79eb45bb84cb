import QtQuick
import QtQuick.Templates as T
import Halvo.Design

// The pressable part of a small control that draws itself (a text button, a close cross): a
// button with nothing to draw, at least 44 × 44 and centred on its parent, named `text` for
// screen readers.
T.AbstractButton {
    readonly property rect area: Design.hitTarget(parent ? parent.width : 0, parent ? parent.height : 0)
    x: area.x
    y: area.y
    width: area.width
    height: area.height
    focusPolicy: Qt.StrongFocus
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}
