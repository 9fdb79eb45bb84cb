/*
 * Translates between the service's error strings and the ServerErrorCode enumeration through one
 * constant table. Going from code to string indexes the table by the enumerator's value, while
 * going from string to code searches it, so both directions agree only while the table follows
 * declaration order. A response body is first checked and parsed as a JSON object, and its "error"
 * string then goes through the same search.
 */
#include "models/server_error_code.h"

#include "shared/json_validity.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace halvo::ServerErrorCodes {

namespace {

struct Entry {
    ServerErrorCode code;
    const char* raw;
};

// Entry i must belong to the enumerator whose value is i: nodeFull has value 2, so rawValue()
// reads entries[2]. A swapped pair would make rawValue() return the wrong string, although
// fromRawValue() would still work.
constexpr std::array<Entry, 17> entries{{
    {ServerErrorCode::noNodesAvailable, "no_nodes_available"},
    {ServerErrorCode::serviceUnavailable, "service_unavailable"},
    {ServerErrorCode::nodeFull, "node_full"},
    {ServerErrorCode::deviceOverLimit, "device_over_limit"},
    {ServerErrorCode::platformCannotTunnel, "platform_cannot_tunnel"},
    {ServerErrorCode::accountSuspended, "account_suspended"},
    {ServerErrorCode::reauthenticationFailed, "reauthentication_failed"},
    {ServerErrorCode::keyChangeTooSoon, "key_change_too_soon"},
    {ServerErrorCode::deviceRateLimited, "device_rate_limited"},
    {ServerErrorCode::perimeterDenied, "perimeter_denied"},
    {ServerErrorCode::tokenExpired, "token_expired"},
    {ServerErrorCode::tokenInvalid, "token_invalid"},
    {ServerErrorCode::tokenMissing, "token_missing"},
    {ServerErrorCode::sessionSuperseded, "session_superseded"},
    {ServerErrorCode::sessionTerminated, "session_terminated"},
    {ServerErrorCode::sessionRevokedKeyRotated, "session_revoked_key_rotated"},
    {ServerErrorCode::accountDeleted, "account_deleted"},
}};

} // namespace

const std::array<ServerErrorCode, 17>& all()
{
    static const std::array<ServerErrorCode, 17> codes = [] {
        std::array<ServerErrorCode, 17> result{};
        for (size_t i = 0; i < entries.size(); ++i)
            result[i] = entries[i].code;
        return result;
    }();
    return codes;
}

QString rawValue(ServerErrorCode code)
{
    return QString::fromLatin1(entries[static_cast<size_t>(code)].raw);
}

std::optional<ServerErrorCode> fromRawValue(QStringView raw)
{
    for (const Entry& entry : entries) {
        if (raw == QLatin1StringView(entry.raw))
            return entry.code;
    }
    return std::nullopt;
}

std::optional<ServerErrorCode> fromResponseBody(const QByteArray& body)
{
    if (!JsonValidity::isObjectDocument(body))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue code = document.object().value(QLatin1StringView("error"));
    // A missing key yields an undefined value and {"error": 5} a number; both end here without a
    // code, while {"error": "node_full"} gives nodeFull.
    if (!code.isString())
        return std::nullopt;
    return fromRawValue(code.toString());
}

} // namespace halvo::ServerErrorCodes
