import QtQuick
import QtQuick.Layouts
import Halvo.Design

// Leads back to the set-up steps still missing.
MacTileButton {
    id: tile
    required property string title

    text: title
    contentItem: Item {
        implicitHeight: Tokens.tileHeight
        implicitWidth: 2 * Tokens.ui39_12 + Tokens.panelSquare30
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: Tokens.ui39_12
            anchors.rightMargin: Tokens.ui39_12
            spacing: Tokens.ui40_6
            MacGlyphCircle {
                Layout.preferredWidth: Tokens.panelSquare30
                Layout.preferredHeight: Tokens.panelSquare30
                fill: Qt.rgba(Colors.textPrimary.r, Colors.textPrimary.g, Colors.textPrimary.b, Tokens.ui42_0_24)
                HalvoSymbol {
                    systemImage: "exclamationmark.triangle.fill"
                    token: Typography.system14Regular
                    color: Colors.textPrimary
                }
            }
            HalvoText {
                Layout.fillWidth: true
                text: tile.title
                token: Typography.system11Semibold
                color: Colors.textPrimary
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }

    Accessible.name: title
}
