import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Halvo.Design

// The action button: a title with an optional leading symbol on a rounded surface, primary or
// secondary, regular or large; loading swaps the content for a spinner.
T.AbstractButton {
    id: root

    property string label
    property string systemImage
    property int style: HalvoButtonStyle.Primary
    property int size: HalvoButtonSize.Regular
    property int buttonState: HalvoButtonState.Default
    property bool fullWidth: false
    property bool loadingIcon: false
    // The platform has no glass surface: the button draws its own.
    property bool glass: false
    // A feedback name ("impact.medium") played as a press begins; none when empty.
    property string pressFeedback

    signal activated()

    readonly property buttonMetrics metrics: Design.buttonMetrics(style, size, buttonState, systemImage !== "", loadingIcon)
    readonly property real iconSide: Tokens.buttonIconSide
    // The whole surface dims while pressed, with a short ease.
    property real pressOpacity: pressed ? Tokens.pressedOpacity : 1
    Behavior on pressOpacity {
        enabled: root.Liveness.live
        NumberAnimation { duration: Tokens.buttonPressDurationMs; easing.type: Easing.InOutQuad }
    }

    text: label
    enabled: metrics.enabled
    focusPolicy: Qt.StrongFocus
    leftPadding: metrics.leadingPadding
    rightPadding: metrics.trailingPadding
    topPadding: metrics.verticalPadding
    bottomPadding: metrics.verticalPadding
    implicitWidth: leftPadding + implicitContentWidth + rightPadding
    implicitHeight: topPadding + implicitContentHeight + bottomPadding
    Layout.fillWidth: fullWidth

    function activate() {
        if (metrics.enabled)
            root.activated()
    }
    onClicked: root.activated()

    background: surface
    contentItem: labelBox

    CornerShape {
        id: surface
        opacity: root.pressOpacity
        topLeftRadius: root.metrics.cornerRadius
        topRightRadius: root.metrics.cornerRadius
        bottomLeftRadius: root.metrics.cornerRadius
        bottomRightRadius: root.metrics.cornerRadius
        fillColor: root.metrics.surface
        strokeColor: Colors.borderSecondary
        strokeWidth: root.metrics.topLitBorder ? Tokens.buttonBorderWidth : 0
        strokeMode: "topLit"
    }

    Item {
        id: labelBox
        opacity: root.pressOpacity
        implicitWidth: content.implicitWidth
        implicitHeight: Math.max(content.implicitHeight, Tokens.spinnerSide)

        Row {
            id: content
            anchors.centerIn: parent
            spacing: Tokens.buttonContentSpacing

            LoaderView {
                visible: root.metrics.showsSpinner
                anchors.verticalCenter: parent.verticalCenter
                tint: root.metrics.foreground
                track: Qt.rgba(tint.r, tint.g, tint.b, tint.a * Tokens.spinnerTrackOpacity)
                size: Tokens.spinnerSide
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

    // Presses count only inside the rounded surface.
    containmentMask: QtObject {
        function contains(point: point): bool { return surface.inside(point) }
    }

    HalvoPressFeedback {
        pressed: root.pressed
        feedback: root.pressFeedback
    }

    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()

    Accessible.name: label
    //: VoiceOver value of any button while its spinner replaces the title. Spoken only.
    //% "Loading"
    AccessibleValue.value: metrics.loadingValue ? qsTrId("design_system.button.a11y_value.loading") : ""
}
