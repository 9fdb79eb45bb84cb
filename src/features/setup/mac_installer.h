#pragma once

#include "platform/installer.h"
#include "services/util/app_install_location.h"
#include "store/clock.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

namespace halvo {

// Carries out an install-location decision on the machine: the facts of the running copy, the
// copy into the target folder, the start of the installed copy, and in that copy the hand-over
// (the wait for the installing process and the eject of the volume it came from).
namespace MacInstaller {

inline const QString installDirectoryArgument = QStringLiteral("-HalvoInstallDirectory");
inline const QString ejectVolumeArgument = QStringLiteral("-HalvoEjectVolume");
inline const QString installerPIDArgument = QStringLiteral("-HalvoInstallerPID");

const QLoggingCategory& installLog();

// The value after the first occurrence of `name`; none when absent or last.
std::optional<QString> launchArgument(const QStringList& arguments, const QString& name);

// A copy that is not a bundle (the build tree, a package install) runs where it is.
AppInstallLocation::Facts currentFacts(const Installer& installer);
std::optional<QString> sourceVolume(const Installer& installer, const AppInstallLocation::Facts& facts);
// Stages a copy next to the target and puts it in place; gives the installed copy's path.
// Blocking: copyIntoApplications runs it on a worker thread.
QString copyIntoApplicationsNow(const Installer& installer, const AppInstallLocation::Facts& facts);
QCoro::Task<QString> copyIntoApplications(Installer installer, AppInstallLocation::Facts facts);
// Starts the installed copy; throws InstallerError.
void relaunch(const Installer& installer, const QString& installed, const std::optional<QString>& volume);
// Brings a running installed copy forward, or starts it; throws what relaunch throws.
QCoro::Task<void> activateInstalled(Installer installer, QString installed, std::optional<QString> volume);
// True when no copy runs from `installed` (any more); false when it still runs after 100 polls
// 0.1 s apart, or the wait was cancelled.
QCoro::Task<bool> quitInstalledCopy(Installer installer, Clock clock, QString installed, std::stop_token token);
void revealOrOpen(const Installer& installer, const AppInstallLocation::Facts& facts);

// In the copy just started from the installed place: waits (at most about 10 s) for the
// installing process to end, then ejects the volume it came from. Starts its work and returns.
void finishRelaunch(Installer installer, Clock clock, QString bundleIdentifier);
QCoro::Task<void> finishRelaunchTask(Installer installer, Clock clock, QString bundleIdentifier, std::stop_token token);

} // namespace MacInstaller

} // namespace halvo
