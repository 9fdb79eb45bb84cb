/*
 * Clamps a count of seconds at zero, splits it into hours, minutes and seconds by integer
 * division, and joins the parts that the given style shows.
 */
#include "duration_text.h"

#include <algorithm>

namespace halvo {

QString formatDuration(qint64 seconds, DurationStyle style)
{
    const qint64 s = std::max<qint64>(0, seconds);
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    const QString minutesAndSeconds = two(s / 60 % 60) + u':' + two(s % 60);
    switch (style) {
    case DurationStyle::tile:
        // 3599 gives 59:59 and 3600 gives 1:00:00; hours are not wrapped into days.
        return s < 3600 ? two(s / 60) + u':' + two(s % 60) : QString::number(s / 3600) + u':' + minutesAndSeconds;
    case DurationStyle::tray: return s < 3600 ? two(s / 60) + u':' + two(s % 60) : two(s / 3600) + u':' + minutesAndSeconds;
    case DurationStyle::hoursAndMinutes: return QString::number(s / 3600) + u':' + two(s / 60 % 60);
    case DurationStyle::spoken: break;
    }
    return QString::number(s / 3600) + u':' + minutesAndSeconds;
}

} // namespace halvo
