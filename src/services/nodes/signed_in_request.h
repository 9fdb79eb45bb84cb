#pragma once

#include "services/networking/url_request.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <stop_token>

namespace halvo {

// A request for the signed-in user: the authenticated pipeline adds the bearer token, the device
// credential and the app version, retries and signs in again by its own rules, and returns the
// final answer whatever its status. It throws AuthError when the sign-in cannot be kept, a
// URLError for a transport failure, and CancellationError when `token` is stopped.
struct SignedInRequest {
    std::function<QCoro::Task<HTTPResult>(URLRequest request, std::stop_token token)> send;

    // Live: the authenticated pipeline.
    static SignedInRequest liveValue();
    static SignedInRequest placeholder();
};

} // namespace halvo
