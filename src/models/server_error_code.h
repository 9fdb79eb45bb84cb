#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

#include <array>
#include <optional>

namespace halvo {

// The reasons the service names in an error body {"error": code}. An unknown or absent code is
// no code at all (an empty optional), which callers treat as a value of its own.
enum class ServerErrorCode {
    noNodesAvailable,
    serviceUnavailable,
    nodeFull,
    deviceOverLimit,
    platformCannotTunnel,
    accountSuspended,
    reauthenticationFailed,
    keyChangeTooSoon,
    deviceRateLimited,
    perimeterDenied,
    tokenExpired,
    tokenInvalid,
    tokenMissing,
    sessionSuperseded,
    sessionTerminated,
    sessionRevokedKeyRotated,
    accountDeleted,
};

namespace ServerErrorCodes {

// Every case, in declaration order.
const std::array<ServerErrorCode, 17>& all();
// The wire string of a case.
QString rawValue(ServerErrorCode code);
// Exact, case-sensitive match of a wire string.
std::optional<ServerErrorCode> fromRawValue(QStringView raw);
// The code carried by a response body; never fails.
std::optional<ServerErrorCode> fromResponseBody(const QByteArray& body);

} // namespace ServerErrorCodes

inline size_t qHash(ServerErrorCode code, size_t seed = 0) noexcept
{
    return ::qHash(ServerErrorCodes::rawValue(code), seed);
}

} // namespace halvo
