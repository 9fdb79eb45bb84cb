#include "models/auth_models.h"

namespace halvo {

const char* AuthError::what() const noexcept
{
    switch (case_) {
    case Case::transport: return "AuthError.transport";
    case Case::rateLimited: return "AuthError.rateLimited";
    case Case::invalidKey: return "AuthError.invalidKey";
    case Case::perimeterDenied: return "AuthError.perimeterDenied";
    case Case::accountSuspended: return "AuthError.accountSuspended";
    case Case::sessionExpired: return "AuthError.sessionExpired";
    }
    return "AuthError";
}

} // namespace halvo
