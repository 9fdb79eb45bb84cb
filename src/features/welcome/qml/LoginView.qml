import QtQuick
import QtQuick.Templates as T
import Halvo.Design
import Halvo.Features.Welcome

// Sign-in with a typed account key. An invisible field takes the keys; what it receives is
// rewritten into the key's grouped form and drawn by the key row above it, with an underline
// that fills as the key grows. Return or the button signs in.
FocusScope {
    id: root

    required property LoginViewModel viewModel
    property bool sceneActive: Window.active
    readonly property bool onScreen: visible && Window.window !== null && Window.window.visible
                                     && (T.StackView.view === null || T.StackView.status === T.StackView.Active)
    readonly property alias field: keyField

    // Escape: the navigation's way back.
    signal backRequested()

    Rectangle {
        anchors.fill: parent
        color: Colors.bgPrimary
    }

    function appear() {
        keyField.text = root.viewModel.keyInput
        keyField.forceActiveFocus()
    }
    T.StackView.onActivated: appear()
    Component.onCompleted: if (T.StackView.view === null) appear()

    // The store's key reaches the field (emptied after leaving, for example).
    readonly property string storeKey: viewModel.keyInput
    onStoreKeyChanged: {
        if (storeKey !== keyField.text)
            keyField.text = storeKey
    }

    WelcomeScrollingLayout {
        anchors.fill: parent
        alignment: Qt.AlignTop | Qt.AlignLeft

        Column {
            width: parent.width
            leftPadding: 36
            rightPadding: 36
            topPadding: 24

            FittingText {
                width: parent.width - 72
                //: Headline of the sign-in screen.
                //% "Enter your account key"
                text: qsTrId("welcome.login.headline")
                token: Typography.display64Medium
                color: Colors.textSecondary
                horizontalAlignment: Text.AlignLeft
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { width: 1; height: 40 }

            Item {
                id: keyBlock
                objectName: "keyBlock"
                width: parent.width - 72
                height: keyColumn.height

                Column {
                    id: keyColumn
                    width: parent.width
                    spacing: 16

                    Item {
                        width: parent.width
                        height: row.height
                        TextInput {
                            id: keyField
                            objectName: "keyField"
                            focus: true
                            anchors.fill: parent
                            color: "transparent"
                            selectionColor: "transparent"
                            selectedTextColor: "transparent"
                            cursorDelegate: Item {}
                            font: Design.font(Typography.displayKey28Medium)
                            enabled: root.viewModel.fieldEnabled
                            // Typing goes on where it stopped once the request has ended.
                            onEnabledChanged: if (enabled && root.onScreen) forceActiveFocus()
                            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                            // Any text, the store's included, is drawn in display form; only
                            // the user's typing goes to the store.
                            onTextChanged: {
                                const grouped = root.viewModel.fieldChanged(text)
                                if (grouped !== text)
                                    text = grouped
                            }
                            onTextEdited: root.viewModel.fieldEdited(text)
                            onAccepted: root.viewModel.login()
                            Keys.onEscapePressed: root.backRequested()
                            Accessible.role: Accessible.EditableText
                            //: Spoken name of the field the account key is typed into. Spoken only.
                            //% "Account key"
                            Accessible.name: qsTrId("welcome.key_field.a11y_label")
                        }
                        KeyRow {
                            id: row
                            width: parent.width
                            height: implicitHeight
                            enabled: false
                            characters: root.viewModel.characters
                            showsCaret: keyField.activeFocus && root.viewModel.fieldEnabled && root.sceneActive
                            Accessible.ignored: true
                        }
                    }
                    KeyUnderline {
                        objectName: "underline"
                        width: parent.width
                        fill: root.viewModel.underlineFill
                        progress: root.viewModel.underlineProgress
                        color: root.viewModel.underlineColor
                        animationMs: MotionPreference.reduceMotion ? 0 : 250
                        easing: Easing.OutQuad
                        Behavior on color {
                            enabled: !MotionPreference.reduceMotion && root.Liveness.live
                            ColorAnimation { duration: 250; easing.type: Easing.OutQuad }
                        }
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: keyField.forceActiveFocus()
                }
                Rectangle {
                    objectName: "keyCover"
                    anchors.fill: parent
                    visible: !root.sceneActive
                    color: Colors.bgPrimary
                }
            }
            Item { width: 1; height: 40 }
        }

        buttons: Item {
            width: parent.width
            height: signIn.height + 36
            HalvoButton {
                id: signIn
                objectName: "signInButton"
                x: 36
                width: parent.width - 72
                label: root.viewModel.signInTitle
                style: HalvoButtonStyle.Primary
                size: HalvoButtonSize.Large
                buttonState: root.viewModel.buttonState === "loading" ? HalvoButtonState.Loading
                             : root.viewModel.buttonState === "disabled" ? HalvoButtonState.Disabled
                             : HalvoButtonState.Default
                fullWidth: true
                glass: true
                onActivated: root.viewModel.login()
            }
        }
    }

    HalvoBannerPresenter {
        text: root.viewModel.message !== "" ? root.viewModel.message : undefined
        kind: HalvoBannerKind.Error
        isDismissible: true
        onDismissed: root.viewModel.dismissMessage()
    }
}
