import QtQuick
import Halvo.Design

// Text in a typography token: its face, size and tracking. Text asked for below the smallest
// drawable size is hidden rather than drawn at a default size. Texts are plain: service texts
// must never render markup or load images, so a view that wants rich text asks for it.
Text {
    id: root
    property typographyToken token: Typography.system17Regular
    // Multiplies the size (word fitting); tracking stays unscaled.
    property real fontScale: 1
    // The token's size, weight and tracking in the design system's monospaced face.
    property bool monospaced: false
    readonly property bool drawable: Design.isDrawable(token, fontScale)

    font: monospaced ? Design.monospacedFont(token, fontScale) : Design.font(token, fontScale)
    color: Colors.textPrimary
    visible: drawable
    textFormat: Text.PlainText
}
