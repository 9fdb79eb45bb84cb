#include "tunnel_host.h"

#include "shared/halvo_log.h"
#include "shared/tunnel_paths.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace halvo;

namespace {

// The record's folder on an installed system: root's alone, never a folder a user can write.
std::optional<QString> privateStateFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::nullopt;
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return std::nullopt;
    return folder;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("halvo-tunnel"));
    LogStore::install();

    const LocalChannel::Bus which = LocalChannel::configuredBus();
    QDBusConnection bus = LocalChannel::connection(which);
    if (!bus.isConnected()) {
        HalvoLog::fault(HalvoLog::vpn(), QStringLiteral("tunnel-control: no message bus — %1").arg(bus.lastError().message()));
        return 1;
    }

    TunnelHost::Options options;
    options.bus = bus;
    options.sharedFolder = AppGroup::containerURL();
    if (which == LocalChannel::Bus::system) {
        options.recordFolder = privateStateFolder(QStringLiteral(HALVO_TUNNEL_STATE_DIR));
        if (!options.recordFolder) {
            HalvoLog::fault(HalvoLog::vpn(), QStringLiteral("tunnel-control: the state folder is not private — not serving"));
            return 1;
        }
    } else {
        options.recordFolder = options.sharedFolder;
    }

    TunnelHost host(std::move(options));
    if (!host.resume()) {
        HalvoLog::fault(HalvoLog::vpn(), QStringLiteral("tunnel-control: the service name is taken — not serving"));
        return 1;
    }
    HalvoLog::notice(HalvoLog::vpn(), QStringLiteral("tunnel-control: listening"));
    return QCoreApplication::exec();
}
