#pragma once

#include "models/app_settings.h"
#include "shared/halvo_log.h"

#include <QString>

namespace halvo::VpnLog {

// The "vpn" area of the log.
inline const QLoggingCategory& category()
{
    return HalvoLog::category("vpn");
}
inline QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}
inline QString flag(bool value)
{
    return value ? text("true") : text("false");
}

// A preference's case name as the log prints it.
template<typename E>
QString caseName(E value)
{
    for (const auto& [candidate, name] : EnumCases<E>::all) {
        if (candidate == value)
            return text(name);
    }
    return QString();
}

} // namespace halvo::VpnLog
