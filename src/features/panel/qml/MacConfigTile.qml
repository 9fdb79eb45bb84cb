// qmllint disable unqualified
import QtQuick
import Halvo.Design

// The network-configuration tile: how many connectivity settings differ from their defaults.
MacTileButton {
    id: tile

    required property int changedCount
    required property string countText
    required property string title
    required property string subtitleText
    required property string spokenLabel
    readonly property bool hasChanges: changedCount > 0

    contentItem: MacTileContent {
        title: tile.title
        glyph: Component {
            MacGlyphCircle {
                fill: tile.hasChanges
                      ? Qt.rgba(Colors.accentPrimary.r, Colors.accentPrimary.g, Colors.accentPrimary.b, Tokens.ui43_0_8)
                      : Qt.rgba(Colors.textPrimary.r, Colors.textPrimary.g, Colors.textPrimary.b, Tokens.ui42_0_24)
                RollingDigits {
                    text: tile.countText
                    token: Typography.system14Medium
                    monospacedDigits: true
                    color: tile.hasChanges ? Colors.textPrimary : Colors.textSecondary
                }
            }
        }
        subtitle: Component {
            HalvoText {
                text: tile.subtitleText
                token: Typography.system10Medium
                color: Colors.textSecondary
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }

    Accessible.name: spokenLabel
    AccessibleValue.value: countText
}
