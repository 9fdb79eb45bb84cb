// qmllint disable unqualified
import QtQuick
import QtQuick.Layouts
import Halvo.Design

// The launch screen: the brand header over the wordmark and a spinner. `view` is the panel's view.
ColumnLayout {
    spacing: 0
    BrandHeader {
        Layout.fillWidth: true
        Layout.margins: 16
        glyphPath: view.panel.wordmarkPath
        moreLabel: view.panel.moreLabel
        onMoreRequested: anchor => view.panel.showMoreMenu(anchor)
    }
    Item {
        Layout.fillWidth: true
        implicitHeight: logo.implicitHeight + 80
        Column {
            id: logo
            anchors.horizontalCenter: parent.horizontalCenter
            y: 40
            spacing: 24
            MacWordmark {
                anchors.horizontalCenter: parent.horizontalCenter
                glyphPath: view.panel.wordmarkPath
                size: 48
            }
            LoaderView {
                anchors.horizontalCenter: parent.horizontalCenter
                tint: Colors.textPrimary
                track: Colors.textTertiary
                size: 20
            }
        }
    }
}
