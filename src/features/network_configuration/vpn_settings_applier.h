#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <stop_token>

namespace halvo {

// What the network configuration needs of the VPN manager: applying the stored kill switch and
// auto-connect mode to the installed profile and the tunnel (the manager reads both itself).
// A stop ends only the wait; the manager finishes the apply under way.
struct VPNSettingsApplier {
    std::function<QCoro::Task<void>(std::stop_token token)> applySettings;

    // Over an apply that runs to its end whoever stops waiting for it.
    static VPNSettingsApplier over(std::function<QCoro::Task<void>()> apply);
    // The process's VPN manager.
    static VPNSettingsApplier liveValue();
    static VPNSettingsApplier placeholder();
};

} // namespace halvo
