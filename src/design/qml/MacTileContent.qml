import QtQuick
import QtQuick.Layouts
import Halvo.Design

// A tile's standard layout: the glyph in a 30-point frame, then the title over the subtitle, each
// one line, inset 12 points left and right, 54 points high, taking the width offered.
Item {
    id: root

    property string title
    property bool monospacedTitle: false
    // The glyph (a MacGlyphCircle) and the subtitle line, given by the tile.
    property Component glyph
    property Component subtitle

    implicitHeight: Tokens.tileHeight
    implicitWidth: row.implicitWidth + 2 * Tokens.ui39_12

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Tokens.ui39_12
        anchors.rightMargin: Tokens.ui39_12
        spacing: Tokens.ui40_6

        Loader {
            Layout.preferredWidth: Tokens.panelSquare30
            Layout.preferredHeight: Tokens.panelSquare30
            Layout.alignment: Qt.AlignVCenter
            sourceComponent: root.glyph
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: Tokens.ui41_1

            HalvoText {
                Layout.fillWidth: true
                visible: !root.monospacedTitle
                text: root.title
                token: Typography.system11Semibold
                color: Colors.textPrimary
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            TabularText {
                visible: root.monospacedTitle
                text: root.title
                token: Typography.system11Semibold
                color: Colors.textPrimary
            }
            Loader {
                Layout.fillWidth: true
                sourceComponent: root.subtitle
            }
        }
    }
}
