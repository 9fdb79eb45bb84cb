import QtQuick
import Halvo.Design

// A named symbol ("xmark", "checkmark") drawn from the embedded icon font at the size of a
// typography token. Hidden from screen readers: the element it sits in speaks for it.
Text {
    id: root
    property string systemImage
    property typographyToken token: Typography.system17Regular
    // Mirrors the glyph (right-to-left layouts).
    property bool mirrored: false

    text: systemImage === "" ? "" : Design.symbol(systemImage)
    font.family: Design.symbolFamily
    font.pixelSize: token.size
    color: Colors.textPrimary
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
    transform: Scale {
        origin.x: root.width / 2
        xScale: root.mirrored ? -1 : 1
    }
}
