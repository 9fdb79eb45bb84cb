#pragma once

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>

namespace halvo {

// What the announcements feature reads of the running application and the user's settings.
struct AnnouncementsEnvironment {
    std::function<QLocale()> locale;
    std::function<QTimeZone()> timeZone;
    // The build's short version; none when the build has none.
    std::function<std::optional<QString>()> appVersion;
    // The platform name the service knows this client by.
    std::function<QString()> platform;

    static AnnouncementsEnvironment liveValue();
    static AnnouncementsEnvironment placeholder();
};

} // namespace halvo
