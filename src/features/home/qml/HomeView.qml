import QtQuick
import Halvo.Design
import Halvo.Features.Home

// Home's connect screen as the panel shows it: the status card (status, protected time, location
// and address), the connect button, and the notice of a failed connect. Binds and sends only.
Item {
    id: root
    required property HomeViewModel model

    implicitWidth: Tokens.panelWidth
    implicitHeight: column.implicitHeight + 2 * Tokens.s16

    Column {
        id: column
        x: Tokens.s16
        y: Tokens.s16
        width: root.width - 2 * Tokens.s16
        spacing: Tokens.s12

        Item {
            id: card
            width: parent.width
            height: cardContent.implicitHeight + 2 * Tokens.s16

            HomeSurface {
                anchors.fill: parent
                topLeftRadius: Tokens.r24
                topRightRadius: Tokens.r24
                bottomLeftRadius: Tokens.r24
                bottomRightRadius: Tokens.r24
            }

            Column {
                id: cardContent
                x: Tokens.s16
                y: Tokens.s16
                width: parent.width - 2 * Tokens.s16
                spacing: Tokens.s8

                Item {
                    width: parent.width
                    height: Math.max(statusText.implicitHeight, timeText.implicitHeight)
                    HalvoText {
                        id: statusText
                        anchors.left: parent.left
                        anchors.right: timeText.left
                        anchors.rightMargin: Tokens.s8
                        token: Typography.system17Medium
                        text: root.model.networkStatusText
                        color: root.model.networkStatus === 2 ? Colors.accentPrimary
                             : root.model.networkStatus === 3 ? Colors.accentTertiary : Colors.textPrimary
                        elide: Text.ElideRight
                    }
                    HalvoText {
                        id: timeText
                        anchors.right: parent.right
                        token: Typography.system17Regular
                        text: root.model.elapsedText
                        color: Colors.textSecondary
                        visible: root.model.networkStatus !== 0
                    }
                }
                HalvoText {
                    width: parent.width
                    token: Typography.system13Regular
                    text: root.model.displayLocation
                    color: Colors.textSecondary
                    elide: Text.ElideRight
                }
                HalvoText {
                    width: parent.width
                    token: Typography.system15Regular
                    text: root.model.displayIPText
                    color: root.model.isDisplayIPPlaceholder ? Colors.textTertiary : Colors.textPrimary
                    elide: Text.ElideMiddle
                }
            }
        }

        Item {
            id: notice
            readonly property bool lockout: root.model.isKillSwitchLockout
            width: parent.width
            visible: root.model.hasConnectionError
            height: visible ? noticeColumn.implicitHeight + 2 * Tokens.s12 : 0

            Rectangle {
                anchors.fill: parent
                radius: Tokens.r12
                color: Colors.bgGhost2
                border.color: Colors.borderSecondary
                border.width: Tokens.w0_5
            }
            Column {
                id: noticeColumn
                x: Tokens.s12
                y: Tokens.s12
                width: parent.width - 2 * Tokens.s12
                spacing: Tokens.s8

                Item {
                    width: parent.width
                    height: Math.max(noticeText.implicitHeight, notice.lockout ? 0 : dismiss.height)
                    HalvoSymbol {
                        id: noticeIcon
                        systemImage: root.model.connectionErrorIcon
                        token: Typography.system17Regular
                        color: Colors.accentTertiary
                    }
                    HalvoText {
                        id: noticeText
                        anchors.left: noticeIcon.right
                        anchors.leftMargin: Tokens.s8
                        anchors.right: notice.lockout ? parent.right : dismiss.left
                        anchors.rightMargin: notice.lockout ? 0 : Tokens.s8
                        token: Typography.system13Regular
                        text: root.model.connectionError
                        wrapMode: Text.Wrap
                    }
                    HalvoButton {
                        id: dismiss
                        anchors.right: parent.right
                        visible: !notice.lockout
                        style: HalvoButtonStyle.Secondary
                        systemImage: "xmark"
                        //: Spoken name of the button that dismisses a connect-failure notice.
                        //% "Dismiss"
                        Accessible.name: qsTrId("home.notice.dismiss")
                        onActivated: root.model.clearConnectionError()
                    }
                }
                // The lockout offers to turn the kill switch off instead of a dismissal.
                HalvoButton {
                    anchors.right: parent.right
                    visible: notice.lockout
                    style: HalvoButtonStyle.Secondary
                    label: root.model.killSwitchTurnOffTitle
                    onActivated: root.model.killSwitchEscapeTapped()
                }
            }
        }

        HalvoButton {
            width: parent.width
            fullWidth: true
            label: root.model.buttonTitle
            style: root.model.vpnState === 0 ? HalvoButtonStyle.Primary : HalvoButtonStyle.Secondary
            AccessibleValue.value: root.model.buttonAccessibilityValue
            onActivated: root.model.buttonTapped()
        }
    }
}
