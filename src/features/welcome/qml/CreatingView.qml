import QtQuick
import Halvo.Features.Welcome

// The save-key screen fed from the welcome flow: the new key, the flow's message and work, and
// its slide and banner sent back. Each time it comes on screen the key may be offered to the
// password store.
SaveKeyScreen {
    id: root

    required property OnboardingViewModel viewModel

    key: viewModel.pendingKey
    message: viewModel.hasMessage ? viewModel.message : undefined
    isWorking: viewModel.isWorking
    onSaved: viewModel.saveKeyConfirmed()
    onMessageDismissed: viewModel.dismissMessage()
    onOnScreenChanged: if (onScreen) viewModel.saveKeyAppeared()
    Component.onCompleted: if (onScreen) viewModel.saveKeyAppeared()
}
