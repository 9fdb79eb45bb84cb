pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import Halvo.Design
import Halvo.Features.Welcome

// The welcome flow's root screen: an intro step on first run, else the first screen with Sign
// in, Create Account and the consent line. It pushes the sign-in and save-key screens onto the
// stack view that hosts it (or, without one, lays them over itself), shows the flow's message as
// a banner and asks before a new account replaces a stored key. The host shows "Skip"
// (`showsSkip`, `skipTitle`, `skip()`) and a way back (`canGoBack`, `goBack()`).
Rectangle {
    id: root

    required property OnboardingViewModel viewModel
    // The scene's activity: the panel shown. While it is not, keys on screen are covered.
    property bool sceneActive: Window.window !== null && Window.window.visible
    // The analytics block on its sample, for the first intro step; none leaves it empty.
    property Component analyticsIllustration: null

    readonly property bool showsSkip: viewModel.showsSkip && !viewModel.isShowingLogin && !viewModel.isShowingSaveKey
    readonly property string skipTitle: viewModel.skipTitle
    readonly property bool canGoBack: viewModel.isShowingLogin && !viewModel.isShowingSaveKey
    readonly property bool onScreen: Window.window !== null && Window.window.visible
    // The hosting stack view (untyped: its push and pop take variable arguments).
    readonly property var stack: T.StackView.view

    function skip() { root.viewModel.skip() }
    function goBack(): bool {
        if (!root.canGoBack)
            return false
        root.viewModel.loginPopped()
        return true
    }

    color: Colors.bgPrimary

    onOnScreenChanged: if (onScreen) viewModel.appeared()
    Component.onCompleted: {
        if (onScreen)
            viewModel.appeared()
        syncLater.restart()
    }
    // A stack view pushes its first page after creating it: push ours once it holds us.
    onStackChanged: syncLater.restart()
    Timer {
        id: syncLater
        interval: 0
        onTriggered: root.syncPages()
    }

    // --- the pushed screens follow the view model's flags ---

    property var pages: []   // [{ kind, item }]

    function syncPages() {
        const want = (root.viewModel.isShowingLogin ? ["login"] : []).concat(root.viewModel.isShowingSaveKey ? ["saveKey"] : [])
        const onStack = root.stack !== null && root.stack !== undefined
        const pages = root.pages
        let keep = 0
        while (keep < pages.length && keep < want.length && pages[keep].kind === want[keep] && pages[keep].onStack === onStack)
            ++keep
        for (let i = pages.length - 1; i >= keep; --i) {
            if (!pages[i].onStack)
                pages[i].item.destroy()
        }
        if (onStack && pages.length > keep)
            root.stack.pop(keep === 0 ? root : pages[keep - 1].item, T.StackView.Immediate)
        const next = pages.slice(0, keep)
        for (let i = keep; i < want.length; ++i) {
            const component = want[i] === "login" ? loginPage : saveKeyPage
            const item = onStack ? root.stack.push(component, {}, T.StackView.Immediate) : component.createObject(overlay)
            next.push({ kind: want[i], item: item, onStack: onStack })
        }
        root.pages = next
    }
    readonly property bool showingLogin: viewModel.isShowingLogin
    readonly property bool showingSaveKey: viewModel.isShowingSaveKey
    onShowingLoginChanged: syncPages()
    onShowingSaveKeyChanged: syncPages()

    Component {
        id: loginPage
        LoginView {
            objectName: "loginView"
            width: root.stack ? root.stack.width : root.width
            height: root.stack ? root.stack.height : root.height
            viewModel: root.viewModel.login
            sceneActive: root.sceneActive
            onBackRequested: root.goBack()
        }
    }
    Component {
        id: saveKeyPage
        CreatingView {
            objectName: "saveKeyView"
            width: root.stack ? root.stack.width : root.width
            height: root.stack ? root.stack.height : root.height
            viewModel: root.viewModel
            sceneActive: root.sceneActive
        }
    }

    // --- content ---

    // Only the screen on show is built: an intro step, or the first screen after the intro.
    Repeater {
        model: root.viewModel.introStep !== "" ? 1 : 0
        OnboardingIntroView {
            objectName: "introView"
            anchors.fill: parent
            // The step stays set while the intro goes.
            step: root.viewModel.introStep !== "" ? root.viewModel.introStep : "analytics"
            analyticsIllustration: root.analyticsIllustration
            onContinueTapped: root.viewModel.continueIntro()
        }
    }

    Repeater {
        model: root.viewModel.introStep === "" ? 1 : 0
        WelcomeScrollingLayout {
            objectName: "firstScreen"
            anchors.fill: parent
            alignment: Qt.AlignBottom | Qt.AlignLeft

            Column {
                width: parent.width
                leftPadding: 36
                rightPadding: 36
                bottomPadding: 48
                spacing: 20

                FittingText {
                    width: parent.width - 72
                    //: Headline of the first welcome screen, a short brand statement set very large so that it wraps onto several lines. Keep the final full stop.
                    //% "A modern take on the private network."
                    text: qsTrId("welcome.onboarding.headline")
                    token: Typography.display64Medium
                    color: Colors.textPrimary
                    horizontalAlignment: Text.AlignLeft
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                HalvoText {
                    width: parent.width - 72
                    //: A legal data declaration: translate exactly, no stronger and no weaker. The three kept items are the only data kept.
                    //% "Halvo never records what you browse. It keeps only an account ID, your devices and your purchase."
                    text: qsTrId("welcome.onboarding.data_use")
                    token: Typography.system17Regular
                    color: Colors.textSecondary
                    wrapMode: Text.WordWrap
                }
            }

            buttons: Column {
                width: parent.width
                leftPadding: 36
                rightPadding: 36
                bottomPadding: 20
                spacing: 16

                HalvoButton {
                    objectName: "signInButton"
                    width: parent.width - 72
                    label: root.viewModel.login.signInTitle
                    style: HalvoButtonStyle.Primary
                    size: HalvoButtonSize.Large
                    buttonState: root.viewModel.signInState
                    fullWidth: true
                    glass: true
                    onActivated: root.viewModel.signIn()
                }
                HalvoButton {
                    objectName: "createAccountButton"
                    width: parent.width - 72
                    //: Creates a new account. Short enough for a large button.
                    //% "Create Account"
                    label: qsTrId("welcome.create_account")
                    style: HalvoButtonStyle.Secondary
                    size: HalvoButtonSize.Large
                    buttonState: root.viewModel.createState
                    fullWidth: true
                    glass: true
                    onActivated: root.viewModel.createAccount()
                }
                Item {
                    width: parent.width - 72
                    height: consent.height + 20
                    Text {
                        id: consent
                        objectName: "consentLine"
                        y: 10
                        width: parent.width
                        text: root.viewModel.consentText
                        textFormat: root.viewModel.consentIsRich ? Text.StyledText : Text.PlainText
                        font: Design.font(Typography.system13Regular)
                        color: Colors.textTertiary
                        linkColor: Colors.textTertiary
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        onLinkActivated: (link) => root.viewModel.openLink(link)
                        HoverHandler {
                            cursorShape: consent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.ArrowCursor
                        }
                    }
                }
            }
        }
    }

    // Pushed screens without a stack view to push them on.
    Item {
        id: overlay
        anchors.fill: parent
    }

    HalvoBannerPresenter {
        text: !root.viewModel.isShowingSaveKey && root.viewModel.hasMessage ? root.viewModel.message : undefined
        kind: HalvoBannerKind.Error
        isDismissible: true
        onDismissed: root.viewModel.dismissMessage()
    }

    OverwriteKeyAlert {
        id: alert
        objectName: "overwriteAlert"
        presented: root.viewModel.isPresentingOverwriteConfirm
        onConfirmed: root.viewModel.confirmOverwrite()
        onDismissed: root.viewModel.overwriteAlertClosed()
    }
}
