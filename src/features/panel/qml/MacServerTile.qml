// qmllint disable unqualified
import QtQuick
import Halvo.Design

// The server tile: the chosen server; a click pops the server menu up under the tile.
MacTileButton {
    id: tile

    required property string title
    required property string label
    signal menuRequested(Item anchor)

    onClicked: menuRequested(tile)

    contentItem: MacTileContent {
        title: tile.title
        glyph: Component {
            MacGlyphCircle {
                fill: Qt.rgba(Colors.textPrimary.r, Colors.textPrimary.g, Colors.textPrimary.b, Tokens.ui42_0_24)
                HalvoSymbol {
                    systemImage: "point.3.filled.connected.trianglepath.dotted"
                    token: Typography.system14Regular
                    color: Colors.textPrimary
                }
            }
        }
        subtitle: Component {
            HalvoText {
                text: tile.label
                token: Typography.system10Medium
                color: Colors.textSecondary
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }

    Accessible.role: Accessible.ButtonMenu
    Accessible.name: title
    AccessibleValue.value: label
}
