import QtQuick
import Halvo.Design

// What a held bar holds: its period, protected time, traffic and red count, each row with the
// series' marker, in the monospaced face on the Home card surface.
Item {
    id: card
    property var reading: ({})

    implicitWidth: rows.implicitWidth + 2 * Tokens.s8
    implicitHeight: rows.implicitHeight + 2 * Tokens.s8
    width: implicitWidth
    height: implicitHeight
    Accessible.ignored: true

    component Line: Row {
        id: line
        property color marker
        property string text
        visible: text !== ""
        spacing: Tokens.s6
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 2
            radius: 1
            color: line.marker
        }
        HalvoText {
            text: line.text
            token: Typography.system13Regular
            monospaced: true
            color: Colors.textPrimary
        }
    }

    HomeSurface {
        anchors.fill: parent
        topLeftRadius: Tokens.r12
        topRightRadius: Tokens.r12
        bottomLeftRadius: Tokens.r12
        bottomRightRadius: Tokens.r12
    }
    Column {
        id: rows
        x: Tokens.s8
        y: Tokens.s8
        spacing: Tokens.s4
        HalvoText {
            text: card.reading.period ?? ""
            token: Typography.system13Regular
            monospaced: true
            color: Colors.textTertiary
        }
        Line {
            marker: Colors.accentSecondary
            text: card.reading.time ?? ""
        }
        Line {
            marker: Colors.accentPrimary
            text: card.reading.traffic ?? ""
        }
        Line {
            marker: Colors.accentTertiary
            text: card.reading.red ?? ""
        }
    }
}
