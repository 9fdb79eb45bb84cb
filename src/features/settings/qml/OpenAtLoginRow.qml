import QtQuick
import QtQuick.Templates as T
import Halvo.Design
import Halvo.Features.Settings

// "Open at login": the switch follows the autostart entry as read after each change; a refused
// change shows the system's text below it. The approval row shows only for an entry waiting for
// approval, which an autostart entry never does.
Column {
    id: row

    required property SettingsWindowModel windowModel

    spacing: Tokens.s8

    T.Switch {
        id: toggle
        objectName: "openAtLogin"
        width: row.width
        implicitHeight: 24
        checked: row.windowModel.opensAtLogin
        hoverEnabled: true
        Accessible.name: qsTrId("mac_ui.settings.open_at_login")
        // The model decides; the switch shows what it reads back.
        onToggled: {
            row.windowModel.setOpensAtLogin(checked)
            checked = Qt.binding(() => row.windowModel.opensAtLogin)
        }

        contentItem: HalvoText {
            text: qsTrId("mac_ui.settings.open_at_login")
            token: Typography.system14Medium_2
            verticalAlignment: Text.AlignVCenter
            rightPadding: 38 + Tokens.s12
            elide: Text.ElideRight
        }
        indicator: Rectangle {
            x: toggle.width - width
            y: (toggle.height - height) / 2
            width: 38
            height: 22
            radius: height / 2
            color: toggle.checked ? Colors.accentPrimary : Colors.bgGhost2
            border.color: Colors.borderSecondary
            border.width: Tokens.hairlineWidth
            Rectangle {
                x: toggle.checked ? parent.width - width - 2 : 2
                y: 2
                width: parent.height - 4
                height: width
                radius: width / 2
                color: Colors.textPrimary
            }
        }
    }

    // Waiting for approval: the label, and on the trailing side the way to give it.
    Item {
        objectName: "loginNeedsApproval"
        visible: row.windowModel.loginItemNeedsApproval
        width: row.width
        implicitHeight: Math.max(approvalLabel.implicitHeight, openLoginItems.implicitHeight)

        HalvoText {
            id: approvalLabel
            anchors.left: parent.left
            anchors.right: openLoginItems.left
            anchors.rightMargin: Tokens.s12
            anchors.verticalCenter: parent.verticalCenter
            text: qsTrId("mac_ui.settings.login_needs_approval")
            token: Typography.system13Regular
            color: Colors.textSecondary
            wrapMode: Text.WordWrap
        }
        MacSettingsButton {
            id: openLoginItems
            objectName: "openLoginItems"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: qsTrId("mac_ui.settings.open_login_items")
            onClicked: row.windowModel.openLoginItems()
        }
    }

    HalvoText {
        objectName: "loginItemError"
        visible: row.windowModel.loginItemError.length > 0
        width: row.width
        text: row.windowModel.loginItemError
        token: Typography.system13Regular
        color: Colors.textSecondary
        wrapMode: Text.WordWrap
    }
}
