#pragma once

#include "shared/halvo_log.h"

namespace halvo::HalvoLog {

// Sign-up, sign-in and the session.
inline const QLoggingCategory& auth()
{
    return category("auth");
}
// The device credential's enrolment and re-enrolment.
inline const QLoggingCategory& deviceCredential()
{
    return category("device-credential");
}

} // namespace halvo::HalvoLog
