/*
 * Binds the request function to one AuthenticatedHTTPClient, captured by value, so that callers
 * depend on a plain closure; the placeholder binds an unimplemented stub under the names passed to
 * it.
 */
#include "services/nodes/signed_in_request.h"

#include "services/auth/authenticated_http_client.h"
#include "shared/unimplemented.h"

namespace halvo {

SignedInRequest SignedInRequest::liveValue()
{
    const auto client = AuthenticatedHTTPClient::liveValue();
    return {[client](URLRequest request, std::stop_token token) {
        return client.request(std::move(request), RequestOptions{}, std::move(token));
    }};
}

SignedInRequest SignedInRequest::placeholder()
{
    return {unimplemented<QCoro::Task<HTTPResult>(URLRequest, std::stop_token)>("SignedInRequest", "send")};
}

} // namespace halvo
