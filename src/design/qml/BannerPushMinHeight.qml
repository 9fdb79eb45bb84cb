import QtQuick
import Halvo.Design

// Gives its content a minimum height of `visibleHeight` + `push`, placing the content inside that
// height by `alignment` (Qt.AlignTop, Qt.AlignVCenter, Qt.AlignBottom with the horizontal flags).
Item {
    id: root
    default property alias content: holder.data
    property real visibleHeight: 0
    property int alignment: Qt.AlignCenter
    property real push: Design.halvoBannerPush
    implicitWidth: holder.width
    implicitHeight: Math.max(holder.height, visibleHeight + push)
    Item {
        id: holder
        width: childrenRect.width
        height: childrenRect.height
        x: root.alignment & Qt.AlignLeft ? 0
           : root.alignment & Qt.AlignRight ? root.width - width
           : (root.width - width) / 2
        y: root.alignment & Qt.AlignTop ? 0
           : root.alignment & Qt.AlignBottom ? root.height - height
           : (root.height - height) / 2
    }
}
