#include "design/card_shadow.h"

#include "design/home_surface.h"

#include <QCache>
#include <QMutex>
#include <QPainter>
#include <QQuickWindow>
#include <QSGNinePatchNode>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

namespace halvo {

namespace {

// Qt Quick's Canvas blurs a shadow with three box passes of this radius (at least one pixel).
int boxRadius(double blur)
{
    return blur > 0 ? std::max(1, int(std::lround(blur / 2))) : 0;
}

int deviceBoxRadius(double blur, double devicePixelRatio)
{
    const int radius = boxRadius(blur);
    return radius > 0 ? std::max(1, int(std::lround(radius * devicePixelRatio))) : 0;
}

// One box pass over `count` values `stride` apart; values outside the line count as empty.
void boxPass(float* line, int count, int stride, int radius, std::vector<float>& scratch)
{
    scratch.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        scratch[size_t(i)] = line[i * stride];
    const float scale = 1.0f / float(2 * radius + 1);
    float sum = 0;
    for (int i = 0; i <= std::min(radius, count - 1); ++i)
        sum += scratch[size_t(i)];
    for (int i = 0; i < count; ++i) {
        line[i * stride] = sum * scale;
        const int entering = i + radius + 1;
        const int leaving = i - radius;
        if (entering < count)
            sum += scratch[size_t(entering)];
        if (leaving >= 0)
            sum -= scratch[size_t(leaving)];
    }
}

QPainterPath cardOutline(const CardShadowStyle& style, QSizeF card)
{
    return cornerShapePath(QRectF(QPointF(0, 0), card), style.topLeft, style.topRight, style.bottomRight, style.bottomLeft);
}

// How far along an edge a corner of this radius bends (continuous corners reach 1.528 r).
double cornerExtent(double radius)
{
    return std::ceil(std::max(radius, 0.0) * 1.528);
}

QString imageKey(const CardShadowStyle& style, QSize card, double devicePixelRatio)
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8x%9 @%10")
        .arg(style.topLeft)
        .arg(style.topRight)
        .arg(style.bottomRight)
        .arg(style.bottomLeft)
        .arg(style.blur)
        .arg(style.offset)
        .arg(style.color.rgba(), 8, 16, QLatin1Char('0'))
        .arg(card.width())
        .arg(card.height())
        .arg(devicePixelRatio);
}

// The shadow's node: the stretched image, and which image it holds.
struct ShadowNode : QSGNode {
    QSGNinePatchNode* patch = nullptr;
    QString key;
};

} // namespace

QImage cardShadowImage(const CardShadowStyle& style, QSizeF card, double devicePixelRatio)
{
    const double margin = style.margin();
    const int width = int(std::ceil((card.width() + 2 * margin) * devicePixelRatio));
    const int height = int(std::ceil((card.height() + 2 * margin) * devicePixelRatio));
    QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (card.isEmpty()) {
        image.setDevicePixelRatio(devicePixelRatio);
        return image;
    }

    // The card's coverage, moved down, then blurred.
    QImage mask(image.size(), QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(devicePixelRatio, devicePixelRatio);
        painter.translate(margin, margin + style.offset);
        painter.fillPath(cardOutline(style, card), Qt::black);
    }
    const int w = mask.width(), h = mask.height();
    std::vector<float> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uchar* row = mask.constScanLine(y);
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * size_t(w) + size_t(x)] = float(row[x]) / 255.0f;
    }
    if (const int radius = deviceBoxRadius(style.blur, devicePixelRatio); radius > 0) {
        std::vector<float> scratch;
        for (int pass = 0; pass < 3; ++pass) {
            for (int y = 0; y < h; ++y)
                boxPass(&alpha[size_t(y) * size_t(w)], w, 1, radius, scratch);
            for (int x = 0; x < w; ++x)
                boxPass(&alpha[size_t(x)], h, w, radius, scratch);
        }
    }

    // Coloured, then the card's own shape taken out.
    const QColor color = style.color.toRgb();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float a = std::clamp(alpha[size_t(y) * size_t(w) + size_t(x)], 0.0f, 1.0f) * float(color.alphaF());
            row[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), int(std::lround(a * 255))));
        }
    }
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.scale(devicePixelRatio, devicePixelRatio);
        painter.translate(margin, margin);
        painter.fillPath(cardOutline(style, card), Qt::black);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

