#pragma once

#include <QRectF>

#include <algorithm>

namespace halvo::HitTarget {

inline constexpr double minimum = 44;

// A hit area at least 44 × 44 centred on `bounds`; drawing and layout keep `bounds`.
inline QRectF area(const QRectF& bounds)
{
    const double w = std::max(minimum, bounds.width());
    const double h = std::max(minimum, bounds.height());
    return {bounds.center().x() - 0.5 * w, bounds.center().y() - 0.5 * h, w, h};
}

// Whether (x, y) lies inside a w × h rectangle whose corners are rounded with the radii given
// clockwise from the top left (a press outside a button's rounded shape is not a press on it).
inline bool insideRoundedRect(double x, double y, double w, double h, double tl, double tr, double br, double bl)
{
    if (x < 0 || y < 0 || x > w || y > h) {
        return false;
    }
    const auto outsideCorner = [&](double r, double cx, double cy) {
        const double dx = x - cx;
        const double dy = y - cy;
        return dx * dx + dy * dy > r * r;
    };
    if (x < tl && y < tl) {
        return !outsideCorner(tl, tl, tl);
    }
    if (x > w - tr && y < tr) {
        return !outsideCorner(tr, w - tr, tr);
    }
    if (x > w - br && y > h - br) {
        return !outsideCorner(br, w - br, h - br);
    }
    if (x < bl && y > h - bl) {
        return !outsideCorner(bl, bl, h - bl);
    }
    return true;
}

} // namespace halvo::HitTarget
