#include "panel_placement.h"

#include <algorithm>

namespace halvo {

namespace {
constexpr int margin = 8;
}

QPoint placePanel(const std::optional<QRect>& anchor, const QRect& available, const QSize& size)
{
    constexpr int gap = 6;
    const QRect a = anchor.value_or(QRect(available.right() - 1, available.top(), 1, 0));
    int x = a.left() + a.width() / 2 - size.width() / 2;
    const bool lowerHalf = anchor && a.center().y() > available.center().y();
    int y = lowerHalf ? a.top() - gap - size.height() : a.top() + a.height() + gap;

    // Right then left, bottom then top: the left and top edges win when the panel does not fit.
    x = std::min(x, available.left() + available.width() - margin - size.width());
    x = std::max(x, available.left() + margin);
    y = std::min(y, available.top() + available.height() - margin - size.height());
    y = std::max(y, available.top() + margin);
    return {x, y};
}

int panelHeightCap(const QRect& available)
{
    return std::max(0, available.height() - 2 * margin);
}

} // namespace halvo
