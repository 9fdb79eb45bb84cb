#pragma once

#include "services/auth/keychain_client.h"
#include "services/networking/url_request.h"
#include "store/clock.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <variant>

namespace halvo {

class DeviceCredentialCoordinator;
class PinnedSession;
class ReAuthCoordinator;

// One attempt's outcome: the answer, or the error it failed with.
using AttemptResult = std::variant<HTTPResult, std::exception_ptr>;

// What a caller may bind for one request; it reaches every attempt of every pass.
struct RequestOptions {
    // Told of each attempt right after it finishes, on the main thread; cannot change the outcome.
    std::function<void(const AttemptResult&)> attemptObserver;
    // A 401 "session_terminated" is this request's expected answer (removing the own device).
    bool expectsOwnSessionTermination = false;
};

// Sends the requests made on behalf of the signed-in user: adds the bearer token and the device
// credential, retries passing failures, renews an expired session once, re-enrols the device
// credential once after a perimeter denial, and ends the session when the service refuses it
// (throwing AuthError::sessionExpired). Any other status comes back as the answer.
struct AuthenticatedHTTPClient {
    std::function<QCoro::Task<HTTPResult>(URLRequest request, RequestOptions options, std::stop_token token)> request;

    struct Environment {
        PinnedSession* session = nullptr;
        DeviceCredentialCoordinator* coordinator = nullptr;
        KeychainClient keychain;
        std::shared_ptr<ReAuthCoordinator> reauth;
        Clock clock; // the back-off between attempts
        Date date;
        Random random;
    };

    static AuthenticatedHTTPClient make(Environment environment);
    // Built once per process over the pinned session, the coordinator, the live keychain and
    // authentication client, and the process's only re-authentication coordinator.
    static AuthenticatedHTTPClient liveValue();
    static AuthenticatedHTTPClient placeholder();
};

} // namespace halvo
