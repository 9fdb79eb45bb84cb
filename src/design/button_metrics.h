#pragma once

#include "design/colors.h"
#include "design/tokens.h"

#include <QObject>
#include <QString>
#include <QtQmlIntegration>

namespace halvo {

enum class HalvoButtonStyle { primary, secondary };
enum class HalvoButtonSize { regular, large };
enum class HalvoButtonState { normal, loading, disabled }; // `default` in the design's words

// The same enumerations as QML names them (capitalised cases); `ButtonMetrics::of` takes these
// and converts them to the ones above.
namespace HalvoButtonStyleQml {
Q_NAMESPACE
QML_NAMED_ELEMENT(HalvoButtonStyle)
enum Value { Primary, Secondary };
Q_ENUM_NS(Value)
} // namespace HalvoButtonStyleQml
namespace HalvoButtonSizeQml {
Q_NAMESPACE
QML_NAMED_ELEMENT(HalvoButtonSize)
enum Value { Regular, Large };
Q_ENUM_NS(Value)
} // namespace HalvoButtonSizeQml
namespace HalvoButtonStateQml {
Q_NAMESPACE
QML_NAMED_ELEMENT(HalvoButtonState)
enum Value { Default, Loading, Disabled };
Q_ENUM_NS(Value)
} // namespace HalvoButtonStateQml

// Everything a button's look and behaviour derive from its style, size, state and slots.
struct ButtonMetrics {
    Q_GADGET
    QML_VALUE_TYPE(buttonMetrics)
    Q_PROPERTY(double verticalPadding MEMBER verticalPadding)
    Q_PROPERTY(double cornerRadius MEMBER cornerRadius)
    Q_PROPERTY(double leadingPadding MEMBER leadingPadding)
    Q_PROPERTY(double trailingPadding MEMBER trailingPadding)
    Q_PROPERTY(QColor foreground READ foregroundColor)
    Q_PROPERTY(QColor surface READ surfaceColor)
    Q_PROPERTY(bool spinnerOnly MEMBER spinnerOnly)
    Q_PROPERTY(bool showsSpinner READ showsSpinner)
    Q_PROPERTY(bool showsSymbol READ showsSymbol)
    Q_PROPERTY(bool showsTitle MEMBER showsTitle)
    Q_PROPERTY(bool topLitBorder MEMBER topLitBorder)
    Q_PROPERTY(bool enabled MEMBER enabled)
    Q_PROPERTY(bool loadingValue MEMBER loadingValue)

public:
    enum class IconSlot { none, spinner, symbol };

    double verticalPadding = 0;
    double cornerRadius = 0;
    double leadingPadding = 0;
    double trailingPadding = 20;
    ColorToken foreground = ColorToken::textPrimary;
    ColorToken surface = ColorToken::bgGhost1;
    bool spinnerOnly = false; // the loading state: only a centred spinner
    IconSlot iconSlot = IconSlot::none;
    bool showsTitle = true;
    bool topLitBorder = false;
    bool enabled = true;
    bool loadingValue = false; // speaks "Loading" as its value

    static ButtonMetrics of(HalvoButtonStyle style, HalvoButtonSize size, HalvoButtonState state, bool hasSystemImage,
                            bool loadingIcon);
    static ButtonMetrics of(HalvoButtonStyleQml::Value style, HalvoButtonSizeQml::Value size, HalvoButtonStateQml::Value state,
                            bool hasSystemImage, bool loadingIcon);
    QColor foregroundColor() const { return Color::of(foreground); }
    QColor surfaceColor() const { return Color::of(surface); }
    // The spinner is drawn alone (loading) or in the icon slot.
    bool showsSpinner() const { return spinnerOnly || iconSlot == IconSlot::spinner; }
    bool showsSymbol() const { return iconSlot == IconSlot::symbol; }
    friend bool operator==(const ButtonMetrics&, const ButtonMetrics&) = default;
};

// Opacity of a pressed button's label, and the ease of its change.
inline constexpr double pressedOpacity = Tokens::Control::pressedOpacity;
inline constexpr int pressAnimationMs = int(Tokens::Control::buttonPressDurationMs);
// Side of the symbol frame at the standard text size.
inline constexpr double buttonIconSide = Tokens::Control::buttonIconSide;

} // namespace halvo
