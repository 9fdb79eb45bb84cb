import QtQuick
import QtQuick.Templates as T
import Halvo.Design
import Halvo.Features.Settings

// The one alert the settings show at a time, drawn over the window. Its button and its dismissal
// (Cancel, Escape, a click outside) both send; the feature tolerates the repeat.
Item {
    id: overlay

    required property SettingsViewModel viewModel
    required property SettingsWindowModel windowModel

    readonly property string kind: viewModel.alertKind
    visible: kind !== ""

    function dismiss() {
        overlay.viewModel.alertDismissed()
    }

    Rectangle {
        anchors.fill: parent
        color: Colors.bgPrimaryOpacity0_88
        MouseArea {
            anchors.fill: parent
            onClicked: overlay.dismiss()
        }
    }

    Rectangle {
        id: dialog
        objectName: "alert"
        anchors.centerIn: parent
        width: Tokens.s276 + Tokens.s96
        height: dialogColumn.implicitHeight + 2 * Tokens.s20
        radius: Tokens.r12
        color: Colors.bgPrimary
        border.color: Colors.borderSecondary
        border.width: Tokens.hairlineWidth
        focus: overlay.visible

        // The card's tint over an opaque base, so nothing behind shows through the text.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Colors.bgGhost2
        }
        Keys.onEscapePressed: overlay.dismiss()
        Accessible.role: Accessible.AlertMessage
        Accessible.name: alertTitle.text

        Column {
            id: dialogColumn
            x: Tokens.s20
            y: Tokens.s20
            width: parent.width - 2 * Tokens.s20
            spacing: Tokens.s12

            HalvoText {
                id: alertTitle
                objectName: "alertTitle"
                width: parent.width
                text: overlay.viewModel.alertTitle
                token: Typography.system17Medium
                wrapMode: Text.WordWrap
            }
            HalvoText {
                objectName: "alertMessage"
                width: parent.width
                text: overlay.viewModel.alertMessage
                token: Typography.system14Regular_2
                color: Colors.textSecondary
                wrapMode: Text.WordWrap
            }
            Rectangle {
                visible: overlay.kind === "rename"
                width: parent.width
                height: Tokens.s36
                radius: Tokens.r4 + Tokens.r2
                color: Colors.bgPrimary
                border.color: Colors.borderSecondary
                border.width: Tokens.hairlineWidth
                TextInput {
                    objectName: "renameField"
                    anchors.fill: parent
                    anchors.margins: Tokens.s8
                    verticalAlignment: TextInput.AlignVCenter
                    clip: true
                    color: Colors.textPrimary
                    font.pixelSize: Typography.system14Regular_2.size
                    text: overlay.viewModel.renameText
                    onTextEdited: overlay.viewModel.editRenameText(text)
                }
            }
            Row {
                anchors.right: parent.right
                spacing: Tokens.s8
                MacSettingsButton {
                    objectName: "alertCancel"
                    visible: text !== ""
                    text: overlay.viewModel.alertCancel
                    onClicked: overlay.dismiss()
                }
                MacSettingsButton {
                    objectName: "alertConfirm"
                    kind: overlay.viewModel.alertDestructive
                          ? MacSettingsButton.Kind.Destructive : MacSettingsButton.Kind.Light
                    text: overlay.viewModel.alertConfirm
                    onClicked: overlay.viewModel.alertConfirmed()
                }
            }
        }
    }
}
