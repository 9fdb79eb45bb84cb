/*
 * Offers OpenURL::open as a replaceable function value; the live one holds no state, the
 * placeholder has an unimplemented stub.
 */
#include "platform/open_url_client.h"

#include "platform/open_url.h"
#include "shared/unimplemented.h"

namespace halvo {

OpenURLClient OpenURLClient::liveValue()
{
    return OpenURLClient{[](const QUrl& url) { OpenURL::open(url); }};
}

OpenURLClient OpenURLClient::placeholder()
{
    return OpenURLClient{unimplemented<void(const QUrl&)>("OpenURLClient", "open")};
}

} // namespace halvo
