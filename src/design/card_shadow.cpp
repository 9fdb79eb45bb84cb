#include "design/card_shadow.h"

#include "design/home_surface.h"

#include <QCache>
#include <QMutex>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>

#include <algorithm>
#include <cmath>
#include <array>
#include <memory>
#include <tuple>
#include <vector>

namespace halvo {

namespace {

// Qt Quick's Canvas blurs a shadow with three box passes of this radius (at least one pixel).
int boxRadius(double blur)
{
    // A blur of 5 gives 2.5, rounded to 3; a blur of 0.4 would round to 0 and is raised to 1. Zero
    // or less means no blur.
    return blur > 0 ? std::max(1, int(std::lround(blur / 2))) : 0;
}

int deviceBoxRadius(double blur, double devicePixelRatio)
{
    // Rounded twice, first in logical and then in device pixels: blur 5 at ratio 1.5 gives 3, then
    // 4.5, then 5, where a single rounding of 3.75 would give 4.
    const int radius = boxRadius(blur);
    return radius > 0 ? std::max(1, int(std::lround(radius * devicePixelRatio))) : 0;
}

// One box pass over `count` values `stride` apart; values outside the line count as empty.
void boxPass(float* line, int count, int stride, int radius, std::vector<float>& scratch)
{
    // The pass writes its results back into `line`, so it must read the old values from a copy.
    // The caller's buffer is reused to save an allocation per line.
    scratch.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        scratch[size_t(i)] = line[i * stride];
    const float scale = 1.0f / float(2 * radius + 1);
    float sum = 0;
    // Starts with the window of index 0, whose left half lies outside the line.
    for (int i = 0; i <= std::min(radius, count - 1); ++i)
        sum += scratch[size_t(i)];
    // The sum covers i - radius to i + radius and slides by one value per step, so the cost
    // doesn't grow with the radius. The divisor stays 2 * radius + 1 at the ends too, which makes
    // the shadow fade out there.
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
    // A radius of 12 gives 18.336, rounded up to 19; negative radii count as 0.
    return std::ceil(std::max(radius, 0.0) * 1.528);
}

// `card` is in whatever unit the caller picks: whole logical pixels for the shared cache, 64ths of
// a pixel for the node's key. The two kinds of key are never compared with each other.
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

// The shadow's node: the stretched image, and which one it holds.
struct ShadowNode : QSGNode {
    QSGImageNode* image = nullptr;
    // An image node doesn't own its texture by default, so the texture is held here for as long as
    // the node shows it.
    std::unique_ptr<QSGTexture> texture;
    QString key;
};

} // namespace

QImage cardShadowImage(const CardShadowStyle& style, QSizeF card, double devicePixelRatio)
{
    const double margin = style.margin();
    // A card 100 wide with blur 12 and offset 4 has a margin of 16, so 132 logical pixels, or 198
    // at ratio 1.5.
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
    // New QImage memory is uninitialised, and stray values would blur into the shadow.
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(devicePixelRatio, devicePixelRatio);
        // Only the coverage is moved by the offset; the cut-out further down uses the card's real
        // place.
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
    // Each pass spreads the coverage by `radius` on both axes, so three passes reach 3 * radius
    // device pixels. cardShadowSlices relies on that figure.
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
            // Rounding in the running sum can leave a value slightly outside 0 to 1, hence the
            // clamp.
            const float a = std::clamp(alpha[size_t(y) * size_t(w) + size_t(x)], 0.0f, 1.0f) * float(color.alphaF());
            row[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), int(std::lround(a * 255))));
        }
    }
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // DestinationOut removes the shadow in proportion to the path's coverage, so the smoothed
        // card edge is only partly cleared.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.scale(devicePixelRatio, devicePixelRatio);
        painter.translate(margin, margin);
        painter.fillPath(cardOutline(style, card), Qt::black);
    }
    // Set last, because a QPainter scales by the image's ratio itself and the explicit scale above
    // would then count twice.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

CardShadowSlices cardShadowSlices(const CardShadowStyle& style, QSizeF card, double devicePixelRatio)
{
    // Beyond these bands from the card's edges the shadow no longer changes along the edge: the
    // corners' bends, the blur's reach and the move down (a pixel more for the smoothed edge).
    const double reach = std::ceil(3.0 * deviceBoxRadius(style.blur, devicePixelRatio) / devicePixelRatio) + 1;
    // With blur 12, offset 4 and radii of 12 at ratio 1, reach is 19: left and right are 38, top
    // is 4 + 19 + 19 = 42 and bottom is 19 + 15 = 34.
    const double down = std::max(style.offset, 0.0);
    const double left = std::max(cornerExtent(style.topLeft), cornerExtent(style.bottomLeft)) + reach;
    const double right = std::max(cornerExtent(style.topRight), cornerExtent(style.bottomRight)) + reach;
    const double top = down + std::max(cornerExtent(style.topLeft), cornerExtent(style.topRight)) + reach;
    const double bottom = std::max(cornerExtent(style.bottomLeft), cornerExtent(style.bottomRight)) + std::max(reach - down, 1.0);
    const double margin = style.margin();

    // The borders of one side: (size the image is made for, border before, border after).
    const auto side = [margin](double length, double before, double after) {
        // The 2 extra pixels are the even middle that gets stretched. With borders of 38, any card
        // at least 78 wide shares the image made for 78.
        const double shortest = before + after + 2;
        if (length >= shortest)
            return std::tuple{int(shortest), margin + before, margin + after};
        // For a length of 40.4 and margin 16, made is 40 and whole is 72; the borders become 35
        // and 36, which leaves one pixel to stretch.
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
    // Held while drawing as well, so two threads wanting the same image don't both blur it.
    QMutexLocker lock(&mutex);
    // The copy is made under the lock, since a later insert may delete the cached object. QImage
    // shares its pixels, so the copy is cheap.
    if (const QImage* cached = images.object(key))
        return *cached;
    const QImage image = cardShadowImage(style, slices.card, devicePixelRatio);
    // The cache owns the new object and deletes it at once if it costs more than the whole budget,
    // so the local image is returned instead.
    images.insert(key, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes()));
    return image;
}

