#pragma once

#include <QString>

#include <functional>

namespace halvo {

// The machine's thermal condition, in the platform's raw values: 0 nominal, 1 fair, 2 serious,
// 3 critical. Read from the kernel's thermal zones: a zone past a trip point of type "active"
// gives 1, "passive" or "hot" 2, "critical" 3; the highest zone wins. Unreadable zones count
// as nominal.
struct PowerState {
    std::function<int()> thermalState;

    static PowerState liveValue();
    static PowerState placeholder();
    // The same reading under another folder laid out like /sys/class/thermal (tests).
    static PowerState reading(const QString& thermalRoot);
};

} // namespace halvo
