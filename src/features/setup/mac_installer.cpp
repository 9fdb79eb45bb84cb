/*
 * Copies the application into its target folder and passes control to the installed copy. The
 * installing process gathers facts, copies through a staging directory, and relaunch starts the
 * new copy; when a source volume is given, its path and the installer's process id travel as
 * launch arguments. The new process reads those arguments in finishRelaunchTask, waits for that
 * process to end, and then ejects the volume. The argument names therefore have to mean the same
 * in the copy that writes them and the copy that reads them.
 */
#include "features/setup/mac_installer.h"

#include "shared/halvo_log.h"
#include "store/cancellation.h"
#include "store/worker.h"

#include <QDir>

namespace halvo::MacInstaller {

namespace L = AppInstallLocation;

const QLoggingCategory& installLog()
{
    return HalvoLog::category("install");
}

// The next argument is taken whatever it looks like: for "-A -B", asking for "-A" gives "-B".
std::optional<QString> launchArgument(const QStringList& arguments, const QString& name)
{
    const qsizetype at = arguments.indexOf(name);
    // With three arguments and the name at index 2, 2 + 1 >= 3 holds, so there is no value to
    // read.
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    return arguments.at(at + 1);
}

namespace {

// The launch argument wins over the standard folder. A relative folder is resolved against the
// current directory and cleaned: "x/../apps" started in /home/u gives /home/u/apps.
QString targetFolder(const Installer& installer)
{
    if (auto folder = launchArgument(installer.arguments(), installDirectoryArgument))
        return QDir::cleanPath(QDir(*folder).absolutePath());
    return L::applicationsURL();
}

// Only a signed 32-bit decimal, as the installing copy writes it.
std::optional<std::int64_t> parsePid(const QString& text)
{
    if (text.isEmpty() || text.contains(u' '))
        return std::nullopt;
    bool ok = false;
    // Overflow clears ok, so 2147483648 gives none instead of a wrapped number. Zero and negative
    // numbers do pass here; finishRelaunchTask drops them.
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<std::int64_t>(value) : std::nullopt;
}

// A failure is only logged. The callers are either done with the install or passing on an earlier
// exception, and a cleanup problem must not replace that outcome.
void removeStaging(const Installer& installer, const QString& staging)
{
    if (auto error = installer.removeTree(staging))
        HalvoLog::error(installLog(), QStringLiteral("install: staging directory left behind (%1)").arg(*error));
}

} // namespace

// The running check looks at the path in the target folder, not at this process's own bundle,
// because it is the copy there that an install would replace.
L::Facts currentFacts(const Installer& installer)
{
    const QString bundle = installer.bundlePath();
    const QString target = targetFolder(installer);
    const QString installed = target + u'/' + L::appBundleName;
    const bool isBundle = InstallerFiles::readBundleInfo(bundle).has_value();
    const bool running = installer.runningCopy(installed).has_value();
    return L::Facts::current(bundle, target, running, !isBundle, installer);
}

std::optional<QString> sourceVolume(const Installer& installer, const L::Facts& facts)
{
    // No translocation on Linux: the volume is the mount holding the bundle, never "/".
    const auto volume = installer.volumeOf(facts.bundleURL);
    // A bundle on a drive mounted at /media/usb gives that path. One on the root file system gives
    // none, and relaunch then adds no eject arguments.
    if (!volume || QDir::cleanPath(*volume) == u"/")
        return std::nullopt;
    return volume;
}

// The tree is first copied in full under the staging directory and only then put in place, so a
// copy that breaks off halfway leaves the installed one untouched. An exception reaches the caller
// after the staging directory has been removed.
QString copyIntoApplicationsNow(const Installer& installer, const L::Facts& facts)
{
    const QString installed = L::installedURL(facts);
    // Outside the try block: if this throws, there is no staging path to clean up yet.
    const QString staging = installer.makeStaging(facts.applicationsURL);
    const QString staged = staging + u'/' + L::appBundleName;
    HalvoLog::notice(installLog(), QStringLiteral("install: copying %1 → %2").arg(facts.bundleURL, installed));
    try {
        installer.copyTree(facts.bundleURL, staged);
        // No quarantine attribute on Linux: nothing to strip.
        if (installer.exists(installed)) {
            installer.replaceItem(installed, staged);
            HalvoLog::notice(installLog(), QStringLiteral("install: replaced the older copy"));
        } else {
            installer.moveItem(staged, installed);
        }
    } catch (...) {
        // Catches every exception type, since leftovers have to go whatever failed; the bare throw
        // keeps the original exception.
        removeStaging(installer, staging);
        throw;
    }
    HalvoLog::notice(installLog(), QStringLiteral("install: copied to %1").arg(installed));
    removeStaging(installer, staging);
    return installed;
}

// The parameters are taken by value because a coroutine can outlive the caller's variables. They
// then move into the closure, which gives the worker its own data.
QCoro::Task<QString> copyIntoApplications(Installer installer, L::Facts facts)
{
    // Named first: a lambda built inside the co_await expression is destroyed twice by g++ 12.
    auto copy = [installer = std::move(installer), facts = std::move(facts)] { return copyIntoApplicationsNow(installer, facts); };
    const QString installed = co_await onWorker(std::move(copy));
    co_return installed;
}

// The install folder is passed on as it was given, so the new copy looks for its target by the
// same argument. The volume and process id go together: /media/usb and process 4711 become
// "-HalvoEjectVolume /media/usb -HalvoInstallerPID 4711".
void relaunch(const Installer& installer, const QString& installed, const std::optional<QString>& volume)
{
    QStringList arguments;
    if (auto folder = launchArgument(installer.arguments(), installDirectoryArgument))
        arguments << installDirectoryArgument << *folder;
    if (volume)
        arguments << ejectVolumeArgument << *volume << installerPIDArgument << QString::number(installer.processId());
    HalvoLog::notice(
        installLog(),
        QStringLiteral("install: relaunching %1 (eject: %2)").arg(installed, volume ? *volume : QStringLiteral("none")));
    installer.launch(installed, arguments);
}

// The volume matters only when a new copy is started; one that already runs is brought forward and
// receives no launch arguments.
QCoro::Task<void> activateInstalled(Installer installer, QString installed, std::optional<QString> volume)
{
    if (installer.runningCopy(installed)) {
        HalvoLog::notice(installLog(), QStringLiteral("install: the installed copy is running — bringing it forward"));
        co_await installer.activate(installed);
        co_return;
    }
    relaunch(installer, installed, volume);
}

// Looks the copy up once and then polls that same one, so another copy started meanwhile does not
// prolong the wait.
QCoro::Task<bool> quitInstalledCopy(Installer installer, Clock clock, QString installed, std::stop_token token)
{
    const std::optional<RunningCopy> copy = installer.runningCopy(installed);
    if (!copy)
        co_return true;
    co_await installer.askToQuit(installed, *copy);
    try {
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Checked before sleeping, so a copy that has already quit costs no delay.
            if (installer.hasEnded(*copy))
                co_return true;
            co_await clock.sleep(std::chrono::milliseconds(100), token);
        }
    } catch (const CancellationError&) {
        co_return false;
    }
    // One last look after the 100th sleep, for a copy that ended during the final 0.1 s.
    co_return installer.hasEnded(*copy);
}

