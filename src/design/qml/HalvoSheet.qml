import QtQuick
import Halvo.Design

// Wraps a sheet's content. With a title: a header with the title and a close button that calls
// `dismiss`. Without one: the content alone, on `background` when one is given.
Rectangle {
    id: root
    property string title
    // Painted only for an untitled sheet; transparent leaves the window's own background.
    property color background: "transparent"
    // Closes the presentation that shows the sheet.
    property var dismiss: null
    function close() {
        const action = root.dismiss
        if (typeof action === "function")
            action()
    }
    default property alias content: body.data
    readonly property bool titled: title !== ""

    color: titled ? Colors.bgPrimary : background

    Item {
        id: header
        visible: root.titled
        width: parent.width
        height: root.titled ? 52 : 0

        Item {
            id: close
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 28
            height: 28
            HalvoSymbol {
                anchors.centerIn: parent
                systemImage: "xmark"
                token: Typography.system17Regular
                color: Colors.textPrimary
            }
            HitTargetArea {
                onClicked: root.close()
            }
            Accessible.role: Accessible.Button
            //: The × button at the top leading corner of a sheet: closes the sheet. Spoken by VoiceOver and matched by Voice Control. Keep very short.
            //% "Close"
            Accessible.name: qsTrId("design_system.sheet.close")
            Accessible.onPressAction: root.close()
        }
        HalvoText {
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 2 * (close.x + close.width + 8))
            elide: Text.ElideRight
            text: root.title
            token: Typography.system17Medium
            Accessible.role: Accessible.Heading
        }
    }

    Item {
        id: body
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }

    Keys.onEscapePressed: if (root.titled) root.close()
}
