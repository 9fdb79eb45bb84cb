// qmllint disable unqualified
import QtQuick
import QtQuick.Templates as T
import Halvo.Design

// Asks before a new account replaces the account key stored on this device. It is open while
// `presented`; a button, Escape or a click outside closes it, and every close the user makes
// reports `dismissed` (after `confirmed` for the destructive button).
T.Dialog {
    id: root

    property bool presented: false
    property bool closingFromFlag: false
    // Made on the first question and kept: a button closing the dialog must outlive its click.
    property bool built: false

    signal confirmed()
    signal dismissed()

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 48, 320) : 320
    modal: true
    dim: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    padding: 20
    implicitWidth: 320
    implicitHeight: contentHeight + topPadding + bottomPadding

    onPresentedChanged: {
        if (presented) {
            built = true
            open()
        } else if (opened || visible) {
            closingFromFlag = true
            close()
            closingFromFlag = false
        }
    }
    Component.onCompleted: if (presented) {
        built = true
        open()
    }
    onClosed: if (!closingFromFlag) root.dismissed()

    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.5)
    }

    background: Rectangle {
        radius: 14
        color: Colors.bgSecondary
        border.color: Colors.borderSecondary
        border.width: 1
    }

    // Built when first asked for: the question is rare, and the panel opens without it.
    contentItem: Loader {
        active: root.built
        sourceComponent: Column {
            spacing: 12
            HalvoText {
                width: root.availableWidth
                //: Title of the question asked before a new account replaces the stored account key.
                //% "Replace your saved key?"
                text: qsTrId("welcome.overwrite_key.title")
                token: Typography.system17Medium
                color: Colors.textPrimary
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.Heading
            }
            HalvoText {
                width: root.availableWidth
                //: Keep every consequence it states.
                //% "This device already has an account key. Creating a new account destroys it — the old key cannot be recovered and its account becomes unreachable. If you still need that account, sign in with its key instead"
                text: qsTrId("welcome.overwrite_key.message")
                token: Typography.system14Regular
                color: Colors.textSecondary
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
            }
            Item { width: 1; height: 4 }
            DestructiveCapsule {
                objectName: "overwriteConfirm"
                width: root.availableWidth
                //: The destructive button that goes on to create a new account and replace the stored key.
                //% "Create New Account"
                title: qsTrId("welcome.overwrite_key.confirm")
                onActivated: {
                    root.confirmed()
                    root.close()
                }
            }
            HalvoButton {
                objectName: "overwriteCancel"
                width: root.availableWidth
                label: Design.cancelText
                style: HalvoButtonStyle.Secondary
                fullWidth: true
                onActivated: root.close()
            }
        }
    }
}