CardShadowSlices cardShadowSlices(const CardShadowStyle& style, QSizeF card, double devicePixelRatio)
{
    // Beyond these bands from the card's edges the shadow no longer changes along the edge: the
    // corners' bends, the blur's reach and the move down (a pixel more for the smoothed edge).
    const double reach = std::ceil(3.0 * deviceBoxRadius(style.blur, devicePixelRatio) / devicePixelRatio) + 1;
    const double down = std::max(style.offset, 0.0);
    const double left = std::max(cornerExtent(style.topLeft), cornerExtent(style.bottomLeft)) + reach;
    const double right = std::max(cornerExtent(style.topRight), cornerExtent(style.bottomRight)) + reach;
    const double top = down + std::max(cornerExtent(style.topLeft), cornerExtent(style.topRight)) + reach;
    const double bottom = std::max(cornerExtent(style.bottomLeft), cornerExtent(style.bottomRight)) + std::max(reach - down, 1.0);
    const double margin = style.margin();

    // The borders of one side: (size the image is made for, border before, border after).
    const auto side = [margin](double length, double before, double after) {
        const double shortest = before + after + 2;
        if (length >= shortest)
            return std::tuple{int(shortest), margin + before, margin + after};
        const int made = std::max(1, int(std::lround(length)));
        const double whole = made + 2 * margin;
        const double first = std::floor((whole - 1) / 2);
        return std::tuple{made, first, whole - 1 - first};
    };
    const auto [width, leftBorder, rightBorder] = side(card.width(), left, right);
    const auto [height, topBorder, bottomBorder] = side(card.height(), top, bottom);
    return {QSize(width, height), QMarginsF(leftBorder, topBorder, rightBorder, bottomBorder)};
}

QImage sharedCardShadowImage(const CardShadowStyle& style, const CardShadowSlices& slices, double devicePixelRatio)
{
    // A card whose size changes (an animated height) makes a new image per size: keep the cache
    // bounded (bytes) so that passes through many sizes hold no memory.
    static QMutex mutex;
    static QCache<QString, QImage> images(16 * 1024 * 1024);
    const QString key = imageKey(style, slices.card, devicePixelRatio);
    QMutexLocker lock(&mutex);
    if (const QImage* cached = images.object(key))
        return *cached;
    const QImage image = cardShadowImage(style, slices.card, devicePixelRatio);
    images.insert(key, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes()));
    return image;
}

CardShadow::CardShadow(QQuickItem* parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
    connect(this, &CardShadow::styleChanged, this, &QQuickItem::update);
}

void CardShadow::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

void CardShadow::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemDevicePixelRatioHasChanged)
        update();
}

QSGNode* CardShadow::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    auto* node = static_cast<ShadowNode*>(old);
    const CardShadowStyle style{topLeft_, topRight_, bottomRight_, bottomLeft_, blur_, offset_, color_};
    if (width() <= 0 || height() <= 0 || !color_.isValid() || color_.alpha() == 0) {
        delete node;
        return nullptr;
    }
    const double ratio = window()->effectiveDevicePixelRatio();
    const CardShadowSlices slices = cardShadowSlices(style, size(), ratio);
    if (!node) {
        node = new ShadowNode;
        node->patch = window()->createNinePatchNode();
        node->appendChildNode(node->patch);
    }
    if (const QString key = imageKey(style, slices.card, ratio); key != node->key) {
        // The node owns the texture; the image under it is the shared one.
        node->patch->setTexture(window()->createTextureFromImage(sharedCardShadowImage(style, slices, ratio)));
        node->key = key;
    }
    const double margin = style.margin();
    node->patch->setBounds(QRectF(-margin, -margin, width() + 2 * margin, height() + 2 * margin));
    node->patch->setDevicePixelRatio(ratio);
    node->patch->setPadding(slices.borders.left(), slices.borders.top(), slices.borders.right(), slices.borders.bottom());
    node->patch->update();
    return node;
}

} // namespace halvo
