#pragma once

#include <QString>

namespace halvo {

// The session-bus name a running copy of the application answers on (org.freedesktop.Application):
// the bundle identifier and a hash of the executable's path, so two installed copies do not
// answer for each other. The application registers it; the installer calls it to bring a copy
// forward or ask it to quit.
namespace ApplicationBusName {

QString of(const QString& bundleIdentifier, const QString& executablePath);
QString objectPath(const QString& busName);

} // namespace ApplicationBusName

} // namespace halvo
