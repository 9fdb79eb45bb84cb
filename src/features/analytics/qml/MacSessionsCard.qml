pragma ComponentBehavior: Bound
import QtQuick
import Halvo.Design
import Halvo.Features.Analytics

// The panel's second analytics card: the sessions with succeeded against failed, the grid of the
// last 90 days and how many of them were protected. Takes no input; only the active-days count
// rolls when it changes.
MacGlass {
    id: card

    property var snapshot
    readonly property MacSessionsCardModel model: MacSessionsCardModel { snapshot: card.snapshot }
    readonly property real cell: 6.2

    implicitWidth: 340
    implicitHeight: content.implicitHeight + 2 * Tokens.s16

    Column {
        id: content
        x: Tokens.s16
        y: Tokens.s16
        width: card.width - 2 * Tokens.s16
        spacing: Tokens.s12

        Row {
            id: counts
            width: content.width
            spacing: Tokens.s16

            Column {
                id: sessions
                spacing: Tokens.s4
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTrId("analytics.sessions")
                Accessible.description: card.model.sessionsText
                HalvoText {
                    //: A figure's title: the number of connection attempts.
                    //% "Sessions"
                    text: qsTrId("analytics.sessions")
                    token: Typography.system10Regular
                    color: Colors.textSecondary
                    Accessible.ignored: true
                }
                HalvoText {
                    objectName: "sessionsCount"
                    text: card.model.sessionsText
                    token: Typography.system11Regular
                    color: Colors.textPrimary
                    Accessible.ignored: true
                }
            }

            Rectangle {
                width: 1
                height: sessions.height - 2 * Tokens.s3
                y: Tokens.s3
                radius: 1
                color: Colors.borderSecondary
                Accessible.ignored: true
            }

            Column {
                id: ratio
                width: counts.width - sessions.width - 1 - 2 * counts.spacing
                spacing: Tokens.s4
                Accessible.role: Accessible.StaticText
                Accessible.name: card.model.ratioAccessibleName
                Accessible.description: card.model.ratioAccessibleValue

                Item {
                    width: ratio.width
                    height: succeededTitle.implicitHeight
                    HalvoText {
                        id: succeededTitle
                        text: qsTrId("analytics.succeeded")
                        token: Typography.system10Regular
                        color: Colors.textSecondary
                        Accessible.ignored: true
                    }
                    HalvoText {
                        anchors.right: parent.right
                        text: qsTrId("statistics.failed")
                        token: Typography.system10Regular
                        color: Colors.textSecondary
                        Accessible.ignored: true
                    }
                }
                Row {
                    width: ratio.width
                    spacing: Tokens.s12
                    HalvoText {
                        id: succeededCount
                        objectName: "succeededCount"
                        text: card.model.succeededText
                        token: Typography.system11Regular
                        color: Colors.textSecondary
                        Accessible.ignored: true
                    }
                    RatioBar {
                        width: ratio.width - succeededCount.width - failedCount.width - 2 * Tokens.s12
                        anchors.verticalCenter: parent.verticalCenter
                        succeeded: card.model.hasSucceeded
                        failed: card.model.hasFailed
                        share: card.model.succeededShare
                    }
                    HalvoText {
                        id: failedCount
                        objectName: "failedCount"
                        text: card.model.failedText
                        token: Typography.system11Regular
                        color: Colors.textSecondary
                        Accessible.ignored: true
                    }
                }
            }
        }

        Column {
            objectName: "grid"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: Tokens.s2
            Accessible.role: Accessible.StaticText
            //: Spoken label of the grid of the last 90 days.
            //% "Last 90 days"
            Accessible.name: qsTrId("analytics.grid.a11y_label")
            Accessible.description: card.model.activeDaysText
            Repeater {
                model: 3
                Row {
                    id: gridRow
                    required property int index
                    spacing: Tokens.s2
                    Repeater {
                        model: 30
                        Rectangle {
                            required property int index
                            readonly property real level: card.model.cellOpacities[gridRow.index * 30 + index]
                            width: card.cell
                            height: card.cell
                            // Radius 4, held to half the side as the cell is smaller than 8.
                            radius: Math.min(Tokens.s4, card.cell / 2)
                            color: level < 0 ? Colors.bgQuaternary
                                             : Qt.rgba(Colors.accentPrimary.r, Colors.accentPrimary.g, Colors.accentPrimary.b, level)
                            Accessible.ignored: true
                        }
                    }
                }
            }
        }

        Row {
            spacing: Tokens.s4
            Accessible.role: Accessible.StaticText
            Accessible.name: card.model.activeDaysText
            RollingDigits {
                objectName: "activeDays"
                text: card.model.activeDaysText
                token: Typography.system10Regular
                color: Colors.textSecondary
            }
            HalvoSymbol {
                systemImage: "info.circle"
                token: Typography.system10Regular
                color: Colors.textSecondary
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
