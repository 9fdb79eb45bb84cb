#pragma once

#include <functional>

namespace halvo {

// The haptics switch as code outside the views reaches it (the application shell writes the
// user's preference into it). Haptics themselves are played only by views, through the gate.
struct HapticsClient {
    std::function<bool()> isAvailable;
    std::function<bool()> isEnabled;
    std::function<void(bool on)> setEnabled;

    // The process's Haptics, the one the views read; main thread only.
    static HapticsClient liveValue();
    static HapticsClient placeholder();
};

} // namespace halvo
