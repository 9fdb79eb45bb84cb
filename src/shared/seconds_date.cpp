#include "shared/seconds_date.h"

#include <cmath>

namespace halvo {

namespace {
constexpr qint64 referenceMSecs = 978307200000LL;
// Milliseconds since 1970 fit in 64 bits up to about this many seconds either side.
constexpr double dateTimeLimit = 9.2e15;
} // namespace

SecondsDate::SecondsDate(const QDateTime& date) : seconds_(static_cast<double>(date.toMSecsSinceEpoch() - referenceMSecs) / 1000.0)
{
}

QDateTime SecondsDate::toDateTime() const
{
    if (!std::isfinite(seconds_) || std::fabs(seconds_) > dateTimeLimit)
        return {};
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds_ * 1000.0) + referenceMSecs, Qt::UTC);
}

} // namespace halvo
