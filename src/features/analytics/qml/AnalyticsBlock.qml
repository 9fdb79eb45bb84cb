pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Halvo.Design
import Halvo.Features.Analytics

// The analytics block: the totals over the bar-and-line chart with its kill-switch band and axis,
// the sessions with succeeded against failed, and the 90-day grid. With an info action it is the
// live block (the active-days line opens the information sheet); without one it is an
// illustration that replays its growth every few seconds while shown.
Item {
    id: block

    property var snapshot
    property bool isLoaded: false
    property real plotExtra: 0
    // 0 traffic, 1 protected time.
    property int barSeries: 0
    property bool hasInfoAction: false
    signal infoTapped()

    readonly property AnalyticsBlockModel model: AnalyticsBlockModel {
        snapshot: block.snapshot
        plotExtra: block.plotExtra
        barSeries: block.barSeries
        labelPitch: 20
        displayScale: Screen.devicePixelRatio
    }
    readonly property AnalyticsGrowth growth: AnalyticsGrowth {
        isLoaded: block.isLoaded
        isEmpty: block.model.isEmpty
        isIllustration: !block.hasInfoAction
        reduceMotion: MotionPreference.reduceMotion
        sceneActive: block.Liveness.live
    }
    readonly property HoldToRead hold: HoldToRead {
        onChanged: x => block.model.selection = block.model.barAt(x)
        onEnded: block.model.selection = -1
    }
    readonly property bool reduceMotion: MotionPreference.reduceMotion
    readonly property real bandHeight: 42
    readonly property color barColor: model.isEmpty ? Colors.bgQuaternary
                                                    : Qt.rgba(seriesColor.r, seriesColor.g, seriesColor.b, 0.8)
    readonly property color seriesColor: barSeries === 1 ? Colors.accentSecondary : Colors.accentPrimary
    readonly property color bandColor: model.isEmpty ? Colors.bgQuaternary : Colors.accentTertiary
    readonly property var chartSpring: Design.spring(0.6, 1.0)
    readonly property var barSpring: Design.spring(0.5, 0.7)

    implicitWidth: 360
    implicitHeight: column.implicitHeight
    opacity: isLoaded ? 1 : 0

    Component.onCompleted: growth.start()

    component Figure: Item {
        id: figure
        property string title
        property string value
        property string spoken
        property bool exists
        property color swatch
        implicitWidth: figureColumn.implicitWidth + 13
        implicitHeight: figureColumn.implicitHeight
        Accessible.role: Accessible.StaticText
        Accessible.name: title
        Accessible.description: spoken
        Rectangle {
            y: 3
            width: 1
            height: figure.height - 6
            radius: 1
            color: figure.exists ? figure.swatch : Colors.bgQuaternary
            Accessible.ignored: true
        }
        Column {
            id: figureColumn
            x: 13
            spacing: Tokens.s4
            HalvoText {
                text: figure.title
                token: Typography.system15Regular
                color: Colors.textTertiary
                Accessible.ignored: true
            }
            RollingDigits {
                text: figure.value
                token: Typography.system17Regular
                color: figure.exists ? Colors.textPrimary : Colors.textTertiary
            }
        }
    }

    // A bar that grows from its base (or, in the band, down from the zero line) as the chart grows.
    component GrowingBar: Item {
        id: bar
        required property var modelData
        required property int index
        property bool hangs: false
        property real grow: 0
        x: modelData.x
        width: block.model.barWidth
        height: modelData.height
        opacity: block.model.selection < 0 || index === block.model.selection ? 1 : 0.42
        Behavior on opacity {
            enabled: !block.reduceMotion && block.Liveness.live
            NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
        }
        Behavior on height {
            enabled: !block.reduceMotion && block.Liveness.live
            NumberAnimation { duration: block.chartSpring.duration; easing.type: block.chartSpring.easing }
        }
        transform: Scale {
            origin.y: bar.hangs ? 0 : bar.height
            yScale: bar.grow
        }
        function follow() {
            const target = block.growth.isGrown ? 1 : 0
            const motion = block.model.barMotion(index, block.growth.isGrown, block.growth.isLeaving, block.reduceMotion)
            growing.stop()
            if (!motion.animated || !block.Liveness.live) {
                grow = target
                return
            }
            pause.duration = motion.delay
            move.to = target
            move.duration = motion.spring ? block.barSpring.duration : motion.duration
            move.easing.type = motion.spring ? block.barSpring.easing : Easing.InCubic
            move.easing.overshoot = motion.spring ? block.barSpring.overshoot : 1.70158
            growing.start()
        }
        Component.onCompleted: grow = block.growth.isGrown ? 1 : 0
        Connections {
            target: block.growth
            function onGrownChanged() { bar.follow() }
        }
        SequentialAnimation {
            id: growing
            PauseAnimation { id: pause }
            NumberAnimation { id: move; target: bar; property: "grow" }
        }
    }

    // The plot's drawing: bars, band, lines and the reading overlay. `above` is the room over the
    // plot that the lines may rise into.
    component PlotDrawing: Item {
        id: drawing
        property real above

        Item {
            id: barArea
            width: drawing.width
            height: block.model.plotHeight
            Repeater {
                model: block.model.bars
                GrowingBar {
                    id: barItem
                    objectName: "bar"
                    y: barArea.height - height
                    Rectangle {
                        width: parent.width
                        height: parent.height
                        color: block.barColor
                        radius: Math.min(barItem.height / 2, 4)
                        visible: barItem.height > 0
                    }
                    // Square bottom corners.
                    Rectangle {
                        width: parent.width
                        height: Math.min(barItem.height / 2, 4)
                        anchors.bottom: parent.bottom
                        color: block.barColor
                        visible: barItem.height > 0
                    }
                }
            }
        }

        Item {
            id: band
            y: block.model.plotHeight
            width: drawing.width
            height: block.bandHeight
            Accessible.ignored: true
            KillSwitchBand {
                width: band.width
                height: band.height
                color: block.bandColor
            }
            Repeater {
                model: block.model.redBars
                GrowingBar {
                    id: redBar
                    hangs: true
                    y: 2
                    // The halo cuts the bar free from the hatching.
                    Rectangle {
                        x: -2
                        y: -2
                        width: parent.width + 4
                        height: parent.height + 4
                        radius: 6
                        color: Colors.bgPrimary
                        visible: redBar.height > 0
                    }
                    Rectangle {
                        width: parent.width
                        height: parent.height
                        radius: Math.min(4, redBar.height / 2)
                        color: block.bandColor
                        visible: redBar.height > 0
                    }
                    Rectangle {
                        width: parent.width
                        height: Math.min(4, redBar.height / 2)
                        color: block.bandColor
                        visible: redBar.height > 0
                    }
                }
            }
        }

        // The lines, drawn in from the left as the chart grows; they may rise into the totals.
        Item {
            id: mask
            objectName: "lineMask"
            readonly property real above: drawing.above + 8
            x: -8
            y: -above
            width: block.growth.isGrown ? drawing.width + 16 : 0
            height: block.model.plotHeight + above + 8
            clip: true
            Accessible.ignored: true
            Behavior on width {
                enabled: !block.reduceMotion && block.Liveness.live
                SequentialAnimation {
                    PauseAnimation { duration: block.growth.isGrown ? 150 : 0 }
                    NumberAnimation {
                        duration: block.growth.isGrown ? 900 : block.growth.isLeaving ? 700 : 0
                        easing.type: Easing.InOutCubic
                    }
                }
            }
            AnalyticsLinesItem {
                id: lines
                objectName: "lines"
                x: 8 - 1 - inset
                y: 0
                width: drawing.width + 2 + 2 * inset
                height: mask.height
                inset: 4
                plotHeight: block.model.plotHeight
                timeSamples: block.model.timeSamples
                trafficSamples: block.model.trafficSamples
                hasTraffic: block.model.hasTrafficLine
                trafficLeads: block.model.trafficLeads
                // A new leader's area fades in over 0.26 s; at once while hidden.
                trafficFillOpacity: block.model.trafficLeads ? 1 : 0
                Behavior on trafficFillOpacity {
                    enabled: !block.reduceMotion && block.Liveness.live
                    NumberAnimation { duration: 260; easing.type: Easing.InOutCubic }
                }
                timeColor: block.model.isEmpty ? Colors.bgQuaternary : Colors.accentSecondary
                trafficColor: block.model.isEmpty ? Colors.bgQuaternary : Colors.accentPrimary
                timeFill: block.model.isEmpty ? Qt.rgba(Colors.textPrimary.r, Colors.textPrimary.g, Colors.textPrimary.b, 0.06)
                                              : Qt.rgba(Colors.accentSecondary.r, Colors.accentSecondary.g, Colors.accentSecondary.b, 0.2)
                trafficFill: block.model.isEmpty ? Qt.rgba(Colors.textPrimary.r, Colors.textPrimary.g, Colors.textPrimary.b, 0.06)
                                                 : Qt.rgba(Colors.accentPrimary.r, Colors.accentPrimary.g, Colors.accentPrimary.b, 0.2)
                // A fresh drawing shows its samples as they are.
                property bool built: false
                Component.onCompleted: built = true
                onSamplesChanged: {
                    moving.stop()
                    if (!built || block.reduceMotion || !block.Liveness.live) {
                        progress = 1
                    } else {
                        progress = 0
                        moving.start()
                    }
                }
                NumberAnimation on progress {
                    id: moving
                    running: false
                    to: 1
                    duration: block.chartSpring.duration
                    easing.type: block.chartSpring.easing
                }
            }
        }

        // Press and hold to read a bar; the rule and the card show what it holds.
        MouseArea {
            objectName: "holdArea"
            anchors.fill: parent
            enabled: !block.model.isEmpty
            preventStealing: true
            onPressed: mouse => block.hold.press(mouse.x, mouse.y)
            onPositionChanged: mouse => block.hold.move(mouse.x, mouse.y)
            onReleased: block.hold.release()
            onCanceled: block.hold.release()
        }
        Rectangle {
            objectName: "readingRule"
            visible: block.model.hasReading
            x: block.model.reading.ruleX ?? 0
            width: 1
            height: drawing.height
            color: Colors.textTertiary
        }
        ReadingCard {
            id: card
            objectName: "readingCard"
            visible: block.model.hasReading
            reading: block.model.reading
            x: block.model.hasReading ? block.model.cardX(block.model.reading.centre, width) : 0
        }
    }

    Column {
        id: column
        width: block.width
        spacing: Tokens.s24

        // The chart section: totals over the plot, the axis at the right.
        Row {
            id: chartSection
            width: column.width
            spacing: Tokens.s16

            Item {
                id: left
                width: chartSection.width - chartSection.spacing - axis.width
                height: totals.height + Tokens.s16 + block.model.plotHeight + block.bandHeight

                Rectangle {
                    anchors.right: parent.right
                    width: 1
                    height: parent.height
                    color: Colors.borderTertiary
                    Accessible.ignored: true
                }

                Row {
                    id: totals
                    spacing: Tokens.s16
                    onHeightChanged: block.model.totalsHeight = height
                    Figure {
                        objectName: "timeFigure"
                        title: qsTrId("statistics.protected_time")
                        value: block.model.timeText
                        spoken: block.model.timeSpoken
                        exists: block.model.hasTime
                        swatch: Colors.accentSecondary
                    }
                    Figure {
                        objectName: "trafficFigure"
                        title: qsTrId("analytics.traffic")
                        value: block.model.trafficText
                        spoken: block.model.trafficSpoken
                        exists: block.model.hasTraffic
                        swatch: Colors.accentPrimary
                    }
                }

                Item {
                    id: plot
                    objectName: "plot"
                    y: totals.height + Tokens.s16
                    width: left.width - 3
                    height: block.model.plotHeight + block.bandHeight
                    onWidthChanged: block.model.plotWidth = width
                    Component.onCompleted: block.model.plotWidth = width

                    // Screen readers read the bars one by one with the adjustable action.
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Chart
                    //: Spoken label of the analytics chart.
                    //% "Chart"
                    Accessible.name: qsTrId("analytics.chart.a11y_label")
                    AccessibleValue.value: block.model.chartSpoken
                    AccessibleValue.adjustable: !block.model.isEmpty
                    //: Spoken hint of the analytics chart: the up and down arrow keys read the bars one at a time. Spoken only.
                    //% "Press the up or down arrow key to read the bars one by one"
                    Accessible.description: block.model.isEmpty ? "" : qsTrId("analytics.reading.a11y_hint")
                    Accessible.onIncreaseAction: block.model.step(true)
                    Accessible.onDecreaseAction: block.model.step(false)
                    Keys.onUpPressed: block.model.step(true)
                    Keys.onDownPressed: block.model.step(false)
                    onActiveFocusChanged: {
                        if (!activeFocus && block.model.selection >= 0)
                            block.model.selection = -1
                    }

                    // Keyed by emptiness: turning empty or non-empty builds the drawing afresh, with
                    // nothing carried over to animate from.
                    Repeater {
                        model: block.model.plotIdentity
                        PlotDrawing {
                            width: plot.width
                            height: plot.height
                            above: totals.height + Tokens.s16
                        }
                    }
                }
            }

            Item {
                id: axis
                width: axisWidths.width
                height: left.height
                Accessible.ignored: true
                Column {
                    id: axisWidths
                    visible: false
                    Repeater {
                        model: block.model.axisLabels
                        HalvoText {
                            required property var modelData
                            text: modelData.text
                            token: Typography.system13Regular
                        }
                    }
                    HalvoText {
                        text: qsTrId("analytics.chart.kill_switch_band")
                        token: Typography.system13Regular
                    }
                }
                Repeater {
                    model: block.model.axisLabels
                    HalvoText {
                        required property var modelData
                        x: axis.width - implicitWidth
                        y: axis.height - modelData.offset
                           - (modelData.anchor === 1 ? 0 : modelData.anchor === 2 ? implicitHeight : implicitHeight / 2)
                        text: modelData.text
                        token: Typography.system13Regular
                        color: Colors.textTertiary
                    }
                }
                HalvoText {
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    text: qsTrId("analytics.chart.kill_switch_band")
                    token: Typography.system13Regular
                    color: Colors.textTertiary
                }
            }
        }

        // The sessions section: attempts, then succeeded against failed.
        Row {
            id: sessions
            objectName: "sessions"
            width: column.width
            spacing: Tokens.s16
            Accessible.role: Accessible.StaticText
            Accessible.name: qsTrId("analytics.sessions")
            Accessible.description: block.model.sessionsSpoken

            Column {
                id: attempts
                spacing: Tokens.s4
                HalvoText {
                    text: qsTrId("analytics.sessions")
                    token: Typography.system15Regular
                    color: Colors.textTertiary
                    Accessible.ignored: true
                }
                RollingDigits {
                    objectName: "sessionsCount"
                    text: block.model.sessionsText
                    token: Typography.system17Regular
                    color: block.model.isEmpty ? Colors.textTertiary : Colors.textPrimary
                }
            }
            Item {
                width: outcome.width + 17
                height: outcome.height
                Rectangle {
                    y: 3
                    width: 1
                    height: parent.height - 6
                    radius: 1
                    color: Colors.borderTertiary
                    Accessible.ignored: true
                }
                Column {
                    id: outcome
                    x: 17
                    width: sessions.width - attempts.width - sessions.spacing - 17
                    spacing: Tokens.s4
                    Item {
                        width: outcome.width
                        height: succeededTitle.implicitHeight
                        HalvoText {
                            id: succeededTitle
                            text: qsTrId("analytics.succeeded")
                            token: Typography.system15Regular
                            color: Colors.textTertiary
                            Accessible.ignored: true
                        }
                        HalvoText {
                            anchors.right: parent.right
                            text: qsTrId("statistics.failed")
                            token: Typography.system15Regular
                            color: Colors.textTertiary
                            Accessible.ignored: true
                        }
                    }
                    Row {
                        spacing: Tokens.s12
                        RollingDigits {
                            id: succeededCount
                            text: block.model.succeededText
                            token: Typography.system17Regular
                            color: Colors.textTertiary
                        }
                        RatioBar {
                            anchors.verticalCenter: parent.verticalCenter
                            width: outcome.width - succeededCount.width - failedCount.width - 2 * Tokens.s12
                            succeeded: block.model.hasSucceeded
                            failed: block.model.hasFailed
                            share: block.model.succeededShare
                        }
                        RollingDigits {
                            id: failedCount
                            text: block.model.failedText
                            token: Typography.system17Regular
                            color: Colors.textTertiary
                        }
                    }
                }
            }
        }

        // The grid of the last 90 days and the active-days line.
        Column {
            width: column.width
            spacing: Tokens.s16

            Column {
                id: grid
                objectName: "grid"
                readonly property real cell: (width - 29 * Tokens.s2) / 30
                width: column.width
                spacing: Tokens.s2
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTrId("analytics.grid.a11y_label")
                Accessible.description: block.model.gridSpoken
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
                                readonly property real value: block.model.cells[gridRow.index * 30 + index] ?? -1
                                width: grid.cell
                                height: grid.cell
                                radius: Math.min(4, grid.cell / 2)
                                color: block.model.isEmpty || value < 0 ? Colors.bgQuaternary
                                                                       : Qt.rgba(Colors.accentPrimary.r, Colors.accentPrimary.g, Colors.accentPrimary.b, value)
                                opacity: block.model.isEmpty ? value : 1
                                Accessible.ignored: true
                            }
                        }
                    }
                }
            }

            T.AbstractButton {
                id: info
                objectName: "infoButton"
                enabled: block.hasInfoAction
                focusPolicy: block.hasInfoAction ? Qt.StrongFocus : Qt.NoFocus
                implicitWidth: implicitContentWidth
                implicitHeight: implicitContentHeight
                Accessible.role: block.hasInfoAction ? Accessible.Button : Accessible.StaticText
                Accessible.name: block.model.activeDaysText
                //: Spoken hint of the line under the 90-day grid.
                //% "Opens Your Analytics"
                Accessible.description: block.hasInfoAction ? qsTrId("analytics.info.a11y_hint") : ""
                onClicked: block.infoTapped()
                contentItem: Row {
                    spacing: Tokens.s4
                    opacity: info.pressed ? 0.6 : 1
                    RollingDigits {
                        objectName: "activeDays"
                        text: block.model.activeDaysText
                        token: Typography.system15Regular
                        color: Colors.textTertiary
                    }
                    HalvoSymbol {
                        anchors.verticalCenter: parent.verticalCenter
                        systemImage: "info.circle"
                        token: Typography.system15Regular
                        color: Colors.textTertiary
                    }
                }
            }
        }
    }
}
