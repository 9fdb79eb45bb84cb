/*
 * Turns name lists into three QML singletons for the palette, the layout numbers and the text
 * styles. A list entry expands to a constant property and a getter of the same name, which
 * forwards to Color, to the token's number or to TypographyToken. Token lists come from tokens.h,
 * so an entry added to one of the tables used here reaches QML by itself, while a new colour or
 * text style also needs its name listed in this header. The token tables all expand into one
 * class, so a name must be unique across them, although C++ keeps them in separate namespaces.
 */
#pragma once

// The design system's values and shared objects as QML sees them under `import Halvo.Design`.
// Each table reads the C++ tables, so views and C++ share one source for every number.

#include "design/colors.h"
#include "design/tokens.h"
#include "design/typography_token.h"

#include <QObject>
#include <QtQmlIntegration>

// clang-format off
#define HALVO_COLOR_NAMES(X) \
    X(textPrimary) \
    X(textSecondary) \
    X(textTertiary) \
    X(textPrimaryInverse) \
    X(bgPrimary) \
    X(bgSecondary) \
    X(bgTertiary) \
    X(bgQuaternary) \
    X(bgGhost1) \
    X(bgGhost2) \
    X(bgPrimaryInverse) \
    X(bgQuaternaryInverse) \
    X(borderPrimary) \
    X(borderSecondary) \
    X(borderTertiary) \
    X(accentPrimary) \
    X(accentSecondary) \
    X(accentTertiary) \
    X(accentQuaternary) \
    X(textPrimaryInverse_3) \
    X(accentPrimary_2) \
    X(textPrimaryOpacity0_06) \
    X(textPrimaryOpacity0) \
    X(textPrimaryInverseOpacity0) \
    X(accentPrimaryOpacity0_2) \
    X(accentPrimaryOpacity0) \
    X(accentSecondaryOpacity0_2) \
    X(accentSecondaryOpacity0) \
    X(accentTertiaryOpacity0_12) \
    X(accentTertiaryOpacity0) \
    X(bgPrimaryOpacity0_88)

// X receives only the name, so X(system17Medium) becomes a property system17Medium whose getter
// returns TypographyToken::system17Medium. A name that TypographyToken lacks therefore fails to
// compile, and so does a name listed twice, because the getter would be defined twice. A style
// left out of the list still compiles but gets no property on the Typography singleton. Every
// entry but the last must end in a backslash, and a line comment must not be put between entries:
// the backslash joins the lines first, so the comment would swallow the rest of the list.
#define HALVO_TYPOGRAPHY_NAMES(X) \
    X(display64Medium) \
    X(display48Medium) \
    X(display40Medium) \
    X(display28Medium) \
    X(display24Medium) \
    X(displayKey40Medium) \
    X(displayKey28Medium) \
    X(system22Medium) \
    X(system22Regular) \
    X(system20Regular) \
    X(system17Medium) \
    X(system17Regular) \
    X(system15Medium) \
    X(system15Regular) \
    X(system15Regular_2) \
    X(system14Bold) \
    X(system14Medium) \
    X(system14Medium_2) \
    X(system14Regular) \
    X(system14Regular_2) \
    X(system13Semibold) \
    X(system13Medium) \
    X(system13Regular) \
    X(system13Regular_2) \
    X(system11Semibold) \
    X(system11Regular) \
    X(system11Regular_2) \
    X(system10Medium) \
    X(system10Regular) \
    X(system10Regular_2)
// clang-format on

namespace halvo {

// `Colors`: the palette, read from the bundle's catalogue.
class ColorTable : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Colors)
    QML_SINGLETON
#define HALVO_COLOR_PROPERTY(name)                                                                                                 \
    Q_PROPERTY(QColor name READ name CONSTANT)                                                                                     \
public:                                                                                                                            \
    QColor name() const                                                                                                            \
    {                                                                                                                              \
        return Color::name();                                                                                                      \
    }
    HALVO_COLOR_NAMES(HALVO_COLOR_PROPERTY)
#undef HALVO_COLOR_PROPERTY
};

// `Tokens`: the layout constants, by the names of the tables in tokens.h.
class TokenTable : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Tokens)
    QML_SINGLETON
#define HALVO_TOKEN_PROPERTY(name, value)                                                                                          \
    Q_PROPERTY(double name READ name CONSTANT)                                                                                     \
public:                                                                                                                            \
    double name() const                                                                                                            \
    {                                                                                                                              \
        return value;                                                                                                              \
    }
#define HALVO_INT_TOKEN_PROPERTY(name, value)                                                                                      \
    Q_PROPERTY(int name READ name CONSTANT)                                                                                        \
public:                                                                                                                            \
    int name() const                                                                                                               \
    {                                                                                                                              \
        return value;                                                                                                              \
    }
    HALVO_SPACING_TOKENS(HALVO_TOKEN_PROPERTY)
    HALVO_RADIUS_TOKENS(HALVO_TOKEN_PROPERTY)
    HALVO_STROKE_TOKENS(HALVO_TOKEN_PROPERTY)
    HALVO_MAC_SETUP_TOKENS(HALVO_TOKEN_PROPERTY)
    HALVO_MAC_UI_TOKENS(HALVO_TOKEN_PROPERTY)
    HALVO_MAC_UI_INT_TOKENS(HALVO_INT_TOKEN_PROPERTY)
    HALVO_CONTROL_TOKENS(HALVO_TOKEN_PROPERTY)
#undef HALVO_TOKEN_PROPERTY
#undef HALVO_INT_TOKEN_PROPERTY
};

// `Typography`: the text styles.
class TypographyTable : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Typography)
    QML_SINGLETON
#define HALVO_TYPOGRAPHY_PROPERTY(name)                                                                                            \
    Q_PROPERTY(halvo::TypographyToken name READ name CONSTANT)                                                                     \
public:                                                                                                                            \
    TypographyToken name() const                                                                                                   \
    {                                                                                                                              \
        return TypographyToken::name;                                                                                              \
    }
    HALVO_TYPOGRAPHY_NAMES(HALVO_TYPOGRAPHY_PROPERTY)
#undef HALVO_TYPOGRAPHY_PROPERTY
};

} // namespace halvo
