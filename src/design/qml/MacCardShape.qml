import QtQuick
import Halvo.Design

// The panel's one card outline: a rounded rectangle of radius 32 with continuous corners.
CornerShape {
    readonly property real cardRadius: Tokens.panelSquare32
    topLeftRadius: cardRadius
    topRightRadius: cardRadius
    bottomRightRadius: cardRadius
    bottomLeftRadius: cardRadius
}
