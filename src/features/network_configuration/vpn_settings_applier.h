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

    // Wired to the VPN manager by the application; fails loudly until then.
    static VPNSettingsApplier liveValue() { return placeholder(); }
    static VPNSettingsApplier placeholder();
};

} // namespace halvo
