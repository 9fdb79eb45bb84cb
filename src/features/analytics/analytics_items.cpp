/*
 * Paints the chart's kill-switch band and its two sample lines. The band is composed in an
 * off-screen image, then drawn in one piece. The lines item keeps a start line and a target line
 * for each series and paints the blend given by progress_. Property changes only schedule a
 * repaint with update(), and paint works everything out from the members. Samples are fractions of
 * the plot's height, 1 being its top.
 */
#include "features/analytics/analytics_items.h"

#include <QLinearGradient>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>

#include <algorithm>

namespace halvo {

namespace {

SampledLine sampledLine(const QVariantList& list)
{
    SampledLine line;
    line.values.reserve(static_cast<std::size_t>(list.size()));
    for (const QVariant& v : list)
        line.values.push_back(v.toDouble());
    return line;
}

// A bar hanging from its top: square top corners, rounded bottom ones.
QPainterPath hangingBar(const QRectF& r, double radius)
{
    // The radius shrinks for small bars so the corners cannot overlap: a bar 10 wide and 2 high
    // with radius 4 gets min(4, 5, 2) = 2.
    const double k = std::min({radius, r.width() / 2, r.height()});
    QPainterPath path;
    path.moveTo(r.topLeft());
    path.lineTo(r.topRight());
    path.lineTo(r.right(), r.bottom() - k);
    path.quadTo(r.right(), r.bottom(), r.right() - k, r.bottom());
    path.lineTo(r.left() + k, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - k);
    path.closeSubpath();
    return path;
}

QColor faded(QColor color)
{
    // Red, green and blue stay, so a gradient from the colour to this one changes in opacity
    // alone.
    color.setAlphaF(0);
    return color;
}

} // namespace

KillSwitchBand::KillSwitchBand(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // The MEMBER properties have no setter to call update(), so their notify signal triggers the
    // repaint.
    connect(this, &KillSwitchBand::changed, this, [this] { update(); });
}

void KillSwitchBand::paint(QPainter* painter)
{
    using namespace AnalyticsPlot;
    const double w = width();
    // The band is painted into a layer of its own so the cut-outs erase only the band.
    QImage layer(size().toSize() * window()->devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    // From here on the layer is painted in the item's own units, while its pixels match the
    // screen's density.
    layer.setDevicePixelRatio(window()->devicePixelRatio());
    // An item without an area gives a null image, which cannot be painted on.
    if (layer.isNull())
        return;
    // A new QImage holds undefined pixels, so it has to be cleared first.
    layer.fill(Qt::transparent);
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    // Zero line, 2 below the top, then the hatching, 39 high, at half opacity and clipped.
    p.fillRect(QRectF(0, 2, w, 1), color_);
    // Clip and half opacity apply to the hatching alone; the bars start above the clip and need
    // full opacity.
    p.save();
    p.setClipRect(QRectF(0, 3, w, 39));
    p.setOpacity(0.5);
    for (double x0 : hatchStarts(w)) {
        QLinearGradient gradient(QPointF(x0, 3), QPointF(x0 + hatchLength, 3 + hatchLength));
        gradient.setColorAt(0, color_);
        gradient.setColorAt(1, faded(color_));
        p.setPen(QPen(QBrush(gradient), 1));
        p.drawLine(QPointF(x0, 3), QPointF(x0 + hatchLength, 3 + hatchLength));
    }
    p.restore();

    // For a width of 262, a gap of 2 and 12 slots, each slot is (262 − 22) / 12 = 20 wide, and the
    // second starts at 22.
    const int slotCount = static_cast<int>(heights_.size());
    if (slotCount > 0) {
        // Equal slots sharing the width, `gap` apart.
        const double slotWidth = std::max((w - gap_ * (slotCount - 1)) / slotCount, 0.0);
        for (int i = 0; i < slotCount; ++i) {
            const double h = heights_.at(i).toDouble();
            // An empty slot keeps its place but must skip the cut-out, whose margin would erase a
            // piece of the zero line.
            if (h <= 0)
                continue;
            const QRectF bar(i * (slotWidth + gap_), 2, slotWidth, h);
            // DestinationOut erases by the source's alpha, so opaque black clears fully. The
            // cut-out is 2 larger on each side, and its radius of 6 matches the bar's 4 plus that
            // margin. With a gap under 2 it would bite into the bar drawn before.
            p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            p.fillPath(hangingBar(bar.adjusted(-2, -2, 2, 2), 6), Qt::black);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.fillPath(hangingBar(bar, 4), color_);
        }
    }
    p.end();
    painter->drawImage(QRectF(0, 0, w, height()), layer);
}

AnalyticsLinesItem::AnalyticsLinesItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &AnalyticsLinesItem::changed, this, [this] { update(); });
}

