import QtQuick
import Halvo.Design

// The panel's glass card surface, laid behind its content in the card shape. Linux has neither
// the system glass nor a behind-window blur, so the surface is the translucent BgPrimary tint at
// 0.45, a 0.5 inner border in BorderSecondary at 0.24 and a black drop shadow (0.45, radius 24,
// 8 down) outside the card. Hidden from screen readers.
Item {
    id: root
    default property alias content: holder.data

    readonly property real shadowRadius: Tokens.ui45_24
    readonly property real shadowOffset: Tokens.ui46_8

    // Drawn from one shared image per corner set, made once in C++: a blurred Canvas per card
    // held Home's first frame back for about a second.
    CardShadow {
        anchors.fill: parent
        topLeftRadius: shape.cardRadius
        topRightRadius: shape.cardRadius
        bottomRightRadius: shape.cardRadius
        bottomLeftRadius: shape.cardRadius
        blur: root.shadowRadius
        offset: root.shadowOffset
        color: Qt.rgba(0, 0, 0, Tokens.ui47_0_45)
        Accessible.ignored: true
    }

    MacCardShape {
        id: shape
        anchors.fill: parent
        fillColor: Qt.rgba(Colors.bgPrimary.r, Colors.bgPrimary.g, Colors.bgPrimary.b, Tokens.ui44_0_45)
        strokeColor: Qt.rgba(Colors.borderSecondary.r, Colors.borderSecondary.g, Colors.borderSecondary.b, Tokens.ui42_0_24)
        strokeWidth: Tokens.w0_5
        Accessible.ignored: true
    }

    Item {
        id: holder
        anchors.fill: parent
    }
}
