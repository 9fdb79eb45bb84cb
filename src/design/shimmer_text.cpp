/*
 * Paints a single centred line of text with a sliding two-colour gradient as its pen. Property
 * setters request a repaint on a real change, and paint() derives the geometry afresh from the
 * current values.
 */
#include "design/shimmer_text.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

namespace halvo {

ShimmerText::ShimmerText(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void ShimmerText::paint(QPainter* painter)
{
    if (text_.isEmpty()) {
        return;
    }
    const double w = QFontMetricsF(font_).horizontalAdvance(text_);
    const double left = (width() - w) / 2;
    // The gradient is twice the text's width, laid from its leading edge and shifted by the sweep.
    const double shift = sweep_ * w - w;
    // For w = 100 and left = 20, the start moves from -80 to 20 as sweep goes from 0 to 1. That is
    // one full colour period, so the sweep can restart without a visible jump, and the 200-wide
    // gradient covers the text throughout.
    const double start = rightToLeft_ ? left + w - shift : left + shift;
    const double end = rightToLeft_ ? start - 2 * w : start + 2 * w;
    QLinearGradient gradient(start, 0, end, 0);
    gradient.setColorAt(0, primary_);
    gradient.setColorAt(0.19, tertiary_);
    gradient.setColorAt(0.5, primary_);
    gradient.setColorAt(0.69, tertiary_);
    gradient.setColorAt(1, primary_);
    painter->setFont(font_);
    painter->setPen(QPen(QBrush(gradient), 1));
    painter->setLayoutDirection(rightToLeft_ ? Qt::RightToLeft : Qt::LeftToRight);
    painter->drawText(QRectF(0, 0, width(), height()), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

} // namespace halvo
