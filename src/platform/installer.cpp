/*
 * Supplies the system operations for installing the application's bundle: inspecting paths and
 * mounts, staging, copying and swapping trees, finding and talking to a running copy, launching,
 * and ejecting the disk it came from. Installer::over binds the helpers below into one table of
 * callables, with the session bus for running copies and the file manager and the system bus for
 * UDisks2. The helpers keep no state between calls; the order of the steps is the caller's. Most
 * file system failures are thrown as InstallerError, while removeTree returns its error as text
 * and the plain queries answer false or nothing.
 */
#include "platform/installer.h"

#include "platform/application_bus_name.h"
#include "shared/build_settings.h"
#include "shared/json_validity.h"
#include "shared/unimplemented.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

#include <QCoro/QCoroDBus>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace halvo {

// Keeps the text twice: as UTF-8 for what(), and as the QString to show without converting back.
InstallerError::InstallerError(const QString& d) : std::runtime_error(d.toStdString()), description(d)
{
}

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Takes the error number as an argument, so a caller that cleans up first can save errno before
// close or rename overwrites it.
[[noreturn]] void failErrno(const QString& what, const QString& path, int error)
{
    throw InstallerError(QStringLiteral("%1 “%2”: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error))));
}

// A canonical path exists only for something that exists. For a missing path the result is merely
// absolute and cleaned, with symbolic links left unresolved.
QString realPath(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(path).absolutePath()) : canonical;
}

// Mount points of this process's namespace, from /proc/self/mountinfo (octal escapes undone).
QStringList mountPoints()
{
    QStringList points;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return points;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The mount point is the fifth field; shorter lines, such as the empty one after the last
        // newline, are skipped.
        if (fields.size() < 5)
            continue;
        QByteArray raw = fields[4], point;
        for (int i = 0; i < raw.size(); ++i) {
            // A space is written as \040: octal 40 is 32, the space character, and the three
            // digits are then skipped. Without this a volume called "My Disk" would never match a
            // real path.
            if (raw[i] == '\\' && i + 3 < raw.size()) {
                point.append(static_cast<char>(raw.mid(i + 1, 3).toInt(nullptr, 8)));
                i += 3;
            } else {
                point.append(raw[i]);
            }
        }
        points << QFile::decodeName(point);
    }
    return points;
}

// The mount point holding `path`, found as the longest one that is the path itself or a parent of
// it. With "/" and "/media/usb" mounted, "/media/usb/App" gives "/media/usb".
std::optional<QString> volumeOfPath(const QString& path)
{
    const QString real = realPath(path);
    QString best;
    for (const QString& point : mountPoints()) {
        // The slash is added before comparing, so "/media/usb" does not claim "/media/usb2/App".
        const bool holds = real == point || real.startsWith(point.endsWith(u'/') ? point : point + u'/');
        if (holds && point.size() > best.size())
            best = point;
    }
    // The root file system does not count as a volume, and an unreadable mount list ends here too.
    if (best.isEmpty() || best == u"/")
        return std::nullopt;
    return best;
}

