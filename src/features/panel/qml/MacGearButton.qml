import QtQuick
import Halvo.Design

// The control centre's gear: a 54-point tile whose click pops up Settings, updates and Quit.
MacTileButton {
    id: tile
    required property string spokenLabel
    signal menuRequested(Item anchor)

    implicitWidth: Tokens.tileHeight
    implicitHeight: Tokens.tileHeight
    width: Tokens.tileHeight
    height: Tokens.tileHeight
    onClicked: menuRequested(tile)

    contentItem: HalvoSymbol {
        systemImage: "gearshape.fill"
        token: Typography.system20Regular
        color: Colors.textPrimary
    }

    Accessible.role: Accessible.ButtonMenu
    Accessible.name: spokenLabel
}
