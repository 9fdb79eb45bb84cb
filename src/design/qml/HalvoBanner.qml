import QtQuick
import Halvo.Design

// The notice that hangs from the top edge of a window: an icon, a message, an optional trailing
// text button, a translucent surface with rounded bottom corners, and an upward swipe that
// dismisses it. It announces its text when it appears and when the text changes.
Item {
    id: root

    enum Kind { Error, Announcement, Hint }

    property string text
    property int kind: HalvoBanner.Kind.Error
    property string systemImage
    property bool isDismissible: true
    property bool hasTap: false
    property string tapHint
    property bool hasButton: false
    property string buttonTitle
    property bool buttonDestructive: false

    signal dismissed()
    signal tapped()
    signal buttonTriggered()

    property real dragOffset: 0
    // Slides in from the top edge with a fade (only the fade with reduced motion) when shown by a host.
    property bool entrance: false
    property real entranceOffset: 0
    readonly property string icon: systemImage !== "" ? systemImage
        : kind === HalvoBanner.Kind.Announcement ? "megaphone.fill"
        : kind === HalvoBanner.Kind.Hint ? "lightbulb.fill" : "exclamationmark.triangle.fill"
    readonly property color fill: kind === HalvoBanner.Kind.Error ? Colors.accentTertiaryOpacity0_12 : Colors.bgGhost1

    implicitHeight: row.implicitHeight + 8 + 20
    implicitWidth: row.implicitWidth + 32
    transform: Translate { y: root.dragOffset + root.entranceOffset }

    function dismiss() {
        root.dismissed()
    }

    // Leaves the way it came (up and out, or only a fade with reduced motion), then goes away.
    function leave() {
        enabled = false
        entering.stop()
        if (root.Liveness.live)
            leaving.start()
        else
            root.destroy()
    }

    // Behind the fill: the translucent surface that stands in for the platform's material.
    CornerShape {
        anchors.fill: parent
        bottomLeftRadius: 36
        bottomRightRadius: 36
        fillColor: Colors.bgPrimaryOpacity0_88
    }
    CornerShape {
        anchors.fill: parent
        bottomLeftRadius: 36
        bottomRightRadius: 36
        fillColor: root.fill
        strokeColor: Colors.borderSecondary
        strokeWidth: 0.5
        strokeMode: "bottomBand"
        bandHeight: 36
    }

    MouseArea {
        id: drag
        anchors.fill: parent
        enabled: root.isDismissible || root.hasTap
        preventStealing: root.isDismissible
        property real startY: 0
        property real lastY: 0
        property bool dragging: false

        DragTracker {
            id: tracker
            target: drag
        }

        function settle() {
            if (MotionPreference.reduceMotion || !root.Liveness.live)
                root.dragOffset = 0
            else
                springBack.start()
        }

        onPressed: (mouse) => {
            startY = mapToItem(null, mouse.x, mouse.y).y
            lastY = startY
            dragging = false
            springBack.stop()
        }
        onPositionChanged: (mouse) => {
            if (!root.isDismissible)
                return
            lastY = mapToItem(null, mouse.x, mouse.y).y
            const translation = lastY - startY
            if (!dragging && Math.abs(translation) >= 8)
                dragging = true
            if (dragging)
                root.dragOffset = Design.bannerDragOffset(translation)
        }
        onReleased: (mouse) => {
            if (!dragging) {
                return
            }
            const translation = lastY - startY
            if (Design.bannerDragDismisses(translation, Design.predictedEnd(translation, tracker.velocity.y)))
                root.dismiss()
            else
                settle()
        }
        // A grab taken away ends the drag without dismissing.
        onCanceled: {
            if (dragging) {
                dragging = false
                settle()
            }
        }
        onClicked: {
            if (!dragging && root.hasTap)
                root.tapped()
        }
    }

    NumberAnimation {
        id: springBack
        readonly property var curve: Design.spring(0.3, 0.8)
        target: root
        property: "dragOffset"
        to: 0
        duration: curve.duration
        easing.type: curve.easing
        easing.overshoot: curve.overshoot
    }

    Row {
        id: row
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 8
        width: Math.min(implicitWidth, root.width - 32)
        spacing: 8

        HalvoSymbol {
            id: iconItem
            systemImage: root.icon
            token: Typography.system15Regular
            color: Colors.textTertiary
            // The row aligns on the first line's baseline.
            anchors.baseline: message.baseline
        }
        HalvoText {
            id: message
            text: root.text
            token: Typography.system17Regular
            color: Colors.textPrimary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            width: Math.min(implicitWidth, root.width - 32 - iconItem.width - 8
                            - (trailing.visible ? trailing.width + 8 : 0))
            Accessible.ignored: !root.hasButton
        }
        HalvoText {
            id: trailing
            visible: root.hasButton
            anchors.baseline: message.baseline
            text: root.buttonTitle
            token: Typography.system17Regular
            color: root.buttonDestructive ? Colors.accentTertiary : Colors.textSecondary
            Accessible.role: Accessible.Button
            Accessible.name: text
            Accessible.onPressAction: root.buttonTriggered()
            HitTargetArea {
                onClicked: root.buttonTriggered()
            }
        }
    }

    // The "Hide" action, offered to screen readers as its own button while the banner can be dismissed.
    Item {
        visible: root.isDismissible
        width: 1
        height: 1
        Accessible.role: Accessible.Button
        //: VoiceOver action on the notice that slides down from the top of the screen: dismisses it. Keep very short.
        //% "Hide"
        Accessible.name: qsTrId("design_system.banner.hide")
        Accessible.onPressAction: root.dismiss()
    }

    activeFocusOnTab: isDismissible || hasTap
    Keys.onEscapePressed: if (root.isDismissible) root.dismiss()

    Accessible.role: root.hasTap ? Accessible.Button : (root.hasButton ? Accessible.Grouping : Accessible.StaticText)
    Accessible.name: root.text
    Accessible.description: root.hasTap ? root.tapHint : ""
    Accessible.onPressAction: if (root.hasTap) root.tapped()

    ParallelAnimation {
        id: entering
        readonly property var curve: MotionPreference.reduceMotion ? ({ duration: 200, easing: Easing.InOutQuad, overshoot: 0 })
                                                                  : Design.spring(0.4, 0.85)
        NumberAnimation {
            target: root
            property: "entranceOffset"
            from: MotionPreference.reduceMotion ? 0 : -root.implicitHeight
            to: 0
            duration: entering.curve.duration
            easing.type: entering.curve.easing
            easing.overshoot: entering.curve.overshoot
        }
        NumberAnimation {
            target: root
            property: "opacity"
            from: 0
            to: 1
            duration: entering.curve.duration
        }
    }

    ParallelAnimation {
        id: leaving
        NumberAnimation {
            target: root
            property: "entranceOffset"
            to: MotionPreference.reduceMotion ? root.entranceOffset : -root.height
            duration: entering.curve.duration
            easing.type: entering.curve.easing
            easing.overshoot: entering.curve.overshoot
        }
        NumberAnimation {
            target: root
            property: "opacity"
            to: 0
            duration: entering.curve.duration
        }
        onFinished: root.destroy()
    }

    Component.onCompleted: {
        if (entrance && root.Liveness.live)
            entering.start()
        Announcer.announce(root.text, root)
        announced = true
    }
    property bool announced: false
    onTextChanged: if (announced) Announcer.announce(root.text, root)
}
