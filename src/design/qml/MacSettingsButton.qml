import QtQuick
import QtQuick.Templates as T
import Halvo.Design

// The settings window's button: `Light` for ordinary actions, `Destructive` for one that removes
// or cuts off something. Presses count only inside its rounded shape.
T.Button {
    id: control

    enum Kind { Light, Destructive }
    property int kind: MacSettingsButton.Kind.Light
    readonly property real cornerRadius: Tokens.ui14_6

    leftPadding: Tokens.ui08_12
    rightPadding: Tokens.ui08_12
    topPadding: Tokens.ui13_7
    bottomPadding: Tokens.ui13_7
    implicitWidth: leftPadding + implicitContentWidth + rightPadding
    implicitHeight: topPadding + implicitContentHeight + bottomPadding
    opacity: down ? 0.7 : enabled ? 1 : Tokens.ui52_0_5
    hoverEnabled: true
    containmentMask: QtObject {
        function contains(point: point): bool { return shape.inside(point) }
    }

    contentItem: HalvoText {
        text: control.text
        token: Typography.system14Medium_2
        color: control.kind === MacSettingsButton.Kind.Destructive
               ? Qt.rgba(Colors.accentTertiary.r, Colors.accentTertiary.g, Colors.accentTertiary.b, Tokens.ui16_0_8)
               : Colors.textPrimaryInverse
        maximumLineCount: 1
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    // The outline the background is drawn in and clicks are judged by.
    CornerShape {
        id: shape
        width: control.width
        height: control.height
        topLeftRadius: control.cornerRadius
        topRightRadius: control.cornerRadius
        bottomRightRadius: control.cornerRadius
        bottomLeftRadius: control.cornerRadius
        visible: false
    }

    background: Canvas {
        readonly property int kind: control.kind
        Accessible.ignored: true
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            if (width <= 0 || height <= 0)
                return
            ctx.save()
            shape.outline(ctx, 0)
            ctx.clip()
            if (kind === MacSettingsButton.Kind.Destructive) {
                ctx.fillStyle = Qt.rgba(Colors.accentTertiary.r, Colors.accentTertiary.g, Colors.accentTertiary.b, Tokens.ui49_0_12)
            } else {
                const gradient = ctx.createLinearGradient(0, 0, 0, height)
                const top = Colors.textPrimary
                gradient.addColorStop(0, Qt.rgba(top.r, top.g, top.b, Tokens.ui15_0_9))
                gradient.addColorStop(1, Qt.rgba(top.r, top.g, top.b, Tokens.ui17_0_8))
                ctx.fillStyle = gradient
            }
            ctx.fillRect(0, 0, width, height)
            // The hairline along the top edge, inside the same rounded outline.
            ctx.fillStyle = Colors.borderSecondary
            ctx.fillRect(0, 0, width, Tokens.ui41_1)
            ctx.restore()
        }
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onKindChanged: requestPaint()
    }

    Accessible.role: Accessible.Button
    Accessible.name: text
}
