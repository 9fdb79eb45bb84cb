#pragma once

#include <QString>

namespace halvo {

// The one formatter of elapsed protected time, in the styles the application shows it in.
enum class DurationStyle {
    tile,            // the connect tile: mm:ss below an hour, then h:mm:ss
    tray,            // the tray item's title: mm:ss below an hour, then hh:mm:ss
    spoken,          // the spoken value: h:mm:ss
    hoursAndMinutes, // the tray host's tooltip: h:mm
};

// Negative seconds count as 0.
QString formatDuration(qint64 seconds, DurationStyle style);

} // namespace halvo
