#pragma once

#include <exception>

namespace halvo {

// A transport failure, with the URL-loading error numbers the logs print.
struct URLError : std::exception {
    enum class Code : int {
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

    explicit URLError(Code c) : code(c) {}
    Code code;

    int number() const { return int(code); }
    const char* what() const noexcept override;

    friend bool operator==(const URLError& a, const URLError& b) { return a.code == b.code; }
};

// Worth a retry: the network or the server could not be reached for a moment.
bool isTransientURLError(const URLError& error);

// Worth telling the user that the service cannot be reached: a transient error or a refused
// secure connection. False for every other error, and for errors that are not URL errors.
bool isUnreachableError(const std::exception_ptr& error);
bool isUnreachableError(const std::exception& error);

} // namespace halvo
