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
    readonly property var curve: Design.spring(0.5, 1.0)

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
        spacing: 4
        opacity: root.isCopied ? 1 : 0
        Behavior on opacity { enabled: root.Liveness.live; NumberAnimation { duration: root.curve.duration; easing.type: root.curve.easing } }
        HalvoText {
            anchors.verticalCenter: parent.verticalCenter
            //: A copy button's title for a few seconds after it was tapped: the value is now on the clipboard.
            //% "Copied"
            text: qsTrId("common.copied")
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
