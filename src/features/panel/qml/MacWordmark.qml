import QtQuick
import QtQuick.Shapes
import Halvo.Design

// The product's wordmark: our glyph and the name, 28 points tall. Decoration: not spoken.
Row {
    id: root
    required property string glyphPath
    property real size: Tokens.ui03_28

    height: size
    spacing: size * 0.25
    Accessible.ignored: true

    Shape {
        width: root.size
        height: root.size
        anchors.verticalCenter: parent.verticalCenter
        ShapePath {
            fillColor: Colors.textPrimary
            fillRule: ShapePath.OddEvenFill
            strokeWidth: -1
            scale: Qt.size(root.size / 16, root.size / 16)
            PathSvg { path: root.glyphPath }
        }
    }
    HalvoText {
        anchors.verticalCenter: parent.verticalCenter
        text: "Halvo"
        token: root.size > Tokens.ui03_28 ? Typography.system22Medium : Typography.system17Regular
        color: Colors.textPrimary
        Accessible.ignored: true
    }
}
