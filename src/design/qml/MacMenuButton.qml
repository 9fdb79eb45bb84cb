import QtQuick
import QtQuick.Templates as T
import Halvo.Design

// A borderless button that stands for a pop-up menu: a symbol alone, spoken as `spokenLabel`; a
// click asks for the menu under itself (MacMenu). The panel headers' "More" is an ellipsis in a
// circle; the settings window's rows use a plain ellipsis.
T.Button {
    id: control
    required property string spokenLabel
    property string systemImage: "ellipsis.circle"
    property typographyToken token: Typography.system20Regular
    property color symbolColor: Colors.textPrimary
    signal menuRequested(Item anchor)

    padding: 4
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    focusPolicy: Qt.TabFocus
    opacity: down ? Tokens.pressedOpacity : 1
    onClicked: menuRequested(control)

    contentItem: HalvoSymbol {
        systemImage: control.systemImage
        token: control.token
        color: control.symbolColor
    }

    Accessible.role: Accessible.ButtonMenu
    Accessible.name: spokenLabel
}
