#pragma once

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>

namespace halvo {

// The machine's power state as the application reads it. Main thread only.
struct PowerState {
    // Low Power Mode: power-profiles-daemon's active profile is "power-saver". False where the
    // daemon is absent; the value is cached and kept current by the daemon's change signal.
    std::function<bool()> isLowPowerModeEnabled;
    // The thermal condition in the platform's raw values: 0 nominal, 1 fair, 2 serious,
    // 3 critical. Read from the kernel's thermal zones: a zone past a trip point of type "active"
    // gives 1, "passive" or "hot" 2, "critical" 3; the highest zone wins. Unreadable zones count
    // as nominal.
    std::function<int()> thermalState;
    // The kernel's thermal events: `onEvent` runs on the main thread once for each trip point
    // crossed and each zone or trip point changed. A null handle where the kernel sends none
    // (and where this is not set); dropping the handle ends the watch.
    std::function<std::shared_ptr<void>(std::function<void()> onEvent)> watchThermalEvents;
    // Whether the kernel sends thermal events at all; where it does not, callers read the state
    // again when they have a reason to, never on a timer. False where this is not set.
    std::function<bool()> sendsThermalEvents;

    static PowerState liveValue();
    static PowerState placeholder();
    // Low Power Mode against the daemon on `bus` (tests run one on a private bus).
    static PowerState onBus(const QDBusConnection& bus);
    // The thermal reading under another folder laid out like /sys/class/thermal (tests).
    static PowerState reading(const QString& thermalRoot);
};

// A power state the test switches.
class TestPowerState {
public:
    PowerState powerState() const
    {
        return PowerState{[flag = flag_] { return *flag; }, [] { return 0; }};
    }
    void setLowPowerMode(bool on) { *flag_ = on; }

private:
    std::shared_ptr<bool> flag_ = std::make_shared<bool>(false);
};

} // namespace halvo
