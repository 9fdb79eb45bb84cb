pragma ComponentBehavior: Bound
import QtQuick
import Halvo.Design
import Halvo.Features.Analytics

// The panel's first analytics card: the totals of protected time and traffic as a legend, the
// traffic bars with the cumulative lines over them, the kill-switch band and the axis. Static:
// no state, no input, no motion of its own.
MacGlass {
    id: card

    property var snapshot
    readonly property MacChartCardModel model: MacChartCardModel { snapshot: card.snapshot }
    readonly property real contentHeight: 202
    readonly property real barArea: 117
    readonly property real band: 42
    readonly property real inset: 4

    implicitWidth: 340
    implicitHeight: contentHeight + 2 * Tokens.s16

    Accessible.role: Accessible.StaticText
    //: A figure's title: the total time protection was on.
    //% "Protected time"
    Accessible.name: qsTrId("statistics.protected_time")
    Accessible.description: model.accessibleValue

    component LegendItem: Row {
        id: item
        property color swatch
        property string title
        property string figure
        spacing: Tokens.s8
        Rectangle {
            width: 1
            height: item.height - 2 * Tokens.s3
            y: Tokens.s3
            radius: 1
            color: item.swatch
        }
        Column {
            spacing: Tokens.s2
            HalvoText {
                text: item.title
                token: Typography.system10Regular
                color: Colors.textSecondary
                maximumLineCount: 1
                Accessible.ignored: true
            }
            HalvoText {
                text: item.figure
                token: Typography.system11Regular
                color: Colors.textPrimary
                maximumLineCount: 1
                Accessible.ignored: true
            }
        }
    }

    Row {
        id: content
        x: Tokens.s16
        y: Tokens.s16
        width: card.width - 2 * Tokens.s16
        height: card.contentHeight
        spacing: Tokens.s16

        Row {
            id: plotColumn
            width: content.width - content.spacing - axis.width
            height: content.height
            spacing: Tokens.s2

            Column {
                id: stack
                width: plotColumn.width - plotColumn.spacing - 1
                spacing: Tokens.s16

                Row {
                    height: 27
                    spacing: Tokens.s16
                    LegendItem {
                        objectName: "timeLegend"
                        swatch: Colors.accentSecondary
                        title: qsTrId("statistics.protected_time")
                        figure: card.model.protectedTimeText
                    }
                    LegendItem {
                        objectName: "trafficLegend"
                        swatch: Colors.accentPrimary
                        title: qsTrId("analytics.traffic")
                        figure: card.model.trafficText
                    }
                }

                Item {
                    id: plot
                    width: stack.width
                    height: card.barArea + card.band

                    Row {
                        id: bars
                        width: plot.width
                        height: card.barArea
                        spacing: Tokens.s2
                        Repeater {
                            model: card.model.barHeights
                            Item {
                                required property real modelData
                                width: (bars.width - bars.spacing * (card.model.barHeights.length - 1)) / card.model.barHeights.length
                                height: bars.height
                                Rectangle {
                                    width: parent.width
                                    height: parent.modelData
                                    anchors.bottom: parent.bottom
                                    radius: Math.min(4, width / 2, height / 2)
                                    color: Colors.accentPrimary
                                    visible: parent.modelData > 0
                                }
                            }
                        }
                    }

                    KillSwitchBand {
                        objectName: "band"
                        y: card.barArea
                        width: plot.width
                        height: card.band
                        color: Colors.accentTertiary
                        heights: card.model.redHeights
                        Accessible.ignored: true
                    }

                    // The lines may rise above the bars, beside the legend, up to the content's top.
                    AnalyticsLinesItem {
                        objectName: "lines"
                        x: -card.inset
                        y: card.barArea - (card.contentHeight - card.band) - card.inset
                        width: plot.width + 2 * card.inset
                        height: card.contentHeight - card.band + 2 * card.inset
                        inset: card.inset
                        plotHeight: card.barArea
                        timeSamples: card.model.timeSamples
                        trafficSamples: card.model.trafficSamples
                        hasTraffic: card.model.hasTrafficLine
                        trafficLeads: card.model.trafficLeads
                        // The card adds no animation: the leader's area switches at once.
                        trafficFillOpacity: card.model.trafficLeads ? 1 : 0
                        timeColor: Colors.accentSecondary
                        trafficColor: Colors.accentPrimary
                        timeFill: Qt.rgba(Colors.accentSecondary.r, Colors.accentSecondary.g, Colors.accentSecondary.b, 0.2)
                        trafficFill: Qt.rgba(Colors.accentPrimary.r, Colors.accentPrimary.g, Colors.accentPrimary.b, 0.2)
                        Accessible.ignored: true
                    }
                }
            }

            Rectangle {
                width: 1
                height: plotColumn.height
                color: Colors.borderSecondary
            }
        }

        Item {
            id: axis
            objectName: "axis"
            width: Math.max(axisWidth.width, bandLabel.implicitWidth)
            height: content.height
            Accessible.ignored: true

            // The widest label sets the column's width.
            Column {
                id: axisWidth
                visible: false
                Repeater {
                    model: card.model.axisLabels
                    HalvoText {
                        required property var modelData
                        text: modelData.text
                        token: Typography.system10Regular_2
                    }
                }
            }
            Repeater {
                model: card.model.axisLabels
                HalvoText {
                    required property var modelData
                    x: axis.width - implicitWidth
                    y: modelData.hangs ? 0 : modelData.centre - implicitHeight / 2
                    text: modelData.text
                    token: Typography.system10Regular_2
                    color: Colors.textSecondary
                }
            }
            HalvoText {
                id: bandLabel
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                //: The short label of the kill-switch band beside the chart.
                //% "KS"
                text: qsTrId("analytics.chart.kill_switch_band")
                token: Typography.system10Regular_2
                color: Colors.textSecondary
            }
        }
    }
}