// Looks at the mount's read-only flag, not at permissions. A path that cannot be queried counts as
// not read-only.
bool readOnly(const QString& path)
{
    struct statvfs info {};
    return ::statvfs(native(path).constData(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

// A folder that does not exist yet is judged by its parent, one level up: for a missing
// "/home/u/Applications" the answer is whether "/home/u" can be written.
bool writable(const QString& folder)
{
    if (::access(native(folder).constData(), W_OK) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    // cleanPath drops a trailing slash; with it, path() would return the missing folder itself
    // instead of its parent.
    const QString parent = QFileInfo(QDir::cleanPath(folder)).path();
    return ::access(native(parent).constData(), W_OK) == 0;
}

// lstat does not follow links, so a dangling symbolic link still counts as something in the way.
bool existsAt(const QString& path)
{
    struct stat info {};
    return ::lstat(native(path).constData(), &info) == 0;
}

// Copies one entry, and a folder's contents by recursion, keeping links as links and carrying over
// permission bits but not owner or times. `to` must not exist yet: mkdir, symlink and O_EXCL each
// refuse an existing entry. The first failure throws and leaves what was copied so far for the
// caller to remove.
void copyEntry(const QByteArray& from, const QByteArray& to)
{
    struct stat info {};
    if (::lstat(from.constData(), &info) != 0)
        failErrno(QStringLiteral("Couldn't read"), QFile::decodeName(from), errno);
    if (S_ISLNK(info.st_mode)) {
        // Some file systems report size 0 for a link, hence the PATH_MAX fallback. readlink adds
        // no terminator, so the buffer is cut to the returned length below.
        QByteArray target(static_cast<int>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(from.constData(), target.data(), static_cast<size_t>(target.size()));
        if (n < 0)
            failErrno(QStringLiteral("Couldn't read"), QFile::decodeName(from), errno);
        target.truncate(static_cast<int>(n));
        if (::symlink(target.constData(), to.constData()) != 0)
            failErrno(QStringLiteral("Couldn't create"), QFile::decodeName(to), errno);
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        // Private and writable while it is being filled. The source's own mode, perhaps 0555, is
        // set only after the contents are in, since it could forbid creating them.
        if (::mkdir(to.constData(), 0700) != 0)
            failErrno(QStringLiteral("Couldn't create"), QFile::decodeName(to), errno);
        DIR* dir = ::opendir(from.constData());
        if (!dir)
            failErrno(QStringLiteral("Couldn't read"), QFile::decodeName(from), errno);
        // Closes the folder also when a nested copy throws.
        std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            copyEntry(from + '/' + name, to + '/' + name);
        }
        if (::chmod(to.constData(), info.st_mode & 07777) != 0)
            failErrno(QStringLiteral("Couldn't write"), QFile::decodeName(to), errno);
        return;
    }
    if (!S_ISREG(info.st_mode))
        return; // sockets and devices have no place in a bundle
    // O_NOFOLLOW makes the open fail if the file was swapped for a link since the lstat above.
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        failErrno(QStringLiteral("Couldn't read"), QFile::decodeName(from), errno);
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        failErrno(QStringLiteral("Couldn't create"), QFile::decodeName(to), error);
    }
    char buffer[65536];
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file and leaves error at 0; a negative count is a real failure.
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        // write may take less than it was given: if 4096 of 65536 bytes go out, the next round
        // continues at offset 4096.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0) {
                error = errno;
                break;
            }
            done += put;
        }
        // The break on a write error left only the inner loop; this one stops the reading.
        if (error)
            break;
    }
    // The umask may have narrowed the mode at creation.
    if (!error && ::fchmod(out, info.st_mode & 07777) != 0)
        error = errno;
    ::close(in);
    // Some file systems report a failed write only at close. An earlier error is kept, as it is
    // nearer the cause.
    if (::close(out) != 0 && !error)
        error = errno;
    if (error)
        failErrno(QStringLiteral("Couldn't copy"), QFile::decodeName(from), error);
}

// Removes a file, link or whole tree and returns the error text, or nothing on success. A path
// that is already gone counts as success. Links are removed, not followed, so nothing outside the
// tree is touched through them. The first failure stops the walk and leaves the rest in place.
std::optional<QString> removeAll(const QByteArray& path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISDIR(info.st_mode)) {
        ::chmod(path.constData(), (info.st_mode & 07777) | S_IRWXU); // a read-only folder copied from an image
        // A folder that cannot be opened is not reported here: unless it is empty, the rmdir below
        // fails and gives the error.
        if (DIR* dir = ::opendir(path.constData())) {
            std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
            while (const dirent* entry = ::readdir(dir)) {
                const QByteArray name(entry->d_name);
                if (name == "." || name == "..")
                    continue;
                if (auto error = removeAll(path + '/' + name))
                    return error;
            }
        }
        if (::rmdir(path.constData()) != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    if (::unlink(path.constData()) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
}

// Swaps the two paths in one atomic step where the file system allows it, so `installed` is never
// missing or half written. Afterwards `staged` holds the old copy, which is the caller's to
// remove. Both must exist and lie on the same file system.
void replace(const QString& installed, const QString& staged)
{
    const QByteArray target = native(installed), source = native(staged);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) == 0)
        return;
    // EINVAL means the file system does not support the exchange, ENOSYS that the kernel lacks the
    // call. Other errors, such as missing permission, would also defeat plain renames.
    if (errno != EINVAL && errno != ENOSYS)
        failErrno(QStringLiteral("Couldn't replace"), installed, errno);
    // The file system cannot exchange: move the old copy aside, the new one in, and put the old
    // one back if that fails. The old copy ends where the new one was staged.
    const QByteArray aside = source + ".old";
    if (::rename(target.constData(), aside.constData()) != 0)
        failErrno(QStringLiteral("Couldn't replace"), installed, errno);
    // The error is saved before the old copy is moved back, since that rename may change errno.
    if (::rename(source.constData(), target.constData()) != 0) {
        const int error = errno;
        ::rename(aside.constData(), target.constData());
        failErrno(QStringLiteral("Couldn't replace"), installed, error);
    }
    ::rename(aside.constData(), source.constData());
}