void revealOrOpen(const Installer& installer, const L::Facts& facts)
{
    installer.reveal(facts.bundleURL, facts.applicationsURL);
}

namespace {

// Only a read-only mount that carries this application (the image or drive it came from) is
// ejected: the volume comes from a launch argument, which anyone starting the program can set.
std::optional<QString> ejectRefusal(const Installer& installer, const QString& volume, const QString& bundleIdentifier)
{
    // volumeOf gives the mount that holds a path, so equality means the path is itself a mount
    // point. /media/usb/sub would give /media/usb and be refused.
    const auto mount = installer.volumeOf(volume);
    if (!mount || QDir::cleanPath(*mount) != QDir::cleanPath(volume))
        return QStringLiteral("not a mounted volume");
    if (!installer.isOnReadOnlyVolume(volume))
        return QStringLiteral("the volume is writable");
    // The bundle has to lie at the top of the volume under the fixed name, and its identifier has
    // to match the caller's.
    const auto info = InstallerFiles::readBundleInfo(volume + u'/' + L::appBundleName);
    if (!info || info->identifier != bundleIdentifier)
        return QStringLiteral("the volume does not carry this application");
    return std::nullopt;
}

} // namespace

// Does nothing without the eject argument. The wait comes before the eject because a file system
// still in use by the old process usually cannot be unmounted. If that process is still there
// after 100 polls, the eject is tried anyway.
QCoro::Task<void> finishRelaunchTask(Installer installer, Clock clock, QString bundleIdentifier, std::stop_token token)
{
    const QStringList arguments = installer.arguments();
    const auto volumeArgument = launchArgument(arguments, ejectVolumeArgument);
    if (!volumeArgument)
        co_return;
    // Stays empty when the argument is absent or malformed; the wait is then skipped and the eject
    // is tried at once.
    std::optional<std::int64_t> pid;
    if (auto text = launchArgument(arguments, installerPIDArgument))
        pid = parsePid(*text);
    // A pid of 0 or less would probe a process group or every process.
    if (pid && *pid <= 0)
        pid.reset();
    const QString volume = QDir::cleanPath(*volumeArgument);
    try {
        if (pid) {
            for (int attempt = 0; attempt < 100; ++attempt) {
                if (!installer.processExists(*pid))
                    break;
                co_await clock.sleep(std::chrono::milliseconds(100), token);
            }
        }
    } catch (const CancellationError&) {
        // Cancelling during the wait leaves the volume mounted and logs nothing.
        co_return;
    }
    QString failure;
    if (auto refusal = ejectRefusal(installer, volume, bundleIdentifier)) {
        // A refusal and a failed eject share the log line at the end; neither is reported to the
        // caller.
        failure = *refusal;
    } else {
        try {
            co_await installer.eject(volume);
            HalvoLog::notice(installLog(), QStringLiteral("install: ejected %1").arg(volume));
            co_return;
        } catch (const InstallerError& e) {
            failure = e.description;
        }
    }
    HalvoLog::error(installLog(), QStringLiteral("install: eject of %1 failed (%2)").arg(volume, failure));
}

void finishRelaunch(Installer installer, Clock clock, QString bundleIdentifier)
{
    // Nobody keeps or cancels the hand-over; it ends by itself.
    static std::stop_source never;
    // A QCoro task starts at once and keeps running after its Task object is destroyed, so
    // dropping the result does not stop it. The arguments are moved into the coroutine, which then
    // needs nothing from this call.
    finishRelaunchTask(std::move(installer), std::move(clock), std::move(bundleIdentifier), never.get_token());
}

} // namespace halvo::MacInstaller
