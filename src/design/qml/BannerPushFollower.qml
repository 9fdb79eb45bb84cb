import QtQuick
import Halvo.Design

// Adds `push` points of space above its content. Hosts push their content themselves, so the
// push stays 0 unless a screen sets it.
Item {
    id: root
    default property alias content: holder.data
    property real push: Design.halvoBannerPush
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height + push
    Item {
        id: holder
        y: root.push
        width: root.width
        height: root.height - root.push
    }
}
