#include "services/nodes/signed_in_request.h"

#include "shared/unimplemented.h"

namespace halvo {

SignedInRequest SignedInRequest::liveValue() { return placeholder(); }

SignedInRequest SignedInRequest::placeholder()
{
    return {unimplemented<QCoro::Task<HTTPResult>(URLRequest, std::stop_token)>("SignedInRequest", "send")};
}

} // namespace halvo
