/*
 * Works out a button's paddings, corner radius, colours and flags from its style, size, state and
 * icon options. The overload that takes QML enums only converts them and passes them on, so the
 * rules sit in the first overload alone. Colours leave here as tokens and become a QColor when the
 * struct's colour getters run.
 */
#include "design/button_metrics.h"

namespace halvo {

ButtonMetrics ButtonMetrics::of(HalvoButtonStyle style, HalvoButtonSize size, HalvoButtonState state, bool hasSystemImage,
                                bool loadingIcon)
{
    ButtonMetrics m;
    m.verticalPadding = size == HalvoButtonSize::regular ? Tokens::Spacing::s12 : Tokens::Spacing::s16;
    m.cornerRadius = size == HalvoButtonSize::regular ? Tokens::Radius::r12 : Tokens::Radius::r24;
    const bool loading = state == HalvoButtonState::loading;
    m.spinnerOnly = loading;
    m.showsTitle = !loading;
    // While loading, the slot stays none even if loadingIcon or a system image is given, so both
    // side paddings come out as s20 and the lone spinner has even room.
    if (!loading) {
        if (loadingIcon) {
            m.iconSlot = IconSlot::spinner;
        } else if (hasSystemImage) {
            m.iconSlot = IconSlot::symbol;
        }
    }
    // Reads iconSlot, so it has to follow the choice above.
    m.leadingPadding = m.iconSlot == IconSlot::none ? Tokens::Spacing::s20 : Tokens::Spacing::s14;
    m.trailingPadding = Tokens::Spacing::s20;
    const bool primary = style == HalvoButtonStyle::primary;
    if (state == HalvoButtonState::disabled) {
        m.foreground = ColorToken::textTertiary;
    } else {
        m.foreground = primary ? ColorToken::textPrimaryInverse : ColorToken::textPrimary;
    }
    m.surface = primary ? ColorToken::bgPrimaryInverse : ColorToken::bgGhost1;
    m.topLitBorder = !primary;
    // Loading switches the button off too, though only disabled changes its foreground.
    m.enabled = state == HalvoButtonState::normal;
    m.loadingValue = loading;
    return m;
}

ButtonMetrics ButtonMetrics::of(HalvoButtonStyleQml::Value style, HalvoButtonSizeQml::Value size, HalvoButtonStateQml::Value state,
                                bool hasSystemImage, bool loadingIcon)
{
    // Any value but Loading and Disabled counts as normal.
    const auto cppState = state == HalvoButtonStateQml::Loading  ? HalvoButtonState::loading
                        : state == HalvoButtonStateQml::Disabled ? HalvoButtonState::disabled
                                                                 : HalvoButtonState::normal;
    return of(style == HalvoButtonStyleQml::Secondary ? HalvoButtonStyle::secondary : HalvoButtonStyle::primary,
              size == HalvoButtonSizeQml::Large ? HalvoButtonSize::large : HalvoButtonSize::regular, cppState, hasSystemImage,
              loadingIcon);
}

} // namespace halvo
