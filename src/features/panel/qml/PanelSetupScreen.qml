// qmllint disable unqualified
import QtQuick
import QtQuick.Layouts
import Halvo.Features.Setup

// The set-up steps under the brand header. The panel's view loads it when the set-up first
// shows; `view` is the panel's view and `banner` its connection banner.
ColumnLayout {
    spacing: 0
    BrandHeader {
        id: setupHeader
        Layout.fillWidth: true
        Layout.margins: 16
        glyphPath: view.panel.wordmarkPath
        moreLabel: view.panel.moreLabel
        onMoreRequested: anchor => view.panel.showMoreMenu(anchor)
    }
    Loader {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: 16
        sourceComponent: view.setup !== null ? setupView : view.setupScreen
    }
    Component {
        id: setupView
        MacSetupView {
            viewModel: view.setup
            // Less the banner, the header with its margins and the bottom margin.
            maxHeight: view.maxHeight - (banner.visible ? banner.implicitHeight : 0) - setupHeader.implicitHeight - 3 * 16
        }
    }
}
