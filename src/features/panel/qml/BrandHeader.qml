import QtQuick
import QtQuick.Layouts
import Halvo.Design

// The wordmark, then the "More" button at the trailing end.
RowLayout {
    id: root
    required property string glyphPath
    required property string moreLabel
    signal moreRequested(Item anchor)

    spacing: 8

    MacWordmark {
        glyphPath: root.glyphPath
    }
    Item {
        Layout.fillWidth: true
        Layout.minimumWidth: 8
    }
    MacMenuButton {
        spokenLabel: root.moreLabel
        onMenuRequested: anchor => root.moreRequested(anchor)
    }
}
