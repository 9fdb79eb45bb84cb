#pragma once

#include "platform/user_defaults.h"

#include <memory>

namespace halvo {

// The user-defaults store features persist small values in, as a dependency.
struct AppStorage {
    std::shared_ptr<UserDefaults> defaults;

    // The standard user defaults.
    static AppStorage liveValue();
    // Every read and write fails loudly.
    static AppStorage placeholder();
    static AppStorage inMemory() { return AppStorage{UserDefaults::inMemory()}; }
};

} // namespace halvo
