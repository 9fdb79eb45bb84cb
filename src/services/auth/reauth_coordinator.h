#pragma once

#include "services/auth/key_change.h"
#include "services/auth/keychain_client.h"
#include "services/networking/single_flight.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stop_token>

namespace halvo {

// Renews an expired session silently with the stored account key, one renewal at a time for every
// request that met a 401 with the same token. Main thread only.
class ReAuthCoordinator {
public:
    struct Configuration {
        KeychainClient keychain;
        KeyChange::SignIn login;
    };

    explicit ReAuthCoordinator(Configuration configuration);
    ReAuthCoordinator(const ReAuthCoordinator&) = delete;
    ReAuthCoordinator& operator=(const ReAuthCoordinator&) = delete;

    // Returns once the session holds a renewed token, or at once when the session's token already
    // differs from `staleToken` (absent for an anonymous request). A renewal's failure reaches every
    // caller that joined it; a renewal whose session was ended while it ran stores nothing and
    // throws AuthError::sessionExpired, and one that finds another session set when its sign-in
    // ends stores nothing and returns, so its callers resend with that session. A sign-in refused
    // the stored key meanwhile (the launch's) leaves the renewal's unsent: AuthError::invalidKey.
    // A caller's stop leaves the renewal running for the others.
    QCoro::Task<void> reauthenticate(std::optional<QString> staleToken, std::stop_token token = {});

private:
    Configuration configuration_;
    SingleFlight<SingleFlightSlot, void> flight_;
};

} // namespace halvo