QRectF AnalyticsLinesItem::plotRect() const
{
    // The plot is measured up from the bottom: height 130, inset 6 and plot height 117 put its top
    // at 7 and its bottom at 124. Without a positive plot height it fills the room between the
    // insets.
    const double h = plotHeight_ > 0 ? plotHeight_ : height() - 2 * inset_;
    return {inset_, height() - inset_ - h, std::max(width() - 2 * inset_, 0.0), h};
}

SampledLine AnalyticsLinesItem::shown(const SampledLine& from, const SampledLine& to) const
{
    return progress_ >= 1 ? to : SampledLine::interpolate(from, to, progress_);
}

void AnalyticsLinesItem::setTimeSamples(const QVariantList& samples)
{
    if (samples == timeTo_)
        return;
    // Freezes the line as drawn now, so it must run before timeLine_ is replaced. It reads the
    // current progress_, so samples have to be set before progress returns to 0, or the move would
    // start from the older line.
    timeFrom_ = shown(timeFrom_, timeLine_);
    timeTo_ = samples;
    timeLine_ = sampledLine(samples);
    emit samplesChanged();
    update();
}

void AnalyticsLinesItem::setTrafficSamples(const QVariantList& samples)
{
    if (samples == trafficTo_)
        return;
    // Same order as for the time samples; both series share progress_.
    trafficFrom_ = shown(trafficFrom_, trafficLine_);
    trafficTo_ = samples;
    trafficLine_ = sampledLine(samples);
    emit samplesChanged();
    update();
}

void AnalyticsLinesItem::setProgress(double progress)
{
    if (progress == progress_)
        return;
    progress_ = progress;
    emit progressChanged();
    update();
}

void AnalyticsLinesItem::paintFill(QPainter* painter, const SampledLine& line, const QColor& fill, double opacity) const
{
    // Written as a negation so that NaN is turned away as well.
    if (!(opacity > 0))
        return;
    painter->setOpacity(std::min(opacity, 1.0));
    const QRectF rect = plotRect();
    // With a highest sample of 0.5 in a plot 117 high, the gradient starts 58.5 below the plot's
    // top. Without samples it starts at the top.
    const double highest = line.values.empty() ? 1 : *std::max_element(line.values.begin(), line.values.end());
    // Full at the highest sample, clear at the plot's baseline: both measured in the plot, which
    // may sit below the item's top.
    QLinearGradient gradient(QPointF(rect.center().x(), rect.top() + rect.height() * (1 - highest)),
                             QPointF(rect.center().x(), rect.bottom()));
    gradient.setColorAt(0, fill);
    gradient.setColorAt(1, faded(fill));
    painter->fillPath(AnalyticsPlot::linePath(line.values, rect, true), gradient);
    // Reset, or the lines painted next would be faded too.
    painter->setOpacity(1);
}

void AnalyticsLinesItem::paintLine(QPainter* painter, const SampledLine& line, const QColor& color) const
{
    const QRectF rect = plotRect();
    QPen pen(color, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter->strokePath(AnalyticsPlot::linePath(line.values, rect, false), pen);
    // The dot shows even without a line: at the last sample, or in the bottom corner.
    const double last = line.values.empty() ? 0 : line.values.back();
    // strokePath used its own pen, but drawEllipse takes the painter's, which would outline the
    // dot.
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawEllipse(AnalyticsPlot::endDot(last, 5.33, rect));
}

void AnalyticsLinesItem::paint(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const SampledLine time = shown(timeFrom_, timeLine_);
    const SampledLine traffic = shown(trafficFrom_, trafficLine_);
    // Without a traffic line its share of the area shows nothing.
    paintFill(painter, time, timeFill_, 1 - trafficFillOpacity_);
    // At a traffic opacity of 0.3 the time area is drawn at 0.7 and this one at 0.3. Both areas
    // come before the lines, so neither covers a line.
    if (hasTraffic_)
        paintFill(painter, traffic, trafficFill_, trafficFillOpacity_);
    // The leader's line lies on top.
    if (trafficLeads_) {
        paintLine(painter, time, timeColor_);
        if (hasTraffic_)
            paintLine(painter, traffic, trafficColor_);
    } else {
        if (hasTraffic_)
            paintLine(painter, traffic, trafficColor_);
        paintLine(painter, time, timeColor_);
    }
}

} // namespace halvo
