import QtQuick
import Halvo.Design

// A value that briefly turns into "Copied" with a checkmark at its trailing edge. The caller
// copies, sets `isCopied`, and clears it again.
Item {
    id: root
    property bool isCopied: false
    default property alias value: holder.data
    implicitWidth: holder.childrenRect.width
    implicitHeight: Math.max(holder.childrenRect.height, notice.implicitHeight)
    readonly property var curve: Design.spring(Tokens.copiedSpringResponse, Tokens.copiedSpringDamping)

    Item {
        id: holder
        anchors.fill: parent
        opacity: root.isCopied ? 0 : 1
        Behavior on opacity { enabled: root.Liveness.live; NumberAnimation { duration: root.curve.duration; easing.type: root.curve.easing } }
    }
    Row {
        id: notice
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: Tokens.copiedSpacing
        opacity: root.isCopied ? 1 : 0
        Behavior on opacity { enabled: root.Liveness.live; NumberAnimation { duration: root.curve.duration; easing.type: root.curve.easing } }
        HalvoText {
            anchors.verticalCenter: parent.verticalCenter
            text: Design.copiedText
            token: Typography.system14Regular_2
            color: Colors.textTertiary
        }
        HalvoSymbol {
            anchors.verticalCenter: parent.verticalCenter
            systemImage: "checkmark"
            token: Typography.system14Regular_2
            color: Colors.textTertiary
        }
    }
}
