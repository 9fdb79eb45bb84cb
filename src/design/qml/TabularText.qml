pragma ComponentBehavior: Bound

import QtQuick
import Halvo.Design

// A short text whose digits all take the width of a "0", so a counting time keeps its width.
Row {
    id: root
    property string text
    property typographyToken token: Typography.system11Semibold
    property color color: Colors.textPrimary

    LayoutMirroring.enabled: false
    spacing: 0

    TextMetrics {
        id: zero
        font: Design.font(root.token)
        text: "0"
    }

    Repeater {
        model: root.text.length
        delegate: HalvoText {
            required property int index
            readonly property string character: root.text.charAt(index)
            text: character
            token: root.token
            color: root.color
            width: character >= "0" && character <= "9" ? Math.ceil(zero.advanceWidth) : implicitWidth
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
