import QtQuick
import QtQuick.Templates as T
import Halvo.Design

// A row of the module's lists: a title and, on the selected row, a checkmark, over a highlight
// that shows while the row is hovered or pressed. The whole row takes clicks; a disabled row is at
// half opacity and never highlights.
T.AbstractButton {
    id: row

    property bool selected: false
    readonly property real rowRadius: Tokens.ui24_8
    // The hover highlight follows `enabled`: a disabled row never shows it.
    readonly property bool isHovered: hovered && enabled

    hoverEnabled: true
    implicitWidth: leftPadding + implicitContentWidth + rightPadding
    implicitHeight: Tokens.ui22_28
    leftPadding: Tokens.s8
    rightPadding: Tokens.s8
    opacity: enabled ? 1 : Tokens.ui52_0_5

    // Room kept for the checkmark: the flexible space of at least 8 and the symbol.
    readonly property real checkSpace: Tokens.s8 + Typography.system14Bold.size

    contentItem: Item {
        HalvoText {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.rightMargin: row.checkSpace
            anchors.verticalCenter: parent.verticalCenter
            text: row.text
            token: Typography.system13Regular_2
            color: Colors.textPrimary
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        HalvoSymbol {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            systemImage: "checkmark"
            token: Typography.system14Bold
            color: Colors.textPrimary
            visible: row.selected
        }
    }

    background: CornerShape {
        readonly property real level: row.down ? Tokens.ui49_0_12 : row.isHovered ? Tokens.ui48_0_06 : 0
        // Hover fades in and out; the pressed highlight follows at once.
        property real shown: level
        topLeftRadius: row.rowRadius
        topRightRadius: row.rowRadius
        bottomRightRadius: row.rowRadius
        bottomLeftRadius: row.rowRadius
        fillColor: Qt.rgba(Colors.textPrimary.r, Colors.textPrimary.g, Colors.textPrimary.b, shown)
        Behavior on shown {
            enabled: row.Liveness.live && !row.down && !MotionPreference.reduceMotion
            NumberAnimation { duration: 120; easing.type: Easing.OutQuad }
        }
        Accessible.ignored: true
    }

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.selectable: true
    Accessible.selected: selected
}
