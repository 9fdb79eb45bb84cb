import QtQuick

// Gives its content a minimum height of `visibleHeight` + `push`.
Item {
    id: root
    default property alias content: holder.data
    property real visibleHeight: 0
    property real push: 0
    implicitWidth: holder.childrenRect.width
    implicitHeight: Math.max(holder.childrenRect.height, visibleHeight + push)
    Item {
        id: holder
        anchors.fill: parent
    }
}
