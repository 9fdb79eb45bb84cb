import QtQuick
import QtQuick.Layouts
import Halvo.Design

// The action button: a title with an optional leading symbol on a rounded surface, primary or
// secondary, regular or large; loading swaps the content for a spinner.
Item {
    id: root

    enum Style { Primary, Secondary }
    enum Size { Regular, Large }
    enum State { Default, Loading, Disabled }

    property string label
    property string systemImage
    property int style: HalvoButton.Style.Primary
    property int size: HalvoButton.Size.Regular
    property int buttonState: HalvoButton.State.Default
    property bool fullWidth: false
    property bool loadingIcon: false
    // The platform has no glass surface: the button draws its own.
    property bool glass: false
    // A feedback name ("impact.medium") played as a press begins; none when empty.
    property string pressFeedback
    readonly property bool pressed: mouse.pressed

    signal activated()

    readonly property buttonMetrics metrics: Design.buttonMetrics(style, size, buttonState, systemImage !== "", loadingIcon)
    readonly property real iconSide: 20

    implicitWidth: metrics.leadingPadding + content.implicitWidth + metrics.trailingPadding
    implicitHeight: 2 * metrics.verticalPadding + Math.max(content.implicitHeight, 20)
    Layout.fillWidth: fullWidth

    function activate() {
        if (metrics.enabled)
            root.activated()
    }

    CornerShape {
        id: surface
        anchors.fill: parent
        topLeftRadius: root.metrics.cornerRadius
        topRightRadius: root.metrics.cornerRadius
        bottomLeftRadius: root.metrics.cornerRadius
        bottomRightRadius: root.metrics.cornerRadius
        fillColor: root.metrics.surface
        strokeColor: Colors.borderSecondary
        strokeWidth: root.metrics.topLitBorder ? 0.5 : 0
        strokeMode: "topLit"
    }

    Item {
        id: labelBox
        anchors.fill: parent
        anchors.leftMargin: root.metrics.leadingPadding
        anchors.rightMargin: root.metrics.trailingPadding
        anchors.topMargin: root.metrics.verticalPadding
        anchors.bottomMargin: root.metrics.verticalPadding
        opacity: mouse.pressed ? 0.7 : 1
        Behavior on opacity { enabled: root.Liveness.live; NumberAnimation { duration: 10; easing.type: Easing.InOutQuad } }

        Row {
            id: content
            anchors.centerIn: parent
            spacing: 6

            LoaderView {
                visible: root.metrics.showsSpinner
                anchors.verticalCenter: parent.verticalCenter
                tint: root.metrics.foreground
                track: Qt.rgba(tint.r, tint.g, tint.b, tint.a * 0.2)
                size: 20
            }
            Item {
                visible: root.metrics.showsSymbol
                anchors.verticalCenter: parent.verticalCenter
                width: root.iconSide
                height: root.iconSide
                HalvoSymbol {
                    anchors.centerIn: parent
                    systemImage: root.systemImage
                    token: Typography.system17Medium
                    color: root.metrics.foreground
                }
            }
            HalvoText {
                visible: root.metrics.showsTitle
                anchors.verticalCenter: parent.verticalCenter
                text: root.label
                token: Typography.system17Medium
                color: root.metrics.foreground
            }
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        // Presses count only inside the rounded surface.
        containmentMask: QtObject {
            function contains(point: point): bool { return surface.inside(point) }
        }
        enabled: root.metrics.enabled
        onClicked: root.activate()
    }

    HalvoPressFeedback {
        pressed: mouse.pressed
        feedback: root.pressFeedback
    }

    activeFocusOnTab: metrics.enabled
    Keys.onSpacePressed: activate()
    Keys.onReturnPressed: activate()

    Accessible.role: Accessible.Button
    Accessible.name: label
    //: VoiceOver value of any button while its spinner replaces the title. Spoken only.
    //% "Loading"
    Accessible.description: metrics.loadingValue ? qsTrId("design_system.button.a11y_value.loading") : ""
    Accessible.focusable: true
    Accessible.onPressAction: activate()
}
