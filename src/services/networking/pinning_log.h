#pragma once

#include "shared/halvo_log.h"

namespace halvo::HalvoLog {

// Trust and key-pin decisions of the pinned transport.
inline const QLoggingCategory& pinning()
{
    return category("pinning");
}

} // namespace halvo::HalvoLog
