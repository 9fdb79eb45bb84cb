import QtQuick
import Halvo.Design

// A filled circle with its content centred over it, as large as the caller makes it.
Item {
    id: root
    property color fill: Colors.textPrimary
    default property alias content: holder.data

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(root.width, root.height)
        height: width
        radius: width / 2
        color: root.fill
        antialiasing: true
    }
    Item {
        id: holder
        anchors.centerIn: parent
        width: childrenRect.width
        height: childrenRect.height
    }
}
