pragma ComponentBehavior: Bound

import QtQuick
import Halvo.Design
import Halvo.Features.Welcome

// An account key as four groups of four: typed characters, "X" placeholders for the rest, dashes
// between the groups and an optional blinking caret. On one line when it fits the width, else on
// two lines of two groups, else on four lines without dashes.
Item {
    id: root

    // Normalised key characters without dashes; only the first 16 show.
    property string characters
    property bool showsCaret: false
    readonly property int lines: oneLineWidth <= width ? 1 : twoLineWidth <= width ? 2 : 4
    readonly property real lineHeight: fm.height
    readonly property real dashWidth: fm.advanceWidth("\u2013")
    readonly property real width0: fm.advanceWidth(rowModel.typed[0]) + fm.advanceWidth(rowModel.placeholders[0])
    readonly property real width1: fm.advanceWidth(rowModel.typed[1]) + fm.advanceWidth(rowModel.placeholders[1])
    readonly property real width2: fm.advanceWidth(rowModel.typed[2]) + fm.advanceWidth(rowModel.placeholders[2])
    readonly property real width3: fm.advanceWidth(rowModel.typed[3]) + fm.advanceWidth(rowModel.placeholders[3])
    readonly property var groupWidths: [width0, width1, width2, width3]
    readonly property real oneLineWidth: groupWidths[0] + groupWidths[1] + groupWidths[2] + groupWidths[3] + 3 * dashWidth
    readonly property real twoLineWidth: Math.max(groupWidths[0] + groupWidths[1], groupWidths[2] + groupWidths[3]) + dashWidth
    readonly property KeyRowModel model: rowModel

    implicitWidth: oneLineWidth
    implicitHeight: lines * lineHeight

    KeyRowModel {
        id: rowModel
        characters: root.characters
        showsCaret: root.showsCaret
        live: root.Liveness.live
        reduceMotion: MotionPreference.reduceMotion
    }

    FontMetrics {
        id: fm
        font: Design.font(Typography.displayKey28Medium)
    }

    function perLine(): int { return 4 / root.lines }
    function lineOf(index: int): int { return Math.floor(index / perLine()) }
    // The groups of a line spread over the width; only the gaps between them stretch.
    function xOf(index: int): real {
        const n = perLine()
        if (n === 1)
            return 0
        const first = lineOf(index) * n
        let used = 0
        for (let i = first; i < first + n; ++i)
            used += root.groupWidths[i]
        const gap = (root.width - used) / (n - 1)
        let x = 0
        for (let i = first; i < index; ++i)
            x += root.groupWidths[i] + gap
        return x
    }

    Repeater {
        model: 4
        Item {
            id: group
            required property int index
            objectName: "group" + index
            x: root.xOf(index)
            y: root.lineOf(index) * root.lineHeight
            width: root.groupWidths[index]
            height: root.lineHeight

            Row {
                anchors.verticalCenter: parent.verticalCenter
                HalvoText {
                    id: typed
                    text: rowModel.typed[group.index]
                    token: Typography.displayKey28Medium
                    color: Colors.textPrimary
                }
                HalvoText {
                    text: rowModel.placeholders[group.index]
                    token: Typography.displayKey28Medium
                    color: Colors.textTertiary
                }
            }
            HalvoText {
                objectName: "caret"
                visible: rowModel.caretGroup === group.index
                x: typed.text === "" ? 0 : typed.implicitWidth
                anchors.verticalCenter: parent.verticalCenter
                text: "|"
                token: Typography.displayKey28Medium
                color: Colors.textPrimary
                opacity: rowModel.caretOpacity
            }
        }
    }

    Repeater {
        model: 3
        HalvoText {
            required property int index
            readonly property real gapStart: root.xOf(index) + root.groupWidths[index]
            visible: root.lines < 4 && root.lineOf(index) === root.lineOf(index + 1)
            x: gapStart + (root.xOf(index + 1) - gapStart - width) / 2
            y: root.lineOf(index) * root.lineHeight + (root.lineHeight - height) / 2
            text: "\u2013"
            token: Typography.displayKey28Medium
            color: Colors.textTertiary
        }
    }
}
