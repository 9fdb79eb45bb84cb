pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import Halvo.Design
import Halvo.Features.Welcome

// A new account key, shown once: the key in large type with a beam sweeping under it, a slide
// to confirm it is kept safe, and a copy button that marks the clipboard entry secret. While the
// scene is not active the key is covered. It knows nothing of who hosts it.
Rectangle {
    id: root

    property string key
    // An error text shown as a banner; undefined or null shows none.
    property var message: undefined
    property bool isWorking: false
    // The scene's activity: the panel shown, or the hosting window active.
    property bool sceneActive: Window.active
    // On screen: shown in a visible window, and the top page when pushed on a stack.
    readonly property bool onScreen: visible && Window.window !== null && Window.window.visible
                                     && (T.StackView.view === null || T.StackView.status === T.StackView.Active)
    readonly property SaveKeyViewModel viewModel: vm

    signal saved()
    signal messageDismissed()

    color: Colors.bgPrimary

    SaveKeyViewModel {
        id: vm
        key: root.key
        hasMessage: root.message !== undefined && root.message !== null
        isWorking: root.isWorking
        shown: root.onScreen
        reduceMotion: MotionPreference.reduceMotion
        onCopied: {
            //: Spoken after the account key was copied to the clipboard. Spoken only.
            //% "Account key copied"
            Announcer.announce(qsTrId("save_key.copied.a11y_announcement"), root)
        }
    }

    // Each copy: the success feedback, through the haptics switch.
    SensoryFeedback {
        feedback: "success"
        mode: "onChange"
        trigger: vm.copyTap
    }

    WelcomeScrollingLayout {
        anchors.fill: parent
        alignment: Qt.AlignBottom | Qt.AlignLeft
        keptInSight: keyBlock

        Column {
            width: parent.width
            leftPadding: 36
            rightPadding: 36
            bottomPadding: 48
            spacing: 48

            Column {
                width: parent.width - 72
                spacing: 20
                FittingText {
                    objectName: "headline"
                    width: parent.width
                    //: Headline of the screen that shows a new account's key once.
                    //% "Your account key"
                    text: qsTrId("welcome.creating.headline")
                    token: Typography.display64Medium
                    color: Colors.textSecondary
                    horizontalAlignment: Text.AlignLeft
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                HalvoText {
                    width: parent.width
                    //: Under the headline of the new account key. The key cannot be shown again or restored.
                    //% "Store it in a password manager or a safe place. This key cannot be recovered"
                    text: qsTrId("welcome.creating.subtitle")
                    token: Typography.system17Regular
                    color: Colors.textSecondary
                    wrapMode: Text.WordWrap
                }
            }

            Column {
                id: keyBlock
                width: parent.width - 72
                spacing: 16

                Item {
                    id: keyElement
                    objectName: "keyElement"
                    width: parent.width
                    height: vm.keyCharacters !== "" ? row.height : plain.height
                    KeyRow {
                        id: row
                        width: parent.width
                        height: implicitHeight
                        visible: vm.keyCharacters !== ""
                        characters: vm.keyCharacters
                    }
                    HalvoText {
                        id: plain
                        objectName: "plainKey"
                        width: parent.width
                        visible: vm.keyCharacters === ""
                        text: root.key
                        token: Typography.displayKey28Medium
                        color: Colors.textPrimary
                        wrapMode: Text.WrapAnywhere
                    }
                    Rectangle {
                        objectName: "keyCover"
                        anchors.fill: parent
                        visible: !root.sceneActive
                        color: Colors.bgPrimary
                    }
                    Accessible.role: Accessible.StaticText
                    //: Spoken name of the new account key; its characters follow one by one. Spoken only.
                    //% "Your account key"
                    Accessible.name: qsTrId("save_key.key.a11y_label")
                    AccessibleValue.value: vm.spokenKey
                }
                KeyUnderline {
                    width: parent.width
                    color: Colors.accentTertiary
                    fill: MotionPreference.reduceMotion ? KeyUnderline.Fill.None : KeyUnderline.Fill.Crossing
                    atEnd: vm.beamAtEnd
                    headTrailing: vm.beamHeadTrailing
                    animationMs: vm.beamMoving ? 2000 : 0
                    easing: Easing.InOutQuad
                }
            }
        }

        buttons: Column {
            width: parent.width
            leftPadding: 36
            rightPadding: 36
            bottomPadding: 20
            spacing: 16

            // A new slide, back at its start, each time the token changes.
            Repeater {
                model: [vm.slideResetToken]
                HalvoSlideToConfirm {
                    objectName: "slide"
                    width: root.width - 72
                    //: Inside the slide control that confirms the key is stored. Must fit one line.
                    //% "Slide to Continue"
                    label: qsTrId("save_key.slide_to_continue")
                    onConfirmed: root.saved()
                }
            }
            HalvoButton {
                objectName: "copyButton"
                width: root.width - 72
                label: vm.didCopy
                       ? Design.copiedText
                       //: Copies the account key to the clipboard.
                       //% "Copy Key"
                       : qsTrId("save_key.copy_key")
                systemImage: vm.didCopy ? "checkmark" : ""
                style: HalvoButtonStyle.Secondary
                size: HalvoButtonSize.Large
                buttonState: vm.didCopy ? HalvoButtonState.Disabled : HalvoButtonState.Default
                fullWidth: true
                glass: true
                onActivated: vm.copy()
            }
        }
    }

    HalvoBannerPresenter {
        text: root.message
        kind: HalvoBannerKind.Error
        isDismissible: true
        onDismissed: root.messageDismissed()
    }
}
