import QtQuick
import Halvo.Design

// A soft line along a shape's upper edge: the outline inside the shape, fading from the top to
// nothing at the vertical middle. Hidden from screen readers.
CornerShape {
    property real lineWidth: Tokens.hairlineWidth
    strokeColor: Colors.borderSecondary
    strokeWidth: lineWidth
    strokeMode: "topLit"
    Accessible.ignored: true
}
