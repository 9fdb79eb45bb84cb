import QtQuick
import QtQuick.Layouts
import Halvo.Design
import Halvo.Features.Setup

// The install window's content for the install feature: its phase as texts and buttons. Escape
// presses the first button, Return the second; while working there are none, only a spinner.
MacSetupWindowLayout {
    id: view

    required property MacInstallViewModel viewModel

    title: viewModel.title
    message: viewModel.message
    detail: viewModel.detail
    focus: true

    Component.onCompleted: viewModel.appeared()

    Keys.onEscapePressed: if (!viewModel.working) viewModel.cancelPressed()
    Keys.onReturnPressed: if (!viewModel.working) viewModel.defaultPressed()
    Keys.onEnterPressed: if (!viewModel.working) viewModel.defaultPressed()

    LoaderView {
        objectName: "installLoader"
        visible: view.viewModel.working
        Layout.alignment: Qt.AlignHCenter
        tint: Colors.textPrimary
        track: Colors.textTertiary
        size: 20
    }
    Item {
        visible: view.viewModel.working
        Layout.fillWidth: true
    }
    HalvoButton {
        objectName: "installCancel"
        visible: !view.viewModel.working
        label: view.viewModel.cancelLabel
        style: HalvoButtonStyle.Secondary
        onActivated: view.viewModel.cancelPressed()
    }
    HalvoButton {
        objectName: "installDefault"
        visible: !view.viewModel.working
        label: view.viewModel.defaultLabel
        style: HalvoButtonStyle.Primary
        onActivated: view.viewModel.defaultPressed()
    }
}
