#pragma once

#include "design/colors.h"

#include <QObject>
#include <QString>

namespace halvo {

enum class HalvoButtonStyle { primary, secondary };
enum class HalvoButtonSize { regular, large };
enum class HalvoButtonState { normal, loading, disabled }; // `default` in the design's words

// Everything a button's look and behaviour derive from its style, size, state and slots.
struct ButtonMetrics {
    enum class IconSlot { none, spinner, symbol };

    double verticalPadding = 0;
    double cornerRadius = 0;
    double leadingPadding = 0;
    double trailingPadding = 20;
    ColorToken foreground = ColorToken::textPrimary;
    ColorToken surface = ColorToken::bgGhost1;
    bool spinnerOnly = false;  // the loading state: only a centred spinner
    IconSlot iconSlot = IconSlot::none;
    bool showsTitle = true;
    bool topLitBorder = false;
    bool enabled = true;
    bool loadingValue = false; // speaks "Loading" as its value

    static ButtonMetrics of(HalvoButtonStyle style, HalvoButtonSize size, HalvoButtonState state,
                            bool hasSystemImage, bool loadingIcon);
    friend bool operator==(const ButtonMetrics&, const ButtonMetrics&) = default;
};

// Opacity of a pressed button's label, and the ease of its change.
inline constexpr double pressedOpacity = 0.7;
inline constexpr int pressAnimationMs = 10;
// Side of the symbol frame at the standard text size.
inline constexpr double buttonIconSide = 20;

} // namespace halvo
