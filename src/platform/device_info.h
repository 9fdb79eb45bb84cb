#pragma once

#include <QString>

#include <functional>

namespace halvo {

// What the diagnostics report and the issue mail say about this machine. May be called from any
// thread.
struct DeviceInfo {
    // The system's own display text for its version ("Debian GNU/Linux 12 (bookworm)"): PRETTY_NAME of
    // os-release; shown verbatim, never parsed.
    std::function<QString()> osVersion;
    // The hardware model the firmware reports; "Linux computer" when it cannot be read.
    std::function<QString()> model;

    static DeviceInfo liveValue();
    static DeviceInfo placeholder();
    // The same readings from other files (tests).
    static DeviceInfo reading(const QString& osReleasePath, const QString& productNamePath);
};

} // namespace halvo
