#pragma once

#include "models/simple_error.h"

#include <QString>

#include <exception>
#include <optional>

namespace halvo {

// The error of everything that talks to the service on behalf of the session. `transport` keeps
// the underlying failure so that a catcher can rethrow it and look at its own type and code.
class AuthError : public std::exception {
public:
    enum class Case { transport, rateLimited, invalidKey, perimeterDenied, accountSuspended, sessionExpired };

    static AuthError transport(std::exception_ptr underlying) { return AuthError(Case::transport, std::move(underlying)); }
    static AuthError rateLimited() { return AuthError(Case::rateLimited); }
    static AuthError invalidKey() { return AuthError(Case::invalidKey); }
    static AuthError perimeterDenied() { return AuthError(Case::perimeterDenied); }
    static AuthError accountSuspended() { return AuthError(Case::accountSuspended); }
    static AuthError sessionExpired() { return AuthError(Case::sessionExpired); }

    Case kind() const noexcept { return case_; }
    // The failure under `transport`; empty for every other case.
    const std::exception_ptr& underlying() const noexcept { return underlying_; }
    const char* what() const noexcept override;

private:
    explicit AuthError(Case value, std::exception_ptr underlying = {}) : case_(value), underlying_(std::move(underlying)) {}

    Case case_;
    std::exception_ptr underlying_;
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
