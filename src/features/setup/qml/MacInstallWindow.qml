import QtQuick
import Halvo.Design
import Halvo.Features.Setup

// The install window ("halvo.install"): 420 wide, as tall as its content.
Window {
    id: window

    required property MacInstallViewModel viewModel

    title: Qt.application.name
    color: Colors.bgPrimary
    width: Tokens.frameWidth
    minimumWidth: Tokens.frameWidth
    maximumWidth: Tokens.frameWidth
    height: content.implicitHeight
    minimumHeight: content.implicitHeight
    maximumHeight: content.implicitHeight
    visible: true

    MacInstallView {
        id: content
        viewModel: window.viewModel
        width: window.width
        height: implicitHeight
    }
}
