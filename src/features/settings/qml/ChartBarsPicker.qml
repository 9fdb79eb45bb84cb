import QtQuick
import QtQuick.Templates as T
import Halvo.Design

// The chart-bars choice: two segments, the chosen one filled in the primary text colour. A
// choice between equals, so neither looks like an action that removes something.
Rectangle {
    id: picker

    // 0 traffic, 1 protected time.
    property int chartBars: 0
    signal chosen(int bars)

    implicitWidth: segments.implicitWidth + 2 * Tokens.s2
    implicitHeight: segments.implicitHeight + 2 * Tokens.s2
    radius: Tokens.r4 + Tokens.r4
    color: Colors.bgGhost1
    border.color: Colors.borderSecondary
    border.width: Tokens.hairlineWidth
    opacity: enabled ? 1 : Tokens.ui52_0_5
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTrId("settings.chart_bars")

    component Segment: T.Button {
        id: segment
        property bool chosen: false
        checkable: false
        leftPadding: Tokens.s12
        rightPadding: Tokens.s12
        topPadding: Tokens.s6
        bottomPadding: Tokens.s6
        implicitWidth: leftPadding + implicitContentWidth + rightPadding
        implicitHeight: topPadding + implicitContentHeight + bottomPadding
        Accessible.role: Accessible.RadioButton
        Accessible.name: text
        Accessible.checkable: true
        Accessible.checked: chosen
        background: Rectangle {
            radius: Tokens.r4 + Tokens.r2
            color: segment.chosen ? Colors.textPrimary : segment.hovered ? Colors.bgGhost2 : "transparent"
        }
        contentItem: HalvoText {
            text: segment.text
            token: Typography.system14Medium_2
            color: segment.chosen ? Colors.textPrimaryInverse : Colors.textPrimary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    Row {
        id: segments
        anchors.centerIn: parent
        Segment {
            objectName: "chartBars0"
            chosen: picker.chartBars === 0
            text: qsTrId("settings.chart_bars.traffic")
            onClicked: if (!chosen) picker.chosen(0)
        }
        Segment {
            objectName: "chartBars1"
            chosen: picker.chartBars === 1
            text: qsTrId("settings.chart_bars.time")
            onClicked: if (!chosen) picker.chosen(1)
        }
    }
}
