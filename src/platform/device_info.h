#pragma once

#include <QString>

namespace halvo {

// What the diagnostics report and the issue mail say about this machine.
namespace DeviceInfo {

// The system's own display text for its version ("Debian GNU/Linux 12 (bookworm)"): PRETTY_NAME of
// os-release; shown verbatim, never parsed.
QString osVersion(const QString& osReleasePath = QStringLiteral("/etc/os-release"));

// The hardware model the firmware reports; "Mac" when it cannot be read.
QString model(const QString& productNamePath = QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));

} // namespace DeviceInfo

} // namespace halvo
