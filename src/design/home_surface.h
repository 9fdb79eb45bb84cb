#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQmlIntegration>

namespace halvo {

// A rectangle with its own radius at each corner and continuous corners (one cubic per corner,
// as the design's CornerShape draws them), inset by `inset` on every side.
QPainterPath cornerShapePath(const QRectF& rect, double topLeft, double topRight, double bottomRight, double bottomLeft,
                             double inset = 0);

// Radii a painted shape takes from its caller.
class CornerRadiiItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(double topLeftRadius MEMBER topLeft_ NOTIFY shapeChanged)
    Q_PROPERTY(double topRightRadius MEMBER topRight_ NOTIFY shapeChanged)
    Q_PROPERTY(double bottomRightRadius MEMBER bottomRight_ NOTIFY shapeChanged)
    Q_PROPERTY(double bottomLeftRadius MEMBER bottomLeft_ NOTIFY shapeChanged)

public:
    explicit CornerRadiiItem(QQuickItem* parent = nullptr);

signals:
    void shapeChanged();

protected:
    QPainterPath outline(double inset) const;

private:
    double topLeft_ = 0, topRight_ = 0, bottomRight_ = 0, bottomLeft_ = 0;
};

// The card surface: the translucent backing (no glass on Linux), BgGhost-2, and a 0.5-px edge
// that is lit at the top and fades out by the vertical centre.
class HomeSurface : public halvo::CornerRadiiItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit HomeSurface(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
};

} // namespace halvo
