#pragma once

#include <QFont>
#include <QMetaType>
#include <QString>
#include <QtQmlIntegration>

#include <vector>

namespace halvo {

// A text style: size in points (logical pixels), weight, the text style it stands for, the face
// and the extra spacing after every character.
struct TypographyToken {
    Q_GADGET
    QML_VALUE_TYPE(typographyToken)
    Q_PROPERTY(double size MEMBER size)
    Q_PROPERTY(int weight READ weightValue)
    Q_PROPERTY(int face READ faceValue)
    Q_PROPERTY(double tracking MEMBER tracking)

public:
    enum class Face { system, display, displayKey };
    enum class TextStyle { largeTitle, title, title2, title3, body, subheadline, footnote, caption2 };

    double size = 0;
    QFont::Weight weight = QFont::Normal;
    TextStyle relativeTo = TextStyle::body;
    Face face = Face::system;
    double tracking = 0;

    int weightValue() const { return weight; }
    int faceValue() const { return static_cast<int>(face); }
    friend bool operator==(const TypographyToken&, const TypographyToken&) = default;

    static const TypographyToken display64Medium;
    static const TypographyToken display48Medium;
    static const TypographyToken display40Medium;
    static const TypographyToken display28Medium;
    static const TypographyToken display24Medium;
    static const TypographyToken displayKey40Medium;
    static const TypographyToken displayKey28Medium;
    static const TypographyToken system22Medium;
    static const TypographyToken system22Regular;
    static const TypographyToken system20Regular;
    static const TypographyToken system17Medium;
    static const TypographyToken system17Regular;
    static const TypographyToken system15Medium;
    static const TypographyToken system15Regular;
    static const TypographyToken system15Regular_2;
    static const TypographyToken system14Bold;
    static const TypographyToken system14Medium;
    static const TypographyToken system14Medium_2;
    static const TypographyToken system14Regular;
    static const TypographyToken system14Regular_2;
    static const TypographyToken system13Semibold;
    static const TypographyToken system13Medium;
    static const TypographyToken system13Regular;
    static const TypographyToken system13Regular_2;
    static const TypographyToken system11Semibold;
    static const TypographyToken system11Regular;
    static const TypographyToken system11Regular_2;
    static const TypographyToken system10Medium;
    static const TypographyToken system10Regular;
    static const TypographyToken system10Regular_2;

    // Every token with its name, in the order of the scale.
    static const std::vector<std::pair<QString, TypographyToken>>& all();

    // The font that draws this token: the text face for `system`, else the display cut.
    // `scale` multiplies the size (word fitting); tracking stays unscaled.
    QFont font(double scale = 1) const;
    // The same size, weight and tracking in the design system's monospaced face, whatever the
    // token's own face.
    QFont monospacedFont(double scale = 1) const;
};

} // namespace halvo

Q_DECLARE_METATYPE(halvo::TypographyToken)
