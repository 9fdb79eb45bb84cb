import QtQuick
import Halvo.Design

// Confirms a weighty step: the user drags a knob along a capsule track. Rising haptics mark the
// way; letting go short springs back; reaching the threshold (or throwing past the middle)
// completes once and calls `confirmed`. Screen readers confirm by activating it.
Item {
    id: root
    property string label
    // The large text sizes move the label out from under the resting knob.
    property bool accessibilityTextSize: false
    readonly property bool completed: model.completed
    readonly property bool rightToLeft: Design.rightToLeft

    signal confirmed()

    implicitWidth: Tokens.slideWidth
    implicitHeight: Tokens.slideHeight
    height: Tokens.slideHeight

    SlideToConfirmModel {
        id: model
        width: root.width
        height: root.height
        rightToLeft: root.rightToLeft
        onConfirmed: root.confirmed()
    }

    // The drawn travel: follows the finger at once, and springs where the model asks for it.
    property real visualProgress: 0
    NumberAnimation {
        id: spring
        target: root
        property: "visualProgress"
    }
    Connections {
        target: model
        function onSpringTo(to, response, damping) {
            const curve = Design.spring(response, damping)
            spring.stop()
            if (!root.Liveness.live) {
                root.visualProgress = to
                return
            }
            spring.from = root.visualProgress
            spring.to = to
            spring.duration = curve.duration
            spring.easing.type = curve.easing
            spring.easing.overshoot = curve.overshoot
            spring.start()
        }
        function onProgressChanged() {
            if (!model.animated) {
                spring.stop()
                root.visualProgress = model.progress
            }
        }
    }

    property real sweep
    NumberAnimation on sweep {
        running: !MotionPreference.reduceMotion && root.Liveness.live
        from: 0
        to: 1
        duration: Tokens.slideSweepDurationMs
        loops: Animation.Infinite
        onRunningChanged: if (!running) root.sweep = 0
    }

    CornerShape {
        id: track
        anchors.fill: parent
        readonly property real r: height / 2
        topLeftRadius: r; topRightRadius: r; bottomLeftRadius: r; bottomRightRadius: r
        fillColor: Colors.bgGhost1
        strokeColor: Colors.borderSecondary
        strokeWidth: Tokens.slideBorderWidth
    }

    ShimmerText {
        id: labelText
        objectName: "slideLabel"
        readonly property real inset: root.accessibilityTextSize ? model.knobHeight + Tokens.slideLabelGap : 0
        x: root.rightToLeft ? 0 : inset
        width: root.width - inset
        height: root.height
        opacity: 1 - 2 * Math.min(root.visualProgress, 0.5)
        text: root.label
        font: Design.font(Typography.system17Regular)
        sweep: root.sweep
        primary: Colors.textPrimary
        tertiary: Colors.textTertiary
        rightToLeft: root.rightToLeft
    }

    Item {
        id: knob
        readonly property real k: model.knobHeight
        width: root.visualProgress * model.travel + k
        height: k
        y: Tokens.slideKnobInset
        x: root.rightToLeft ? root.width - Tokens.slideKnobInset - width : Tokens.slideKnobInset

        CornerShape {
            anchors.fill: parent
            readonly property real r: height / 2
            topLeftRadius: r; topRightRadius: r; bottomLeftRadius: r; bottomRightRadius: r
            fillColor: Colors.bgGhost1
            strokeColor: Colors.borderSecondary
            strokeWidth: Tokens.slideBorderWidth
        }
        HalvoSymbol {
            anchors.centerIn: parent
            systemImage: "chevron.right.2"
            mirrored: root.rightToLeft
            token: Typography.system17Regular
            color: Colors.textPrimary
            opacity: model.completed ? 0 : 1
            Behavior on opacity { enabled: root.Liveness.live; NumberAnimation { duration: Tokens.slideSymbolFadeMs; easing.type: Easing.InOutQuad } }
        }
        HalvoSymbol {
            anchors.centerIn: parent
            systemImage: "checkmark"
            token: Typography.system17Regular
            color: Colors.textPrimary
            opacity: model.completed ? 1 : 0
            Behavior on opacity { enabled: root.Liveness.live; NumberAnimation { duration: Tokens.slideSymbolFadeMs; easing.type: Easing.InOutQuad } }
        }

        MouseArea {
            id: knobArea
            anchors.fill: parent
            preventStealing: true
            property real startX: 0
            property real lastX: 0
            DragTracker {
                id: tracker
                target: knobArea
            }
            onPressed: (mouse) => {
                startX = mapToItem(null, mouse.x, mouse.y).x
                lastX = startX
            }
            onPositionChanged: (mouse) => {
                lastX = mapToItem(null, mouse.x, mouse.y).x
                model.dragChanged(lastX - startX)
            }
            onReleased: model.dragEnded(lastX, Design.predictedEnd(lastX, tracker.velocity.x))
            onCanceled: model.dragCancelled()
        }
    }

    Accessible.role: Accessible.Button
    Accessible.name: root.label
    //: Screen-reader hint on the slide-to-confirm control: pressing Space or Return (the keys it answers) confirms without dragging. Spoken only.
    //% "Press Space or Return to confirm"
    Accessible.description: qsTrId("design_system.slide_to_confirm.a11y_hint")
    Accessible.onPressAction: model.complete()
    activeFocusOnTab: true
    Keys.onSpacePressed: model.complete()
    Keys.onReturnPressed: model.complete()

    // For callers and tests that drive it without a pointer.
    function completeNow() { model.complete() }
    function dragTo(translation) { model.dragChanged(translation) }
}
