import QtQuick
import QtQuick.Templates as T
import Halvo.Features.Welcome

// The welcome flow in a stack view of its own, for hosts that have none: the root screen with
// the sign-in and save-key screens pushed over it.
T.StackView {
    id: stack

    required property OnboardingViewModel viewModel
    property bool sceneActive: Window.window !== null && Window.window.visible
    property Component analyticsIllustration: null
    readonly property OnboardingView onboarding: currentItem && stack.depth > 0 ? get(0) as OnboardingView : null

    initialItem: OnboardingView {
        viewModel: stack.viewModel
        sceneActive: stack.sceneActive
        analyticsIllustration: stack.analyticsIllustration
    }
}
