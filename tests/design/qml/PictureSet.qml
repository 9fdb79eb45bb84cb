import QtQuick
import Halvo.Design

// Every picture of the design system: one component per picture, named as its file.
QtObject {
    // The picture's background; the control goes into `stage`, 10 points in from each edge.
    readonly property Component frame: Component {
        Rectangle {
            readonly property Item stage: stage
            color: Colors.bgPrimary
            Item {
                id: stage
                x: 10
                y: 10
                width: parent.width - 20
                height: parent.height - 20
            }
        }
    }
    readonly property Component button_primary_regular: Component {
        HalvoButton { label: "Connect" }
    }
    readonly property Component button_primary_large_full_width: Component {
        HalvoButton { label: "Create account"; size: HalvoButtonSize.Large; fullWidth: true; width: 300 }
    }
    readonly property Component button_secondary_symbol: Component {
        HalvoButton { label: "Copy key"; systemImage: "doc.on.doc"; style: HalvoButtonStyle.Secondary }
    }
    readonly property Component button_secondary_large: Component {
        HalvoButton { label: "Sign in"; style: HalvoButtonStyle.Secondary; size: HalvoButtonSize.Large }
    }
    readonly property Component button_loading: Component {
        HalvoButton { label: "Connect"; systemImage: "power"; loadingIcon: true; buttonState: HalvoButtonState.Loading; width: 200 }
    }
    readonly property Component button_loading_icon: Component {
        HalvoButton { label: "Checking"; systemImage: "power"; loadingIcon: true }
    }
    readonly property Component button_disabled_primary: Component {
        HalvoButton { label: "Continue"; buttonState: HalvoButtonState.Disabled }
    }
    readonly property Component button_disabled_secondary: Component {
        HalvoButton { label: "Continue"; style: HalvoButtonStyle.Secondary; buttonState: HalvoButtonState.Disabled }
    }
    readonly property Component banner_error: Component {
        HalvoBanner { width: 360; text: "The server could not be reached."; kind: HalvoBannerKind.Error }
    }
    readonly property Component banner_announcement_button: Component {
        HalvoBanner { width: 360; text: "New servers in Oslo"; kind: HalvoBannerKind.Announcement; hasButton: true; buttonTitle: "Show" }
    }
    readonly property Component banner_hint_destructive_button: Component {
        HalvoBanner { width: 360; text: "Key not saved"; kind: HalvoBannerKind.Hint; hasButton: true; buttonTitle: "Undo"; buttonDestructive: true }
    }
    readonly property Component banner_custom_symbol: Component {
        HalvoBanner { width: 360; text: "Signed out"; kind: HalvoBannerKind.Hint; systemImage: "xmark.circle.fill" }
    }
    readonly property Component banner_host_with_banner: Component {
        HalvoBannerHost { width: 360; height: 240
            Rectangle { width: parent.width; height: 200; color: Colors.bgTertiary
                HalvoText { anchors.centerIn: parent; text: "Content" } }
            HalvoBannerPresenter { text: "Please try again"; kind: HalvoBannerKind.Error } }
    }
    readonly property Component toast_plain: Component {
        HalvoToast { width: 340; systemImage: "checkmark.circle.fill"; iconColor: Colors.accentPrimary; text: "Protection is on" }
    }
    readonly property Component toast_button: Component {
        HalvoToast { width: 340; systemImage: "megaphone.fill"; text: "Maintenance tonight"; hasButton: true }
    }
    readonly property Component toast_destructive_stacked: Component {
        HalvoToast { width: 280; systemImage: "exclamationmark.triangle.fill"; iconColor: Colors.accentTertiary; text: "Key changed on another device"; hasButton: true; buttonTitle: "Sign out"; destructive: true; stacked: true }
    }
    readonly property Component slide_to_confirm_rest: Component {
        HalvoSlideToConfirm { width: 320; label: "Slide to confirm" }
    }
    readonly property Component slide_to_confirm_dragged: Component {
        HalvoSlideToConfirm { width: 320; label: "Slide to confirm"; Component.onCompleted: dragTo(120) }
    }
    readonly property Component slide_to_confirm_completed: Component {
        HalvoSlideToConfirm { width: 320; label: "Slide to confirm"; Component.onCompleted: completeNow() }
    }
    readonly property Component sheet_titled: Component {
        HalvoSheet { width: 360; height: 200; title: "Devices"
            HalvoText { anchors.centerIn: parent; text: "Sheet content" } }
    }
    readonly property Component sheet_untitled_background: Component {
        HalvoSheet { width: 360; height: 160; background: Colors.bgQuaternary
            HalvoText { anchors.centerIn: parent; text: "Untitled sheet" } }
    }
    readonly property Component loader_quarter: Component {
        LoaderView { }
    }
    readonly property Component loader_large: Component {
        LoaderView { size: 120; tint: Colors.accentPrimary }
    }
    readonly property Component scramble_word: Component {
        ScrambleText { realText: "Helsinki"; isScrambling: true; lengthLower: 6; lengthUpper: 6 }
    }
    readonly property Component scramble_address: Component {
        ScrambleText { realText: "10.0.0.1"; isScrambling: true; ipShaped: true }
    }
    readonly property Component scramble_done: Component {
        ScrambleText { realText: "185.12.4.77"; isScrambling: false }
    }
    readonly property Component card_rows: Component {
        Column { width: 320
            CardRowBackground { width: 320; height: 52; position: CardRowBackground.Position.First }
            CardRowBackground { width: 320; height: 52; position: CardRowBackground.Position.Middle }
            CardRowBackground { width: 320; height: 52; position: CardRowBackground.Position.Last } }
    }
    readonly property Component card_row_only: Component {
        CardRowBackground { width: 320; height: 60; position: CardRowBackground.Position.Only }
    }
    readonly property Component copyable_value: Component {
        CopyableValue { width: 240; HalvoText { text: "ABCD-EFGH-JKMN-PQRS" } }
    }
    readonly property Component copyable_value_copied: Component {
        CopyableValue { width: 240; isCopied: true; HalvoText { text: "ABCD-EFGH-JKMN-PQRS" } }
    }
    readonly property Component destructive_capsule: Component {
        DestructiveCapsule { width: 320; title: "Delete account" }
    }
    readonly property Component destructive_capsule_in_progress: Component {
        DestructiveCapsule { width: 320; title: "Deleting"; isInProgress: true }
    }
    readonly property Component destructive_capsule_disabled: Component {
        DestructiveCapsule { width: 320; title: "Delete account"; enabled: false }
    }
    readonly property Component typography_scale: Component {
        Column { spacing: 2
            Repeater { model: ["display40Medium", "displayKey28Medium", "system22Medium", "system17Regular", "system15Regular", "system13Semibold", "system11Regular", "system10Medium"]
                HalvoText { text: modelData + " 0123 ABCD-0O"; token: Typography[modelData] } } }
    }
    readonly property Component fitting_text_one_line: Component {
        FittingText { width: 400; text: "Welcome"; token: Typography.display64Medium }
    }
    readonly property Component fitting_text_wrapped: Component {
        FittingText { width: 300; text: "Your key is ready"; token: Typography.display48Medium }
    }
    readonly property Component fitting_text_scaled: Component {
        FittingText { width: 200; text: "Unbreakable"; token: Typography.display64Medium }
    }
    readonly property Component symbols: Component {
        Row { spacing: 6
            Repeater { model: ["exclamationmark.triangle.fill", "megaphone.fill", "lightbulb.fill", "xmark", "checkmark", "chevron.right.2", "power", "globe", "lock.fill"]
                HalvoSymbol { systemImage: modelData; token: Typography.system22Regular } } }
    }
    readonly property Component corner_shape_gradients: Component {
        Column { spacing: 12
            CornerShape { width: 164; height: 36; topRightRadius: 36; bottomRightRadius: 36
                fillColor: Colors.bgGhost1; fillStops: [[0, 0], [0.8, 1]]
                strokeColor: Colors.borderSecondary; strokeWidth: 1; strokeStops: [[0, 0], [0.8, 1]] }
            CornerShape { width: 164; height: 60; topLeftRadius: 36; bottomLeftRadius: 36
                fillColor: Colors.bgGhost1; fillStops: [[0.2, 1], [1, 0]]
                strokeColor: Colors.accentPrimary; strokeWidth: 1; strokeStops: [[0, 1], [0.6, 0]] }
            CornerShape { width: 164; height: 36; topLeftRadius: 12; topRightRadius: 12; bottomRightRadius: 12; bottomLeftRadius: 12
                fillColor: Colors.accentPrimary; fillStops: [[0, 1], [0.5, 0.2], [1, 1]]
                strokeColor: Colors.borderSecondary; strokeWidth: 0.5; strokeMode: "topLit"; strokeStops: [[0, 0], [1, 1]] } }
    }
}
