#pragma once

#include "shared/halvo_log.h"

namespace halvo::HalvoLog {

// The tunnel, its control channel and the VPN service: what is done and what is refused.
inline const QLoggingCategory& vpn()
{
    return category("vpn");
}

} // namespace halvo::HalvoLog
