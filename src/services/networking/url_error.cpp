/*
 * Sorts transport errors into those worth a retry and the wider set that means the service is out
 * of reach, the second test building on the first.
 */
#include "services/networking/url_error.h"

namespace halvo {

bool isTransientURLError(const URLError& error)
{
    switch (error.kind()) {
    case URLError::Code::timedOut:
    case URLError::Code::cannotConnectToHost:
    case URLError::Code::networkConnectionLost:
    case URLError::Code::cannotFindHost:
    case URLError::Code::dnsLookupFailed: return true;
    default: return false;
    }
}

bool isUnreachableError(const std::exception& error)
{
    // The pointer form of the cast gives null for an exception of another type, so the answer is
    // false rather than a thrown bad_cast.
    const auto* url = dynamic_cast<const URLError*>(&error);
    return url && (isTransientURLError(*url) || url->kind() == URLError::Code::secureConnectionFailed);
}

bool isUnreachableError(const std::exception_ptr& error)
{
    // Rethrowing a null exception_ptr is undefined, so null is answered first.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isUnreachableError(e);
    } catch (...) {
        return false;
    }
}

} // namespace halvo
