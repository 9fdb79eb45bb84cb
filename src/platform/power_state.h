#pragma once

#include <QDBusConnection>

#include <functional>
#include <memory>

namespace halvo {

// The machine's power state as the application reads it. Main thread only.
struct PowerState {
    // Low Power Mode: power-profiles-daemon's active profile is "power-saver". False where the
    // daemon is absent; the value is cached and kept current by the daemon's change signal.
    std::function<bool()> isLowPowerModeEnabled;

    static PowerState liveValue();
    // The same against the daemon on `bus` (tests run one on a private bus).
    static PowerState onBus(const QDBusConnection& bus);
    static PowerState placeholder();
};

// A power state the test switches.
class TestPowerState {
public:
    PowerState powerState() const
    {
        return PowerState{[flag = flag_] { return *flag; }};
    }
    void setLowPowerMode(bool on) { *flag_ = on; }

private:
    std::shared_ptr<bool> flag_ = std::make_shared<bool>(false);
};

} // namespace halvo
