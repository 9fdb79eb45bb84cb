// qmllint disable unqualified
import QtQuick
import QtQuick.Layouts
import Halvo.Design
import Halvo.Features.Welcome

// The sign-in screens under their header. The panel's view loads it when a sign-in first shows,
// so that the welcome flow's types load only then; `view` is the panel's view.
ColumnLayout {
    spacing: 0
    SignInHeader {
        id: signInHeader
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        hasBack: view.panel.hasBack
        backLabel: view.panel.backLabel
        skipTitle: view.panel.skipTitle
        moreLabel: view.panel.moreLabel
        // Back from the sign-in screen pops it off the stack, which tells the store.
        onBackTapped: {
            if (!view.panel.backPopsSignIn || !stack.onboarding || !stack.onboarding.goBack())
                view.panel.back()
        }
        onSkipTapped: view.panel.skip()
        onMoreRequested: anchor => view.panel.showMoreMenu(anchor)
    }
    HalvoBannerHost {
        Layout.fillWidth: true
        // The screens' fixed height, less on a screen too short for it: their text scrolls and
        // their buttons stay in sight. Less the header and its margins.
        Layout.preferredHeight: Math.max(0, Math.min(Tokens.panelHeight, view.maxHeight - signInHeader.implicitHeight - 2 * 8))
        clip: true
        WelcomeStack {
            id: stack
            anchors.fill: parent
            viewModel: view.signIn
        }
    }
}
