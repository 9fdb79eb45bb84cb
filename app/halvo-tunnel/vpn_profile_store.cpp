/*
 * Stores one VPN profile as a JSON object, with its saver's uid as one more key. A write encodes
 * the document, checks its size, replaces the file through a temporary and syncs the folder; a
 * read checks the file's type and owner before decoding. No profile is held in memory between
 * calls. Callers use saved before write to stamp the owner, and shownTo after read to blank
 * another user's values.
 */
#include "vpn_profile_store.h"

#include "shared/halvo_log.h"
#include "shared/json_validity.h"
#include "shared/shared_file.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo {

namespace {

const QString ownerKey = QStringLiteral("providerConfigurationOwner");

const QLoggingCategory& vpnLog()
{
    return HalvoLog::category("vpn");
}

bool syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

QByteArray encode(const StoredVpnProfile& stored)
{
    QJsonObject object = stored.profile.toJson();
    if (stored.configurationOwner)
        object.insert(ownerKey, static_cast<qint64>(*stored.configurationOwner));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<StoredVpnProfile> decode(const QByteArray& bytes)
{
    if (!JsonValidity::isObjectDocument(bytes))
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    auto profile = VpnProfile::fromJson(object);
    if (!profile)
        return std::nullopt;
    StoredVpnProfile stored{std::move(*profile), std::nullopt};
    const QJsonValue owner = object.value(ownerKey);
    // toInteger gives -1 for a number that is not whole, so 1000.5 fails the range check and the
    // document is refused, while 1000 becomes the owner. A missing key leaves the owner empty.
    const qint64 uid = owner.toInteger(-1);
    if (owner.isDouble() && uid >= 0 && uid <= static_cast<qint64>(UINT32_MAX))
        stored.configurationOwner = static_cast<std::uint32_t>(uid);
    else if (!owner.isUndefined())
        return std::nullopt;
    return stored;
}

} // namespace

namespace VpnProfileStore {

QString fileName()
{
    return QStringLiteral("vpn-profile.json");
}

std::optional<StoredVpnProfile> read(const QString& folder)
{
    const QString path = QDir(folder).filePath(fileName());
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // lstat describes a link itself and not its target, so a link fails the regular-file test.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        HalvoLog::error(vpnLog(), QStringLiteral("vpn-service: the stored profile is not this service's own file — read as none"));
        return std::nullopt;
    }
    const auto bytes = SharedFile::read(path);
    auto stored = bytes ? decode(*bytes) : std::nullopt;
    if (!stored)
        HalvoLog::error(vpnLog(), QStringLiteral("vpn-service: the stored profile is unreadable — read as none"));
    return stored;
}

WriteResult write(const QString& folder, const StoredVpnProfile& stored)
{
    const QByteArray bytes = encode(stored);
    if (bytes.size() > SharedFile::maxBytes)
        return WriteResult::tooLarge;
    const QString path = QDir(folder).filePath(fileName());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return WriteResult::failed;
    // Set before commit renames the temporary into place, so the document never appears under its
    // name with wider permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(bytes);
    // A failed write above surfaces here, as commit then returns false. The rename is an entry in
    // the folder, so the folder is synced too for it to survive a power loss.
    if (!file.commit() || !syncFolder(folder))
        return WriteResult::failed;
    SharedFile::sweepSaveFileTemporaries(path);
    return WriteResult::written;
}

VpnProfile shownTo(const StoredVpnProfile& stored, std::uint32_t uid)
{
    VpnProfile shown = stored.profile;
    // An empty owner equals no uid, so a document without one shows nulls to everybody.
    if (stored.configurationOwner == uid)
        return shown;
    for (auto it = shown.providerConfiguration.begin(); it != shown.providerConfiguration.end(); ++it)
        *it = QJsonValue(QJsonValue::Null);
    return shown;
}

StoredVpnProfile saved(const VpnProfile& incoming, std::uint32_t uid)
{
    return {incoming, uid};
}

} // namespace VpnProfileStore

} // namespace halvo