// The start time, in clock ticks since boot. Together with the pid it identifies one process, as a
// pid alone can be given to a new one.
std::optional<std::uint64_t> startTimeOf(std::int64_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    // The command name may hold spaces and parentheses: fields count from the last ')'.
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // Skipping ") " makes index 0 the third field, the state, so index 19 is field 22. In "42 (a
    // (b) c) S 1 …" the list starts at "S".
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // Field 22 (start time) is the 20th after the name.
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const std::uint64_t value = fields[19].toULongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// Finds another process of this user running the bundle's executable, by comparing each
// /proc/<pid>/exe link with the resolved path. The link follows a file that is renamed and changes
// when it is deleted, so the search belongs before the bundle is replaced.
std::optional<RunningCopy> findRunning(const QString& bundle)
{
    const QByteArray expected = native(realPath(InstallerFiles::executable(bundle)));
    const std::int64_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    std::unique_ptr<DIR, int (*)(DIR*)> closer(proc, ::closedir);
    while (const dirent* entry = ::readdir(proc)) {
        bool numeric = false;
        const std::int64_t pid = QByteArray(entry->d_name).toLongLong(&numeric);
        // Skips the entries of /proc that are not processes, and this process, which may itself
        // run from that bundle.
        if (!numeric || pid <= 0 || pid == self)
            continue;
        const QByteArray dir = "/proc/" + QByteArray(entry->d_name);
        struct stat info {};
        // A process may vanish at any point of the scan; a failed stat just moves on to the next
        // one.
        if (::stat(dir.constData(), &info) != 0 || info.st_uid != ::getuid())
            continue;
        char exe[PATH_MAX];
        const ssize_t n = ::readlink((dir + "/exe").constData(), exe, sizeof exe - 1);
        // readlink does not terminate the text, so the comparison uses the returned length.
        if (n <= 0 || QByteArray(exe, static_cast<int>(n)) != expected)
            continue;
        // No start time means the process ended in the meantime, and the search goes on.
        if (auto start = startTimeOf(pid))
            return RunningCopy{pid, *start};
    }
    return std::nullopt;
}

// True also when the pid lives on with another start time: if the copy was pid 4321 started at
// 9000 and 4321 now shows 12000, the number was reused.
bool ended(const RunningCopy& copy)
{
    const auto start = startTimeOf(copy.pid);
    return !start || *start != copy.startTime;
}

// Builds a call to the copy running from `bundle`. The bus name comes from the identifier and the
// resolved executable path, so a bundle reached through a link addresses the same name as its real
// location.
QDBusMessage applicationCall(const QString& bundleIdentifier, const QString& bundle, const QString& member)
{
    const QString name = ApplicationBusName::of(bundleIdentifier, realPath(InstallerFiles::executable(bundle)));
    return QDBusMessage::createMethodCall(name, ApplicationBusName::objectPath(name), QStringLiteral("org.freedesktop.Application"),
                                          member);
}

// Asks the running copy to come forward. The reply is dropped, so an error or the two second
// timeout goes unreported. Arguments are taken by value because the coroutine outlives the
// caller's expression.
QCoro::Task<void> activateCopy(QDBusConnection bus, QString bundleIdentifier, QString bundle)
{
    QDBusMessage call = applicationCall(bundleIdentifier, bundle, QStringLiteral("Activate"));
    call << QVariantMap();
    co_await bus.asyncCall(call, 2000);
}

// Asks through the application's "quit" action and falls back to a signal on an error or a
// timeout. A normal reply says that the request was taken, not that the process is gone; `ended`
// tells that.
QCoro::Task<void> askCopyToQuit(QDBusConnection bus, QString bundleIdentifier, QString bundle, RunningCopy copy)
{
    QDBusMessage call = applicationCall(bundleIdentifier, bundle, QStringLiteral("ActivateAction"));
    call << QStringLiteral("quit") << QVariantList() << QVariantMap();
    const QDBusMessage reply = co_await bus.asyncCall(call, 2000);
    // Without the bus the ordinary quit is SIGTERM, checked against pid reuse first.
    if (reply.type() != QDBusMessage::ReplyMessage && !ended(copy))
        ::kill(static_cast<pid_t>(copy.pid), SIGTERM);
}

// The UDisks2 objects holding the mounted file system at `volume`: the block object, the drive
// object it names, and the loop device it lies on (itself, or the partition table of an image
// with partitions), if any.
struct MountedDevice {
    QDBusObjectPath block;
    // Unset when the file system does not lie on a loop device; ejectVolume then needs an
    // ejectable drive.
    std::optional<QDBusObjectPath> loop;
    QDBusObjectPath drive;
    bool driveEjectable = false;
};

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;

const QString udisks = QStringLiteral("org.freedesktop.UDisks2");

// Looks through the objects UDisks2 manages for the file system mounted exactly at `volume`; a
// folder inside it does not match. Gives nothing if there is none, and throws if the service does
// not answer.
QCoro::Task<std::optional<MountedDevice>> findMounted(QDBusConnection bus, QString volume)
{
    // Qt needs these types registered before it can unpack the nested maps and byte arrays of the
    // reply; repeating the registration does no harm.
    qDBusRegisterMetaType<InterfaceMap>();
    qDBusRegisterMetaType<ManagedObjects>();
    qDBusRegisterMetaType<QList<QByteArray>>();
    const QDBusMessage call = QDBusMessage::createMethodCall(udisks, QStringLiteral("/org/freedesktop/UDisks2"),
                                                             QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                             QStringLiteral("GetManagedObjects"));
    const QDBusMessage reply = co_await bus.asyncCall(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        throw InstallerError(reply.errorMessage().isEmpty() ? QStringLiteral("The disk service does not answer")
                                                            : reply.errorMessage());
    const auto objects = qdbus_cast<ManagedObjects>(reply.arguments().constFirst());
    const QByteArray wanted = native(volume);
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const auto fs = it->find(QStringLiteral("org.freedesktop.UDisks2.Filesystem"));
        if (fs == it->end())
            continue;
        const auto points = qdbus_cast<QList<QByteArray>>(fs->value(QStringLiteral("MountPoints")));
        bool holds = false;
        // UDisks2 sends mount points as bytes with a closing NUL, which would spoil the
        // comparison. One file system may be mounted in several places, and any of them will do.
        for (QByteArray point : points) {
            while (point.endsWith('\0'))
                point.chop(1);
            holds = holds || point == wanted;
        }
        if (!holds)
            continue;
        MountedDevice device;
        device.block = it.key();
        const QString loopInterface = QStringLiteral("org.freedesktop.UDisks2.Loop");
        if (it->contains(loopInterface)) {
            // A plain image is mounted from the loop device itself. With partitions, the mounted
            // block is a partition such as loop0p1, and its table object, loop0, is the loop
            // device.
            device.loop = it.key();
        } else if (const auto partition = it->find(QStringLiteral("org.freedesktop.UDisks2.Partition")); partition != it->end()) {
            const auto table = qdbus_cast<QDBusObjectPath>(partition->value(QStringLiteral("Table")));
            if (objects.value(table).contains(loopInterface))
                device.loop = table;
        }
        device.drive = qdbus_cast<QDBusObjectPath>(
            it->value(QStringLiteral("org.freedesktop.UDisks2.Block")).value(QStringLiteral("Drive")));
        // A block device without a drive names "/", which has no drive interface: the lookups
        // yield empty maps and both flags read false.
        const auto drive = objects.value(device.drive).value(QStringLiteral("org.freedesktop.UDisks2.Drive"));
        device.driveEjectable = drive.value(QStringLiteral("Removable")).toBool()
                             || drive.value(QStringLiteral("Ejectable")).toBool();
        co_return device;
    }
    co_return std::nullopt;
}

// Calls a UDisks2 method that takes just an options map, left empty here. Interactive
// authorization lets polkit ask the user instead of refusing at once. An error reply becomes an
// InstallerError with its message, or its name if it has none.
QCoro::Task<void> callUdisks(QDBusConnection bus, QString path, QString interface, QString member)
{
    QDBusMessage call = QDBusMessage::createMethodCall(udisks, path, interface, member);
    call << QVariantMap();
    call.setInteractiveAuthorizationAllowed(true);
    const QDBusMessage reply = co_await bus.asyncCall(call);
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw InstallerError(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
}

// Unmounts the volume, then detaches its image or ejects its drive. A failed unmount throws, so
// the device is not released while its file system is still in use.
QCoro::Task<void> ejectVolume(QDBusConnection bus, QString volume)
{
    const std::optional<MountedDevice> found = co_await findMounted(bus, volume);
    if (!found)
        throw InstallerError(QStringLiteral("No disk is mounted there"));
    const MountedDevice device = *found;
    // Checked before anything is unmounted, so a fixed disk stays as it was.
    const bool removable = device.loop || device.driveEjectable;
    if (!removable)
        throw InstallerError(QStringLiteral("The disk is not removable"));
    co_await callUdisks(bus, device.block.path(), QStringLiteral("org.freedesktop.UDisks2.Filesystem"), QStringLiteral("Unmount"));
    // The loop device goes first in the choice: an image is released by deleting its loop device,
    // not by ejecting a drive.
    if (device.loop)
        co_await callUdisks(bus, device.loop->path(), QStringLiteral("org.freedesktop.UDisks2.Loop"), QStringLiteral("Delete"));
    else
        co_await callUdisks(bus, device.drive.path(), QStringLiteral("org.freedesktop.UDisks2.Drive"), QStringLiteral("Eject"));
}

} // namespace

// The one place that knows the layout inside a bundle. Finding, addressing and launching a copy
// all go through it, and bundlePath in `over` undoes it.
QString InstallerFiles::executable(const QString& bundle)
{
    return bundle + QStringLiteral("/bin/halvo");
}

// Gives nothing when the file is missing or is not a JSON object. A missing identifier comes back
// as an empty string, so callers that need one must check.
std::optional<InstallerFiles::BundleInfo> InstallerFiles::readBundleInfo(const QString& bundle)
{
    QFile file(bundle + QStringLiteral("/bundle-info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads at most 1 MiB (1 << 20 is 1048576 bytes), which bounds the memory a wrong or huge file
    // can take.
    const QByteArray bytes = file.read(1 << 20);
    if (!JsonValidity::isObjectDocument(bytes))
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    BundleInfo info;
    info.identifier = object.value(QStringLiteral("identifier")).toString();
    // A version of another type, such as the number 42, is left unset rather than turned into an
    // empty string.
    if (object.value(QStringLiteral("buildVersion")).isString())
        info.buildVersion = object.value(QStringLiteral("buildVersion")).toString();
    if (object.value(QStringLiteral("shortVersion")).isString())
        info.shortVersion = object.value(QStringLiteral("shortVersion")).toString();
    return info;
}

// Binds the operations to the given buses. The callables capture the connections and the
// identifier by value, so they stay usable after this function returns.
Installer Installer::over(QDBusConnection sessionBus, QDBusConnection systemBus, QString bundleIdentifier)
{
    Installer i;
    i.arguments = [] {
        // The first argument is the program's own name.
        QStringList list = QCoreApplication::arguments();
        if (!list.isEmpty())
            list.removeFirst();
        return list;
    };
    // From "/opt/halvo/bin/halvo", the folder is "/opt/halvo/bin" and its parent, "/opt/halvo", is
    // the bundle.
    i.bundlePath = [] { return realPath(QFileInfo(QCoreApplication::applicationFilePath()).path() + QStringLiteral("/..")); };
    i.processId = [] { return static_cast<std::int64_t>(::getpid()); };
    i.isOnReadOnlyVolume = readOnly;
    i.volumeOf = volumeOfPath;
    i.canWrite = writable;
    i.exists = existsAt;
    // Creates a fresh private folder inside `folder`, making `folder` first if needed. Staging
    // next to the destination keeps both on one file system, which the renames in replaceItem and
    // moveItem need.
    i.makeStaging = [](const QString& folder) {
        if (!QDir().mkpath(folder))
            throw InstallerError(QStringLiteral("Couldn't create “%1”").arg(folder));
        QByteArray pattern = native(folder + QStringLiteral("/.halvo-staging-XXXXXX"));
        // mkdtemp writes the chosen name over the X's, so `pattern` holds the real path
        // afterwards.
        if (!::mkdtemp(pattern.data()))
            failErrno(QStringLiteral("Couldn't create a folder in"), folder, errno);
        return QFile::decodeName(pattern);
    };
    i.copyTree = [](const QString& from, const QString& to) { copyEntry(native(from), native(to)); };
    i.replaceItem = replace;
    // A plain rename: it fails across file systems instead of copying.
    i.moveItem = [](const QString& from, const QString& to) {
        if (::rename(native(from).constData(), native(to).constData()) != 0)
            failErrno(QStringLiteral("Couldn't move to"), to, errno);
    };
    i.removeTree = [](const QString& path) { return removeAll(native(path)); };
    i.runningCopy = findRunning;
    i.hasEnded = ended;
    i.activate = [sessionBus, bundleIdentifier](QString bundle) {
        return activateCopy(sessionBus, bundleIdentifier, std::move(bundle));
    };
    i.askToQuit = [sessionBus, bundleIdentifier](QString bundle, RunningCopy copy) {
        return askCopyToQuit(sessionBus, bundleIdentifier, std::move(bundle), copy);
    };
    // Signal 0 only tests for the process, and EPERM means it exists but belongs to someone else.
    // Zero and negative pids are ruled out first, because kill takes them as process groups.
    i.processExists = [](std::int64_t pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); };
    i.launch = [](const QString& bundle, const QStringList& arguments) {
        const QString program = InstallerFiles::executable(bundle);
        // Detached, so the new copy outlives this process. Success means that it started, not that
        // it keeps running.
        if (!QProcess::startDetached(program, arguments))
            throw InstallerError(QStringLiteral("Couldn't start “%1”").arg(program));
    };
    // Sends both requests without waiting for replies, so a desktop with no file manager on the
    // bus shows nothing and raises no error.
    i.reveal = [sessionBus](const QString& item, const QString& folder) {
        const auto fileManager = [&](const char* member, const QString& path) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                QStringLiteral("org.freedesktop.FileManager1"), QString::fromLatin1(member));
            call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
            sessionBus.asyncCall(call);
        };
        fileManager("ShowItems", item);
        fileManager("ShowFolders", folder);
    };
    i.eject = [systemBus](QString volume) { return ejectVolume(systemBus, std::move(volume)); };
    return i;
}

