import QtQuick
import Halvo.Design

// Succeeded against failed as one hairline: a segment for each side that has any, 2 apart, or
// two grey halves while there is nothing to compare.
Item {
    id: bar
    property bool succeeded
    property bool failed
    property real share
    readonly property real gap: succeeded && failed ? Tokens.s2 : 0
    readonly property real room: Math.max(width - gap, 0)

    height: 1
    Accessible.ignored: true

    Rectangle {
        visible: !bar.succeeded && !bar.failed
        width: (bar.width - Tokens.s2) / 2
        height: 1
        radius: 1
        color: Colors.bgQuaternary
    }
    Rectangle {
        visible: !bar.succeeded && !bar.failed
        x: (bar.width + Tokens.s2) / 2
        width: (bar.width - Tokens.s2) / 2
        height: 1
        radius: 1
        color: Colors.bgQuaternary
    }
    Rectangle {
        objectName: "succeededSegment"
        visible: bar.succeeded
        width: bar.room * bar.share
        height: 1
        radius: 1
        color: Colors.accentSecondary
    }
    Rectangle {
        objectName: "failedSegment"
        visible: bar.failed
        x: bar.succeeded ? bar.room * bar.share + bar.gap : 0
        width: bar.room * (1 - bar.share)
        height: 1
        radius: 1
        color: Colors.accentTertiary
    }
}
