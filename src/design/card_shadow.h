#pragma once

#include <QColor>
#include <QImage>
#include <QMarginsF>
#include <QQuickItem>
#include <QSizeF>
#include <QtQmlIntegration>

namespace halvo {

// A card's drop shadow: the card outline (continuous corners, as CornerShape draws them) filled
// in `color`, moved `offset` down, blurred by `blur` as Qt Quick's Canvas blurs a `shadowBlur`
// (three box passes of radius blur / 2), with the card's own shape cut out, since cards are
// translucent. It is drawn within `blur + offset` of the card on every side.
struct CardShadowStyle {
    double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
    double blur = 0;
    double offset = 0;
    QColor color;

    double margin() const { return blur + offset; }
};

// The shadow drawn for a card of `card` size at a device pixel ratio, `margin()` wider on every
// side; its device pixel ratio is set.
QImage cardShadowImage(const CardShadowStyle& style, QSizeF card, double devicePixelRatio);

// How a card's shadow is drawn from one image: the card size the image is made for and the image's
// borders (logical pixels), which stay as they are while the part between them stretches. Along
// a side long enough, the image is made for the shortest card whose middle is even; a shorter side
// is made at its own length (rounded to a pixel), and barely stretches.
struct CardShadowSlices {
    QSize card;
    QMarginsF borders;
};
CardShadowSlices cardShadowSlices(const CardShadowStyle& style, QSizeF card, double devicePixelRatio);

// The image for `slices`, made once per style, device pixel ratio and card size and kept for the
// whole process (the most recent few dozen), so every card of a kind draws the same image.
QImage sharedCardShadowImage(const CardShadowStyle& style, const CardShadowSlices& slices, double devicePixelRatio);

// The shadow of a card of `card` size: the shared image with the part between its borders
// stretched (copied, never blurred again), pixel for pixel what `cardShadowImage` draws.
QImage stretchedCardShadowImage(const CardShadowStyle& style, QSizeF card, double devicePixelRatio);

// A card's drop shadow behind content of this item's size: one image, stretched from the shared
// one when the card's size changes, drawn whole (a nine-piece drawing shows seams when the card
// is scaled, as tiles are on their way in).
class CardShadow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double topLeftRadius MEMBER topLeft_ NOTIFY styleChanged)
    Q_PROPERTY(double topRightRadius MEMBER topRight_ NOTIFY styleChanged)
    Q_PROPERTY(double bottomRightRadius MEMBER bottomRight_ NOTIFY styleChanged)
    Q_PROPERTY(double bottomLeftRadius MEMBER bottomLeft_ NOTIFY styleChanged)
    Q_PROPERTY(double blur MEMBER blur_ NOTIFY styleChanged)
    Q_PROPERTY(double offset MEMBER offset_ NOTIFY styleChanged)
    Q_PROPERTY(QColor color MEMBER color_ NOTIFY styleChanged)

public:
    explicit CardShadow(QQuickItem* parent = nullptr);

signals:
    void styleChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    CardShadowStyle style() const;

    double topLeft_ = 0, topRight_ = 0, bottomRight_ = 0, bottomLeft_ = 0;
    double blur_ = 0, offset_ = 0;
    QColor color_;
};

} // namespace halvo
