import QtQuick
import Halvo.Design

// The background of a settings row in a rounded card: the first row rounds the top corners and
// lights the top edge, the last rounds the bottom, a single row rounds all four.
Item {
    id: root
    enum Position { First, Middle, Last, Only }
    property int position: CardRowBackground.Position.Only
    readonly property bool roundsTop: position === CardRowBackground.Position.First || position === CardRowBackground.Position.Only
    readonly property bool roundsBottom: position === CardRowBackground.Position.Last || position === CardRowBackground.Position.Only

    // Where a row's separator ends: 24 points past the trailing edge of its content.
    function separatorEnd(contentWidth) { return contentWidth + Tokens.cardSeparatorOverhang }

    CornerShape {
        anchors.fill: parent
        topLeftRadius: root.roundsTop ? Tokens.cardRadius : 0
        topRightRadius: root.roundsTop ? Tokens.cardRadius : 0
        bottomLeftRadius: root.roundsBottom ? Tokens.cardRadius : 0
        bottomRightRadius: root.roundsBottom ? Tokens.cardRadius : 0
        fillColor: Colors.bgGhost2
    }
    TopHairline {
        visible: root.roundsTop
        anchors.fill: parent
        topLeftRadius: root.roundsTop ? Tokens.cardRadius : 0
        topRightRadius: root.roundsTop ? Tokens.cardRadius : 0
        bottomLeftRadius: root.roundsBottom ? Tokens.cardRadius : 0
        bottomRightRadius: root.roundsBottom ? Tokens.cardRadius : 0
        lineWidth: Tokens.cardHairlineWidth
    }
}
