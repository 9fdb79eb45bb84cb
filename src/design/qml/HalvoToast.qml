import QtQuick
import Halvo.Design

// An in-app notice pill: a symbol and a message, optionally a text button, on a frosted rounded
// surface centred in the width offered. It never hides by itself; it announces its text when it
// appears and whenever the text changes.
Item {
    id: root
    property string systemImage
    property color iconColor: Colors.textSecondary
    property string text
    property bool hasButton: false
    //: Default button on an in-app notice pill; dismisses the notice. Keep very short.
    //% "Hide"
    property string buttonTitle: qsTrId("design_system.toast.hide")
    property bool destructive: false
    // The button's action; a toast whose caller handles nothing does nothing.
    signal buttonActivated()
    // The stacked layout of large text sizes (the desktop has no such setting; callers may ask).
    property bool stacked: false

    implicitWidth: pill.width
    implicitHeight: pill.height

    readonly property real maxContentWidth: Math.max(0, width - 2 * Tokens.toastPadding)

    Item {
        id: pill
        anchors.horizontalCenter: parent.horizontalCenter
        width: layout.width + 2 * Tokens.toastPadding
        height: layout.height + 2 * Tokens.toastPadding

        CornerShape {
            anchors.fill: parent
            topLeftRadius: Tokens.toastRadius; topRightRadius: Tokens.toastRadius
            bottomLeftRadius: Tokens.toastRadius; bottomRightRadius: Tokens.toastRadius
            fillColor: Colors.bgPrimaryOpacity0_88
        }
        CornerShape {
            anchors.fill: parent
            topLeftRadius: Tokens.toastRadius; topRightRadius: Tokens.toastRadius
            bottomLeftRadius: Tokens.toastRadius; bottomRightRadius: Tokens.toastRadius
            fillColor: Colors.bgGhost2
            strokeColor: Colors.borderSecondary
            strokeWidth: Tokens.toastBorderWidth
        }

        Grid {
            id: layout
            x: Tokens.toastPadding
            y: Tokens.toastPadding
            columns: root.stacked ? 1 : 3
            spacing: Tokens.toastSpacing
            verticalItemAlignment: Grid.AlignVCenter

            Row {
                id: messageRow
                spacing: Tokens.toastSpacing
                HalvoSymbol {
                    id: symbol
                    anchors.verticalCenter: parent.verticalCenter
                    systemImage: root.systemImage
                    token: Typography.system15Regular
                    color: root.iconColor
                }
                HalvoText {
                    id: message
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.text
                    token: Typography.system15Regular
                    color: Colors.textPrimary
                    wrapMode: Text.Wrap
                    width: Math.min(implicitWidth, root.maxContentWidth - symbol.width - Tokens.toastSpacing
                                    - (root.hasButton && !root.stacked
                                       ? button.implicitWidth + Tokens.toastSeparatorWidth + 2 * Tokens.toastSpacing : 0))
                }
            }
            // A hairline: half a point, drawn as one device pixel at half strength where pixels are whole points.
            Rectangle {
                visible: root.hasButton
                color: Colors.bgGhost1
                opacity: Tokens.toastSeparatorOpacity
                width: root.stacked ? messageRow.width : Tokens.toastSeparatorWidth
                height: root.stacked ? Tokens.toastSeparatorWidth : messageRow.height
            }
            HalvoText {
                id: button
                visible: root.hasButton
                text: root.buttonTitle
                token: Typography.system15Regular
                color: root.destructive ? Colors.accentTertiary : Colors.textSecondary
                Accessible.ignored: true
                HitTargetButton {
                    text: root.buttonTitle
                    onClicked: root.buttonActivated()
                }
            }
        }
    }

    Accessible.role: Accessible.StaticText
    Accessible.name: root.text
    property bool announced: false
    Component.onCompleted: { Announcer.announce(root.text, root); announced = true }
    onTextChanged: if (announced) Announcer.announce(root.text, root)
}
