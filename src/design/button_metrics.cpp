#include "design/button_metrics.h"

namespace halvo {

ButtonMetrics ButtonMetrics::of(HalvoButtonStyle style, HalvoButtonSize size, HalvoButtonState state,
                                bool hasSystemImage, bool loadingIcon)
{
    ButtonMetrics m;
    m.verticalPadding = size == HalvoButtonSize::regular ? 12 : 16;
    m.cornerRadius = size == HalvoButtonSize::regular ? 12 : 24;
    const bool loading = state == HalvoButtonState::loading;
    m.spinnerOnly = loading;
    m.showsTitle = !loading;
    if (!loading) {
        if (loadingIcon) {
            m.iconSlot = IconSlot::spinner;
        } else if (hasSystemImage) {
            m.iconSlot = IconSlot::symbol;
        }
    }
    m.leadingPadding = m.iconSlot == IconSlot::none ? 20 : 14;
    m.trailingPadding = 20;
    const bool primary = style == HalvoButtonStyle::primary;
    if (state == HalvoButtonState::disabled) {
        m.foreground = ColorToken::textTertiary;
    } else {
        m.foreground = primary ? ColorToken::textPrimaryInverse : ColorToken::textPrimary;
    }
    m.surface = primary ? ColorToken::bgPrimaryInverse : ColorToken::bgGhost1;
    m.topLitBorder = !primary;
    m.enabled = state == HalvoButtonState::normal;
    m.loadingValue = loading;
    return m;
}

} // namespace halvo
