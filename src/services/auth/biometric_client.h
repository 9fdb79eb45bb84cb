#pragma once

#include "platform/device_owner_auth.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <stop_token>

namespace halvo {

// Asks the device owner to confirm it is them before a sensitive step (showing the account key,
// deleting the account). Never throws: only a confirmed check answers true.
struct BiometricClient {
    std::function<QCoro::Task<bool>(QString reason, std::stop_token token)> authenticate;
    // Whether the check can be asked at all (no polkit authority, agent or installed action).
    // Nothing asks it yet: a failed check only answers false.
    std::function<QCoro::Task<DeviceOwnerAuth::Availability>()> availability;

    static BiometricClient over(DeviceOwnerAuth auth);
    static BiometricClient liveValue();
    // Fails loudly, then answers false (and "no authority").
    static BiometricClient placeholder();
};

} // namespace halvo
