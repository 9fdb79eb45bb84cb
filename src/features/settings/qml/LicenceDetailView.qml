import QtQuick
import QtQuick.Templates as T
import Halvo.Design

// One component's notices: its name and source above its texts, a paragraph each, selectable
// and built as they scroll into view.
Item {
    id: root

    // {name, repository, blocks, failed} from LicencesModel.detail().
    required property var detail

    Column {
        id: header
        width: parent.width
        spacing: Tokens.s4
        HalvoText {
            objectName: "licenceName"
            width: parent.width
            text: root.detail.name
            token: Typography.system17Medium
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        HalvoText {
            objectName: "licenceRepository"
            visible: root.detail.repository !== ""
            width: parent.width
            text: root.detail.repository
            token: Typography.system15Regular
            color: Colors.textSecondary
            wrapMode: Text.WrapAnywhere
        }
        HalvoText {
            objectName: "licenceLoadFailed"
            visible: root.detail.failed
            width: parent.width
            topPadding: Tokens.s16
            text: qsTrId("licences.detail.load_failed")
            color: Colors.textSecondary
            wrapMode: Text.WordWrap
        }
    }

    ListView {
        id: blocks
        objectName: "licenceBlocks"
        anchors.top: header.bottom
        anchors.topMargin: Tokens.s16
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        spacing: Tokens.s16
        model: root.detail.blocks
        T.ScrollBar.vertical: T.ScrollBar {
            id: scrollBar
            policy: T.ScrollBar.AlwaysOn
            width: Tokens.s8
            contentItem: Rectangle {
                implicitHeight: Tokens.s24
                radius: width / 2
                color: Colors.textTertiary
                opacity: scrollBar.size < 1 ? 0.6 : 0
            }
        }

        delegate: TextEdit {
            required property string modelData
            width: ListView.view ? ListView.view.width - Tokens.s16 : 0
            text: modelData
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.family: "monospace"
            font.pixelSize: 12
            color: Colors.textPrimary
            selectionColor: Colors.accentPrimary
        }
    }
}
