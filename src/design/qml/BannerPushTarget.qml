import QtQuick
import Halvo.Design

// Marks the content a banner push is meant for; it leaves the content where it is whatever the push.
Item {
    id: root
    default property alias content: holder.data
    property real push: Design.halvoBannerPush
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item {
        id: holder
        anchors.fill: parent
    }
}
