/*
 * Locates the folder shared by the application and the tunnel service and keeps small state there
 * as files whose mere presence is the value. The lookups read the environment on each call, and
 * nothing is locked. The marker functions resolve the folder first, then create the file, stat it
 * or pass its path to removeTree(), which also clears the engine's scratch entries.
 */
#include "shared/app_group.h"

#include "shared/build_settings.h"
#include "shared/shared_file.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace halvo {

namespace {

void setMarker(const QString& name, bool on, const ContainerDir& container)
{
    const auto dir = AppGroup::resolve(container);
    if (!dir)
        return;
    const QString path = QDir(*dir).filePath(name);
    if (on) {
        // A plain write: the folder is not created first, and every error is ignored.
        QFile file(path);
        // Opening the file is enough to create it; it stays empty because markerExists() looks
        // only for the name.
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.close();
    } else {
        // Whatever stands at the name goes, as for the revoke-owed marker: a folder left there
        // would otherwise replay the marker's action at every launch.
        removeTree(path);
    }
}

bool markerExists(const QString& name, const ContainerDir& container)
{
    const auto dir = AppGroup::resolve(container);
    if (!dir)
        return false;
    // Links are followed, so a dangling one counts as no marker.
    struct stat st {};
    // Any stat failure, a permission error included, reads as no marker, while a folder at the
    // name counts as one.
    return ::stat(QFile::encodeName(QDir(*dir).filePath(name)).constData(), &st) == 0;
}

// Deletes one entry relative to an open folder and recurses with the child folder's own
// descriptor, so the walk does not resolve the whole path again at each step. Returns 0 or an
// errno value; a failing child does not keep its siblings from being deleted.
int removeAt(int parent, const char* name)
{
    struct stat st {};
    // A link is reported as itself here, so it is unlinked below like a plain file and its target
    // stays.
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT ? 0 : errno;
    // O_NOFOLLOW makes the open fail if a link took the folder's place after the check above.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        // Saved first because close() may change errno. After a successful fdopendir() the stream
        // owns the descriptor, and closedir() closes it.
        const int e = errno;
        ::close(fd);
        return e;
    }
    int first = 0;
    while (dirent* entry = ::readdir(d)) {
        const std::string child = entry->d_name;
        if (child == "." || child == "..")
            continue;
        const int e = removeAt(::dirfd(d), child.c_str());
        if (e && !first)
            first = e;
    }
    ::closedir(d);
    // A child that could not be deleted leaves the folder non-empty, so this call fails too.
    // Keeping the first error reports the cause: EACCES from the child, not ENOTEMPTY from here.
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT && !first)
        first = errno;
    return first;
}

} // namespace

int removeTree(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    return removeAt(AT_FDCWD, encoded.constData());
}

namespace AppGroup {

QString identifier()
{
    return QStringLiteral("group.") + BuildSettings::live().bundleIdentifier;
}

std::optional<QString> containerURL()
{
    const QString overridden = qEnvironmentVariable("HALVO_APP_GROUP_DIR");
    if (!overridden.isEmpty())
        return overridden;
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        const QString home = QDir::homePath();
        // QDir::homePath() falls back to the root folder when HOME is not set, so "/" means that
        // no home is known.
        if (home.isEmpty() || home == QDir::rootPath())
            return std::nullopt;
        base = home + QStringLiteral("/.local/share");
    }
    return QDir(base).filePath(identifier());
}

std::optional<QString> resolve(const ContainerDir& container)
{
    return container ? container : containerURL();
}

bool tunnelServiceOnSystemBus()
{
    // Just the exact value "session" picks the session bus; unset, empty or other text means the
    // system bus.
    return qEnvironmentVariable("HALVO_TUNNEL_BUS") != QStringLiteral("session");
}

QString userSharedFolder(const QString& runtimeFolder, std::uint32_t uid)
{
    return QDir(runtimeFolder).filePath(QString::number(uid));
}

std::optional<QString> tunnelSharedContainer()
{
    if (!qEnvironmentVariableIsEmpty("HALVO_APP_GROUP_DIR") || !tunnelServiceOnSystemBus())
        return containerURL();
    return userSharedFolder(QString::fromLatin1(tunnelRuntimeFolder), static_cast<std::uint32_t>(::getuid()));
}

std::optional<QString> ownerContainer(std::uint32_t uid)
{
    if (!qEnvironmentVariableIsEmpty("HALVO_APP_GROUP_DIR") || !tunnelServiceOnSystemBus())
        return containerURL();
    // getpwuid_r() stores the entry's strings in this buffer, so pw_dir is valid only while it
    // lives. An entry too large for it makes the call fail, which ends as no container.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return std::nullopt;
    const QString home = QFile::decodeName(found->pw_dir);
    if (QDir::isRelativePath(home) || home == QDir::rootPath())
        return std::nullopt;
    return installedContainer(home);
}

QString installedContainer(const QString& home)
{
    return QDir(home).filePath(QStringLiteral(".local/share/") + identifier());
}

std::optional<QUuid> configGeneration(const std::optional<QVariantMap>& providerConfiguration)
{
    if (!providerConfiguration)
        return std::nullopt;
    const QVariant value = providerConfiguration->value(Key::configGeneration);
    // A missing key gives an invalid QVariant, which fails this test as well.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    // Only the plain 36-character form, without braces, in either case; the all-zero one included.
    const QString text = value.toString();
    if (text.size() != 36)
        return std::nullopt;
    // QUuid::fromString() returns the null UUID for bad text, which could not be told from a valid
    // all-zero one, so the form is checked by hand first.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (hyphen ? c != u'-' : !hex)
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

void setOnDemandRearmPending(bool pending, const ContainerDir& container)
{
    setMarker(onDemandRearmPendingFileName, pending, container);
}

bool isOnDemandRearmPending(const ContainerDir& container)
{
    return markerExists(onDemandRearmPendingFileName, container);
}

void setSurfaceConnectPending(bool pending, const ContainerDir& container)
{
    setMarker(surfaceConnectPendingFileName, pending, container);
}

bool isSurfaceConnectPending(const ContainerDir& container)
{
    return markerExists(surfaceConnectPendingFileName, container);
}

bool setTunnelConfigRevokeOwed(bool owed, const ContainerDir& container)
{
    const auto dir = resolve(container);
    // Without a container no marker can exist, so clearing it succeeds and setting it fails.
    if (!dir)
        return !owed;
    const QString path = QDir(*dir).filePath(tunnelConfigRevokeOwedFileName);
    if (!owed)
        // Whatever stands at the name goes, a folder with everything in it included.
        return removeTree(path) == 0;
    if (!QDir().mkpath(*dir))
        return false;
    // commit() renames a finished temporary file onto the path. Unlike in setMarker(), a failure
    // reaches the caller.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.commit())
        return false;
    SharedFile::sweepSaveFileTemporaries(path);
    return true;
}

bool isTunnelConfigRevokeOwed(const ContainerDir& container)
{
    return markerExists(tunnelConfigRevokeOwedFileName, container);
}

std::vector<ScratchRemovalFailure> removeEngineScratch(const QString& directory)
{
    std::vector<ScratchRemovalFailure> failures;
    for (const char* name : {"Working", "Library/Caches", "cache.db", "configuration.json"}) {
        const QString entry = QString::fromLatin1(name);
        // A failure does not end the loop: if "Working" gives EACCES, the other three are still
        // tried.
        if (const int e = removeTree(QDir(directory).filePath(entry)))
            failures.push_back({entry, e});
    }
    return failures;
}

} // namespace AppGroup

} // namespace halvo