Installer Installer::liveValue()
{
    return over(QDBusConnection::sessionBus(), QDBusConnection::systemBus(), BuildSettings::live().bundleIdentifier);
}

Installer Installer::placeholder()
{
    Installer i;
    i.arguments = unimplemented<QStringList()>("Installer", "arguments");
    i.bundlePath = unimplemented<QString()>("Installer", "bundlePath");
    i.processId = unimplemented<std::int64_t()>("Installer", "processId");
    i.isOnReadOnlyVolume = unimplemented<bool(const QString&)>("Installer", "isOnReadOnlyVolume");
    i.volumeOf = unimplemented<std::optional<QString>(const QString&)>("Installer", "volumeOf");
    i.canWrite = unimplemented<bool(const QString&)>("Installer", "canWrite");
    i.exists = unimplemented<bool(const QString&)>("Installer", "exists");
    i.makeStaging = unimplemented<QString(const QString&)>("Installer", "makeStaging");
    i.copyTree = unimplemented<void(const QString&, const QString&)>("Installer", "copyTree");
    i.replaceItem = unimplemented<void(const QString&, const QString&)>("Installer", "replaceItem");
    i.moveItem = unimplemented<void(const QString&, const QString&)>("Installer", "moveItem");
    i.removeTree = unimplemented<std::optional<QString>(const QString&)>("Installer", "removeTree");
    i.runningCopy = unimplemented<std::optional<RunningCopy>(const QString&)>("Installer", "runningCopy");
    i.hasEnded = unimplemented<bool(const RunningCopy&)>("Installer", "hasEnded");
    i.activate = unimplemented<QCoro::Task<void>(QString)>("Installer", "activate");
    i.askToQuit = unimplemented<QCoro::Task<void>(QString, RunningCopy)>("Installer", "askToQuit");
    i.processExists = unimplemented<bool(std::int64_t)>("Installer", "processExists");
    i.launch = unimplemented<void(const QString&, const QStringList&)>("Installer", "launch");
    i.reveal = unimplemented<void(const QString&, const QString&)>("Installer", "reveal");
    i.eject = unimplemented<QCoro::Task<void>(QString)>("Installer", "eject");
    return i;
}

} // namespace halvo
