#pragma once

#include "shared/error_base.h"

#include <QString>

#include <exception>
#include <optional>

namespace halvo {

enum class AuthErrorCase { transport, rateLimited, invalidKey, perimeterDenied, accountSuspended, sessionExpired };

// The error of everything that talks to the service on behalf of the session. `transport` keeps
// the underlying failure (the payload) so that a catcher can rethrow it and look at its own type
// and code.
class AuthError : public ErrorBase<AuthError, AuthErrorCase, std::exception_ptr> {
public:
    using ErrorBase::ErrorBase;
    static constexpr const char* typeName = "AuthError";
    static constexpr CaseName<Case> caseNames[] = {{Case::transport, "transport"},
                                                   {Case::rateLimited, "rateLimited"},
                                                   {Case::invalidKey, "invalidKey"},
                                                   {Case::perimeterDenied, "perimeterDenied"},
                                                   {Case::accountSuspended, "accountSuspended"},
                                                   {Case::sessionExpired, "sessionExpired"}};

    static AuthError transport(std::exception_ptr underlying) { return AuthError(Case::transport, std::move(underlying)); }
    static AuthError rateLimited() { return AuthError(Case::rateLimited); }
    static AuthError invalidKey() { return AuthError(Case::invalidKey); }
    static AuthError perimeterDenied() { return AuthError(Case::perimeterDenied); }
    static AuthError accountSuspended() { return AuthError(Case::accountSuspended); }
    static AuthError sessionExpired() { return AuthError(Case::sessionExpired); }

    // The failure under `transport`; empty for every other case.
    const std::exception_ptr& underlying() const noexcept { return payload(); }
};

enum class SessionEndReason { accountDeleted, keyRotated };

inline size_t qHash(SessionEndReason reason, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(reason), seed);
}

// The in-memory session. A set session has all four strings and no end reason; an ended one has
// no strings and the reason given, if any.
struct AuthSessionState {
    std::optional<QString> accessToken;
    std::optional<QString> accountId;
    std::optional<QString> deviceId;
    std::optional<QString> deviceStatus;
    std::optional<SessionEndReason> endReason;

    friend bool operator==(const AuthSessionState&, const AuthSessionState&) = default;
};

} // namespace halvo