QImage stretchedCardShadowImage(const CardShadowStyle& style, QSizeF card, double devicePixelRatio)
{
    const CardShadowSlices slices = cardShadowSlices(style, card, devicePixelRatio);
    QImage source = sharedCardShadowImage(style, slices, devicePixelRatio);
    // Makes this copy count in device pixels; it detaches first, so the cached image keeps its own
    // ratio.
    source.setDevicePixelRatio(1);
    const double margin = style.margin();
    QImage image(int(std::ceil((card.width() + 2 * margin) * devicePixelRatio)),
                 int(std::ceil((card.height() + 2 * margin) * devicePixelRatio)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Device pixels of each side: (where the border before ends, where the one after starts) in
    // the source and in the image.
    const auto cuts = [devicePixelRatio](int sourceLength, int length, double before, double after) {
        // For a source of 110, an image of 332 and borders of 54, the source cuts are 54 and 56
        // and the target cuts 54 and 278. The limits keep at least one source pixel for the
        // middle.
        const int first = std::min(int(std::lround(before * devicePixelRatio)), sourceLength - 1);
        const int last = std::max(sourceLength - int(std::lround(after * devicePixelRatio)), first + 1);
        return std::array{first, last, std::min(first, length), std::max(length - (sourceLength - last), first)};
    };
    const auto x = cuts(source.width(), image.width(), slices.borders.left(), slices.borders.right());
    const auto y = cuts(source.height(), image.height(), slices.borders.top(), slices.borders.bottom());
    const int xs[] = {0, x[0], x[1], source.width()}, xt[] = {0, x[2], x[3], image.width()};
    const int ys[] = {0, y[0], y[1], source.height()}, yt[] = {0, y[2], y[3], image.height()};
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // A QRect built from two points includes both, hence the - 1; cuts that meet give an
            // empty target, which is skipped.
            const QRect target(QPoint(xt[column], yt[row]), QPoint(xt[column + 1] - 1, yt[row + 1] - 1));
            // The middle of the source is even along the stretch: one line of it is enough.
            const int sourceWidth = column == 1 ? 1 : xs[column + 1] - xs[column];
            const int sourceHeight = row == 1 ? 1 : ys[row + 1] - ys[row];
            if (!target.isEmpty() && sourceWidth > 0 && sourceHeight > 0)
                painter.drawImage(target, source, QRect(xs[column], ys[row], sourceWidth, sourceHeight));
        }
    }
    painter.end();
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

CardShadow::CardShadow(QQuickItem* parent) : QQuickItem(parent)
{
    // Without this flag Qt Quick never calls updatePaintNode.
    setFlag(ItemHasContents);
    connect(this, &CardShadow::styleChanged, this, &QQuickItem::update);
}

void CardShadow::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A move alone needs no repaint, as the node is placed in the item's own coordinates.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

void CardShadow::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemDevicePixelRatioHasChanged)
        update();
}

CardShadowStyle CardShadow::style() const
{
    // Filled by position, so the order must match the fields of CardShadowStyle.
    return {topLeft_, topRight_, bottomRight_, bottomLeft_, blur_, offset_, color_};
}

QSGNode* CardShadow::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    auto* node = static_cast<ShadowNode*>(old);
    // An unset colour is invalid and draws nothing. The old node must be deleted here, since
    // returning null doesn't free it.
    if (width() <= 0 || height() <= 0 || !color_.isValid() || color_.alpha() == 0) {
        delete node;
        return nullptr;
    }
    const CardShadowStyle style = this->style();
    const double ratio = window()->effectiveDevicePixelRatio();
    if (!node) {
        node = new ShadowNode;
        node->image = window()->createImageNode();
        node->image->setFiltering(QSGTexture::Linear);
        node->appendChildNode(node->image);
    }
    const double margin = style.margin();
    const QSizeF card = size();
    // Size changes too small to alter the rounded 64ths of a pixel keep the present texture.
    if (const QString key = imageKey(style, QSize(qRound(card.width() * 64), qRound(card.height() * 64)), ratio);
        key != node->key) {
        std::unique_ptr<QSGTexture> texture(window()->createTextureFromImage(stretchedCardShadowImage(style, card, ratio)));
        // The node gets the new texture before the old one is released, so it never points at a
        // freed one.
        node->image->setTexture(texture.get());
        node->texture = std::move(texture);
        node->key = key;
    }
    // Runs even when the texture is kept, so the exact size still applies; the rectangle extends
    // past the item by the margin.
    node->image->setRect(QRectF(-margin, -margin, card.width() + 2 * margin, card.height() + 2 * margin));
    return node;
}

} // namespace halvo
