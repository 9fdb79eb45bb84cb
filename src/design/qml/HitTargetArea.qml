import QtQuick
import Halvo.Design

// A mouse area at least 44 × 44 centred on its parent, whatever the parent draws.
MouseArea {
    readonly property rect area: Design.hitTarget(parent ? parent.width : 0, parent ? parent.height : 0)
    x: area.x
    y: area.y
    width: area.width
    height: area.height
}
