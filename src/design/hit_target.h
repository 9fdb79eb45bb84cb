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

} // namespace halvo::HitTarget
