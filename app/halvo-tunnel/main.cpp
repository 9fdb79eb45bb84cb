/*
 * Runs the tunnel service, or a single analytics fold for one user when started with the child
 * argument. The service side picks a bus, chooses folders and an analytics runner to suit it, then
 * brings up the TunnelHost and after it the VpnServiceHost, whose start, stop and message
 * callbacks lead into the first. Network changes are passed to the VPN host until the event loop
 * ends, and a termination signal shuts both hosts down before quitting.
 */
#include "tunnel_host.h"
#include "vpn_service_host.h"

#include "platform/network_monitor.h"
#include "platform/termination_signal.h"
#include "shared/tunnel_diagnostics.h"
#include "shared/halvo_log.h"
#include "shared/tunnel_paths.h"

#include <QCoreApplication>

#include <cstdlib>
#include <string_view>

using namespace halvo;

namespace {

// A folder systemd hands the service ($STATE_DIRECTORY, $RUNTIME_DIRECTORY: the first of a
// colon-separated list), else the installed default.
QString serviceFolder(const char* variable, const char* fallback)
{
    // "/run/a:/run/b" gives "/run/a". An unset variable, or a list that begins with a colon, gives
    // an empty string and so the fallback.
    const QString given = qEnvironmentVariable(variable).section(u':', 0, 0);
    return given.isEmpty() ? QString::fromLatin1(fallback) : given;
}

} // namespace

int main(int argc, char** argv)
{
    // The installed service folds a user's analytics in a child of its own, as that user.
    if (argc == 3 && std::string_view(argv[1]) == TunnelAnalyticsHost::childArgument)
        return TunnelAnalyticsHost::childMain(static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10)));

    // The child branch returns before this point, so a fold child has no application object, log
    // store or bus connection of its own.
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
    if (which == LocalChannel::Bus::system) {
        options.recordFolder = TunnelHost::privateFolder(serviceFolder("STATE_DIRECTORY", HALVO_TUNNEL_STATE_DIR));
        if (!options.recordFolder) {
            HalvoLog::fault(HalvoLog::vpn(), QStringLiteral("tunnel-control: the state folder is not private — not serving"));
            return 1;
        }
        // Each user's application reads the shared files from a folder of its own.
        const QString runtime = serviceFolder("RUNTIME_DIRECTORY", AppGroup::tunnelRuntimeFolder);
        // With userFolder set, the host has no shared folder until it knows who put the record.
        // The path is captured by value because the callback outlives this block.
        options.userFolder = [runtime](std::uint32_t uid) { return TunnelHost::openUserFolder(runtime, uid); };
        // Asked once per owner, when that owner's counts are first needed. The empty runner
        // returned without an owner makes a fold return at once, its counts staying in memory.
        options.analyticsRunner = [](std::optional<std::uint32_t> owner) -> TunnelAnalyticsHost::Runner {
            if (!owner)
                return {};
            return TunnelAnalyticsHost::asUser(*owner, QCoreApplication::applicationFilePath());
        };
    } else {
        // Off the system bus there is one user: the record and the shared files lie in the same
        // container, and the owner is ignored.
        options.sharedFolder = AppGroup::containerURL();
        options.recordFolder = options.sharedFolder;
        options.analyticsRunner = [](std::optional<std::uint32_t>) {
            return TunnelAnalyticsHost::inProcess([] { return AppGroup::containerURL(); });
        };
    }

    // Copied before the move below, which leaves nothing to rely on in options.
    const QString stateFolder = options.recordFolder.value_or(QString());
    TunnelHost host(std::move(options));
    if (!host.resume()) {
        HalvoLog::fault(HalvoLog::vpn(), QStringLiteral("tunnel-control: the service name is taken — not serving"));
        return 1;
    }
    const NetworkMonitor network = NetworkMonitor::liveValue();
    VpnServiceHost::Options vpnOptions;
    vpnOptions.bus = bus;
    vpnOptions.wirelessDefaultRoute = network.wirelessDefaultRoute;
    vpnOptions.stateFolder = stateFolder;
    // No start options are passed, so the recorded configuration decides. Whatever is not a
    // refusal counts as started.
    vpnOptions.start = [&host] { return !std::holds_alternative<TunnelConfigCache::Refused>(host.start(std::nullopt).outcome); };
    vpnOptions.stop = [&host] { host.stop(); };
    vpnOptions.providerMessage = [&host](const QByteArray& message) {
        return message == TunnelDiagnostics::stateKey.toUtf8() ? host.diagnosticsState().encode() : QByteArray();
    };
    VpnServiceHost vpn(std::move(vpnOptions));
    if (!vpn.resume()) {
        HalvoLog::fault(HalvoLog::vpn(), QStringLiteral("tunnel-control: the VPN service object is taken — not serving"));
        return 1;
    }
    // Called once by hand, so that the first state does not depend on the observer firing when it
    // is registered.
    vpn.networkChanged();
    const auto stopFollowing = network.observe([&vpn] { vpn.networkChanged(); });
    // A shutdown, a reboot or a stop of the unit while connected: the session ends as after a
    // stop, its protected time folded, before the service exits.
    TerminationSignal::observe(&app, [&] {
        HalvoLog::notice(HalvoLog::vpn(), QStringLiteral("tunnel-control: asked to end — stopping the tunnel"));
        vpn.shutdown();
        // Blocks until the usage folds have ended, so the loop is asked to quit only after that.
        host.shutdown();
        QCoreApplication::quit();
    });
    HalvoLog::notice(HalvoLog::vpn(), QStringLiteral("tunnel-control: listening"));
    const int code = QCoreApplication::exec();
    // The observer refers to vpn, a local of this function, and has to be gone before vpn is
    // destroyed.
    stopFollowing();
    return code;
}
