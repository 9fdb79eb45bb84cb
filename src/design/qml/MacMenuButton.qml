import QtQuick
import QtQuick.Templates as T
import Halvo.Design

// The panel headers' "More" button: an ellipsis in a circle that pops the menu up under itself.
T.Button {
    id: control
    required property string spokenLabel
    signal menuRequested(Item anchor)

    padding: 4
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    focusPolicy: Qt.TabFocus
    opacity: down ? Tokens.pressedOpacity : 1
    onClicked: menuRequested(control)

    contentItem: HalvoSymbol {
        systemImage: "ellipsis.circle"
        token: Typography.system20Regular
        color: Colors.textPrimary
    }

    Accessible.role: Accessible.ButtonMenu
    Accessible.name: spokenLabel
}
