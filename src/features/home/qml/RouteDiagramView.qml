pragma ComponentBehavior: Bound

import QtQuick
import Halvo.Design
import Halvo.Features.Home

// Where each kind of traffic goes: three source cards on the left, the tunnel box on the right,
// a curved link from each card to the box and dots travelling along them. At least 402 × 148; a
// wider frame widens only the space between the cards and the box.
Item {
    id: root
    // 0 default, 1 smart, 2 manual.
    property int variant: 0
    // Kept for callers; no scroll-visibility report exists here, so it changes nothing.
    property bool tracksScrollVisibility: false
    readonly property bool isRunning: links.isRunning
    readonly property RouteLinksItem links: linksItem

    implicitWidth: 402
    implicitHeight: 148

    readonly property font labelFont: Design.monospacedFont(Typography.system13Regular)
    readonly property font tunnelFont: Design.monospacedFont(Typography.system17Regular)

    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    Column {
        x: 16
        y: 16
        spacing: 12
        Repeater {
            model: [
                //% "Available"
                { label: qsTrId("route.diagram.available"), width: 148, dim: false, glyph: "circle" },
                //% "Blocked"
                { label: qsTrId("route.diagram.blocked"), width: 124, dim: false, glyph: "square" },
                //% "Manual"
                { label: qsTrId("route.diagram.manual"), width: 164, dim: true, glyph: "diamond" }
            ]
            delegate: Item {
                id: card
                required property var modelData
                readonly property color ink: modelData.dim ? Colors.textTertiary : Colors.textSecondary
                width: modelData.width
                height: 36

                CornerShape {
                    anchors.fill: parent
                    topRightRadius: 36
                    bottomRightRadius: 36
                    fillColor: Colors.bgGhost1
                    fillStops: [[0, 0], [0.8, 1]]
                    strokeColor: Colors.borderSecondary
                    strokeWidth: 1
                    strokeStops: [[0, 0], [0.8, 1]]
                    opacity: card.modelData.dim ? 0.5 : 1
                }
                Row {
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12
                    // One line at its natural width: a long label runs past the card's left edge.
                    Text {
                        objectName: "routeLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.modelData.label
                        font: root.labelFont
                        color: card.ink
                        textFormat: Text.PlainText
                        wrapMode: Text.NoWrap
                    }
                    Item {
                        width: 12
                        height: 12
                        anchors.verticalCenter: parent.verticalCenter
                        Rectangle {
                            objectName: "routeGlyph"
                            visible: card.modelData.glyph === "circle"
                            anchors.fill: parent
                            radius: 6
                            antialiasing: true
                            color: "transparent"
                            border.width: 1
                            border.color: card.ink
                        }
                        // The rounded square, and the diamond: the same shape turned by 45°.
                        CornerShape {
                            objectName: "routeGlyph"
                            readonly property real side: card.modelData.glyph === "square" ? 11 : 4 * (1 + Math.SQRT2)
                            visible: card.modelData.glyph !== "circle"
                            anchors.centerIn: parent
                            width: side
                            height: side
                            topLeftRadius: 2
                            topRightRadius: 2
                            bottomRightRadius: 2
                            bottomLeftRadius: 2
                            rotation: card.modelData.glyph === "diamond" ? 45 : 0
                            antialiasing: true
                            strokeColor: card.ink
                            strokeWidth: 1
                        }
                    }
                }
            }
        }
    }

    Item {
        id: tunnel
        x: root.width - 180
        y: root.height / 2 - 30
        width: 164
        height: 60
        CornerShape {
            anchors.fill: parent
            topLeftRadius: 36
            bottomLeftRadius: 36
            fillColor: Colors.bgGhost1
            fillStops: [[0.2, 1], [1, 0]]
            strokeColor: Colors.accentPrimary
            strokeWidth: 1
            strokeStops: [[0, 1], [0.6, 0]]
        }
        Text {
            objectName: "routeLabel"
            x: 24
            anchors.verticalCenter: parent.verticalCenter
            //% "Tunnel"
            text: qsTrId("route.diagram.tunnel")
            font: root.tunnelFont
            color: Colors.textSecondary
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
        }
    }

    RouteLinksItem {
        id: linksItem
        anchors.fill: parent
        variant: root.variant
        tracksScrollVisibility: root.tracksScrollVisibility
        reduceMotion: MotionPreference.reduceMotion
        appeared: root.visible
        // The scene is active while the panel that shows it is shown.
        sceneActive: root.Liveness.live
    }

    FrameAnimation {
        running: linksItem.isRunning && !linksItem.reduceMotion
        onTriggered: linksItem.frame(elapsedTime)
    }
}
