#pragma once

#include "shared/error_base.h"

#include <exception>

namespace halvo {

enum class URLErrorCode : int {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    dnsLookupFailed = -1006,
    httpTooManyRedirects = -1007,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    // A proxy asked for credentials the session does not keep: retrying cannot help.
    userAuthenticationRequired = -1013,
    cannotParseResponse = -1017,
    appTransportSecurityRequiresSecureConnection = -1022,
    dataLengthExceedsMaximum = -1103,
    // A refused server: failed trust evaluation, no pinned key in the chain, or a failed handshake.
    secureConnectionFailed = -1200,
};

// A transport failure, with the URL-loading error numbers the logs print.
struct URLError : ErrorBase<URLError, URLErrorCode> {
    using Code = URLErrorCode;
    static constexpr const char* typeName = "URLError";
    static constexpr CaseName<Case> caseNames[] = {
        {Code::unknown, "unknown"},
        {Code::cancelled, "cancelled"},
        {Code::badURL, "badURL"},
        {Code::timedOut, "timedOut"},
        {Code::unsupportedURL, "unsupportedURL"},
        {Code::cannotFindHost, "cannotFindHost"},
        {Code::cannotConnectToHost, "cannotConnectToHost"},
        {Code::networkConnectionLost, "networkConnectionLost"},
        {Code::dnsLookupFailed, "dnsLookupFailed"},
        {Code::httpTooManyRedirects, "httpTooManyRedirects"},
        {Code::notConnectedToInternet, "notConnectedToInternet"},
        {Code::badServerResponse, "badServerResponse"},
        {Code::userAuthenticationRequired, "userAuthenticationRequired"},
        {Code::cannotParseResponse, "cannotParseResponse"},
        {Code::appTransportSecurityRequiresSecureConnection, "appTransportSecurityRequiresSecureConnection"},
        {Code::dataLengthExceedsMaximum, "dataLengthExceedsMaximum"},
        {Code::secureConnectionFailed, "secureConnectionFailed"},
    };

    explicit URLError(Code c) noexcept : ErrorBase(c), code(c) {}
    // The same as kind(), under the name callers have always read.
    Code code;

    int number() const { return int(kind()); }
};

// Worth a retry: the network or the server could not be reached for a moment.
bool isTransientURLError(const URLError& error);

// Worth telling the user that the service cannot be reached: a transient error or a refused
// secure connection. False for every other error, and for errors that are not URL errors.
bool isUnreachableError(const std::exception_ptr& error);
bool isUnreachableError(const std::exception& error);

} // namespace halvo
