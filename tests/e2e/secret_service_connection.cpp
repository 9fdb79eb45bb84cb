// libsecret before Qt: its GLib headers must come first.
#include <libsecret/secret.h>

#include "secret_service_connection.h"

namespace halvo::test {

void forgetSecretService()
{
    secret_service_disconnect();
}

} // namespace halvo::test
