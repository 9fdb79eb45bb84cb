import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Halvo.Design

// Over the sign-in screens: back (when there is somewhere to go back to), Skip, and "More".
RowLayout {
    id: root
    required property bool hasBack
    required property string backLabel
    required property string skipTitle
    required property string moreLabel
    signal backTapped()
    signal skipTapped()
    signal moreRequested(Item anchor)

    spacing: 8

    T.Button {
        objectName: "back"
        visible: root.hasBack
        padding: 4
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        opacity: down ? Tokens.pressedOpacity : 1
        focusPolicy: Qt.TabFocus
        contentItem: HalvoSymbol {
            systemImage: "chevron.left"
            token: Typography.system17Regular
            color: Colors.textPrimary
            mirrored: root.LayoutMirroring.enabled
        }
        onClicked: root.backTapped()
        Accessible.role: Accessible.Button
        Accessible.name: root.backLabel
    }
    Item {
        Layout.fillWidth: true
        Layout.minimumWidth: 8
        implicitHeight: 1
    }
    T.Button {
        id: skip
        objectName: "skip"
        visible: root.skipTitle !== ""
        text: root.skipTitle
        padding: 4
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        opacity: down ? Tokens.pressedOpacity : 1
        focusPolicy: Qt.TabFocus
        contentItem: HalvoText {
            text: skip.text
            token: Typography.system15Regular
            color: Colors.textPrimary
        }
        onClicked: root.skipTapped()
        Accessible.role: Accessible.Button
        Accessible.name: text
    }
    MacMenuButton {
        objectName: "more"
        spokenLabel: root.moreLabel
        onMenuRequested: anchor => root.moreRequested(anchor)
    }
}
