/*
 * Supplies the locale, time zone, version and platform name as functions, so a caller gets the
 * system's locale and time zone as they are at the moment of the call, not as they were when the
 * environment was built.
 */
#include "announcements_environment.h"

#include "shared/build_settings.h"
#include "shared/unimplemented.h"

namespace halvo {

AnnouncementsEnvironment AnnouncementsEnvironment::liveValue()
{
    return AnnouncementsEnvironment{
        [] { return QLocale::system(); },
        [] { return QTimeZone::systemTimeZone(); },
        []() -> std::optional<QString> {
            const QString version = BuildSettings::live().shortVersion;
            // Only a null version becomes none; an empty one that is not null is passed on.
            if (version.isNull())
                return std::nullopt;
            return version;
        },
        [] { return BuildSettings::live().platformName; },
    };
}

AnnouncementsEnvironment AnnouncementsEnvironment::placeholder()
{
    return AnnouncementsEnvironment{
        unimplemented<QLocale()>("AnnouncementsEnvironment", "locale"),
        unimplemented<QTimeZone()>("AnnouncementsEnvironment", "timeZone"),
        unimplemented<std::optional<QString>()>("AnnouncementsEnvironment", "appVersion"),
        unimplemented<QString()>("AnnouncementsEnvironment", "platform"),
    };
}

} // namespace halvo
