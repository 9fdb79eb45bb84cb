import QtQuick
import Halvo.Design
import Halvo.Features.App

// The panel's content. Until the welcome and home screens fill it, it shows the launching look:
// the name, a spinner while the launch decision is pending, and the welcome flow's banner.
Rectangle {
    id: view

    required property AppViewModel viewModel

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 48
    radius: 14
    color: Colors.bgPrimary
    border.color: Colors.borderSecondary
    border.width: 1

    Column {
        id: column
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 14

        HalvoText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Halvo"
            token: Typography.system22Medium
        }
        LoaderView {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: view.viewModel.destination === "launching"
            size: 24
        }
        HalvoText {
            width: parent.width
            visible: view.viewModel.welcomeMessage !== ""
            text: view.viewModel.welcomeMessage
            token: Typography.system15Regular
            color: Colors.textSecondary
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
