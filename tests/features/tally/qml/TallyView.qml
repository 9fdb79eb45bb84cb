import QtQuick
import Halvo.Features.Tally

// Shows what the view model computed and sends what the user does; nothing more.
Rectangle {
    id: view

    required property TallyViewModel viewModel

    implicitWidth: 280
    implicitHeight: 150
    color: "#1c1c1e"

    component ActionButton: Rectangle {
        id: button

        property string title
        signal clicked

        width: 120
        height: 36
        radius: 10
        color: enabled ? "#3478f6" : "#48484a"

        Text {
            anchors.centerIn: parent
            text: button.title
            color: "#ffffff"
            font.pixelSize: 14
        }
        MouseArea {
            anchors.fill: parent
            onClicked: button.clicked()
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 10

        Text {
            objectName: "countText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: view.viewModel.countText
            color: "#ffffff"
            font.pixelSize: 24
        }
        Text {
            objectName: "limitText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: view.viewModel.limit.limitText
            color: "#c7c7cc"
            font.pixelSize: 14
        }
        Row {
            spacing: 12

            ActionButton {
                objectName: "increment"
                title: "Add"
                enabled: view.viewModel.canIncrement
                onClicked: view.viewModel.increment()
            }
            ActionButton {
                objectName: "raiseLimit"
                title: "Raise limit"
                onClicked: view.viewModel.limit.raise()
            }
        }
    }
}
