#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

namespace halvo {

// A failed step of the self-install, with a description the install window shows.
class InstallerError : public std::runtime_error {
public:
    explicit InstallerError(const QString& description);
    QString description;
};

// A copy of the application running from a bundle: its process and when it started, so that a
// process id used again by another program is not taken for it.
struct RunningCopy {
    std::int64_t pid = 0;
    std::uint64_t startTime = 0;
    bool operator==(const RunningCopy&) const = default;
};

// What the self-install needs of the machine: the process's own facts, volumes, files,
// running copies, launching and the file manager. A bundle is a folder holding "bin/halvo" and
// "bundle-info.json"; operations take and give plain paths.
struct Installer {
    // The process's launch arguments, without the program name.
    std::function<QStringList()> arguments;
    // The running bundle: the real path of the executable's folder's parent.
    std::function<QString()> bundlePath;
    std::function<std::int64_t()> processId;

    // Whether the file system holding `path` is mounted read-only.
    std::function<bool(const QString& path)> isOnReadOnlyVolume;
    // The mount point holding `path`, never "/"; none on the root file system.
    std::function<std::optional<QString>(const QString& path)> volumeOf;
    // Whether the user may create items in `folder`; a missing folder counts as writable when
    // its parent is.
    std::function<bool(const QString& folder)> canWrite;
    std::function<bool(const QString& path)> exists;

    // Creates `<folder>/.halvo-staging-XXXXXX` (and `folder` when missing); throws.
    std::function<QString(const QString& folder)> makeStaging;
    // Copies a tree, links as links, keeping mode bits; throws.
    std::function<void(const QString& from, const QString& to)> copyTree;
    // Puts `staged` in the place of `installed` (whatever it is: a file, a folder, a link, which
    // is replaced itself); the old item is left at `staged`. Throws.
    std::function<void(const QString& installed, const QString& staged)> replaceItem;
    std::function<void(const QString& from, const QString& to)> moveItem;
    // Removes a tree without following links; the error's description, or none.
    std::function<std::optional<QString>(const QString& path)> removeTree;

    // The copy of this application running from `bundle`, not this process, of this user.
    std::function<std::optional<RunningCopy>(const QString& bundle)> runningCopy;
    std::function<bool(const RunningCopy&)> hasEnded;
    // Brings the copy running from `bundle` forward (org.freedesktop.Application Activate); waits
    // for its answer (at most 2 s) without holding the main thread.
    std::function<QCoro::Task<void>(QString bundle)> activate;
    // An ordinary quit request: the action "quit" on its bus name, else SIGTERM. Never SIGKILL.
    // Waits for the bus answer (at most 2 s) without holding the main thread.
    std::function<QCoro::Task<void>(QString bundle, RunningCopy copy)> askToQuit;
    // Signal 0 to `pid`; a pid of 0 or less is no process.
    std::function<bool(std::int64_t pid)> processExists;
    // Starts `bundle`'s executable as a new process with `arguments`; throws when it cannot.
    std::function<void(const QString& bundle, const QStringList& arguments)> launch;
    // Shows `item` selected in the file manager, then opens `folder`.
    std::function<void(const QString& item, const QString& folder)> reveal;
    // Unmounts the volume and ejects its device (a loop device is deleted); throws.
    std::function<QCoro::Task<void>(QString volume)> eject;

    static Installer liveValue();
    static Installer placeholder();
    // The live operations, with the bus names and the eject on `bus` and the bundle identifier
    // `bundleIdentifier` (tests point them at a private bus).
    static Installer over(QDBusConnection sessionBus, QDBusConnection systemBus, QString bundleIdentifier);
};

namespace InstallerFiles {
// The bundle identifier and build version of a bundle's "bundle-info.json"; none when unreadable.
struct BundleInfo {
    QString identifier;
    std::optional<QString> buildVersion;
    std::optional<QString> shortVersion;
};
std::optional<BundleInfo> readBundleInfo(const QString& bundle);
QString executable(const QString& bundle);
} // namespace InstallerFiles

} // namespace halvo
