#pragma once

#include "platform/tunnel_control_channel.h"
#include "platform/vpn_log.h"
#include "shared/halvo_log.h"
#include "tunnel_analytics_host.h"
#include "shared/tunnel_diagnostics.h"
#include "shared/vpn_surface_state.h"

#include <QDateTime>
#include <QThreadPool>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace halvo {

// The tunnel service's host: serves the control channel, logs what it reports, and keeps the
// diagnostics ring and the surface snapshot. It carries no packets: a start only decides which
// recorded configuration would run.
class TunnelHost {
public:
    struct Options {
        QDBusConnection bus = QDBusConnection(QString());
        ContainerDir recordFolder; // where the configuration record lives
        ContainerDir sharedFolder; // where the files the application reads live
        // Installed: the folder of the user whose configuration the service holds (the putter of
        // the record), in place of sharedFolder; none while it holds no one's.
        std::function<std::optional<QString>(std::uint32_t uid)> userFolder;
        LocalChannelListener::PeerCheck peerCheck;
        LocalChannel::CredentialsLookup callerIdentity; // the configured bus when empty
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        // How the usage counts are folded for the user whose configuration is held (none: not at all).
        std::function<TunnelAnalyticsHost::Runner(std::optional<std::uint32_t> owner)> analyticsRunner;
    };

    explicit TunnelHost(Options options);
    ~TunnelHost();

    // Takes the bus name; false when it is refused.
    bool resume();

    // A start asked of the tunnel: runs the recorded configuration, or refuses.
    TunnelConfigCache::StartDecision start(const std::optional<QVariantMap>& options);
    void stop();
    // The service is ending: stops a running tunnel and waits until its usage is folded.
    void shutdown();
    TunnelDiagnostics::State diagnosticsState() const;

    // The engine's cache file for the configuration held now: in its owner's container, as the
    // owner's application names it ("" while no one's is held or the owner has no container).
    QString engineCacheFile() const;
    // Whether a usage fold is under way (it runs off this thread).
    bool folding() const;

    static void log(const TunnelControl::Event& event, std::uint32_t caller);

    // The service's own state folder: created with its parents, then accepted only as a real
    // folder of this process's user that no one else can enter (made 0700).
    static std::optional<QString> privateFolder(const QString& path);
    // The folder below `runtimeFolder` (this process's own, not writable by others) that one user
    // owns alone: created 0700 for that user, opened without following links.
    static std::optional<QString> openUserFolder(const QString& runtimeFolder, std::uint32_t uid);

    // The folder the shared files go to now.
    const ContainerDir& sharedFolder() const { return shared_; }

private:
    using Owner = std::optional<std::uint32_t>;

    std::optional<TunnelConfigCache::Record> heldRecord() const;
    void followPutter();
    // Removes the temporary files that writes killed half-way left beside the shared files.
    void sweepShared() const;
    void record(TunnelDiagnostics::Event event, std::optional<std::int64_t> detail);
    void updateSurface(const std::function<void(VPNSurfaceState&)>& change);
    // The usage counts of one owner, kept apart so that none land in another's folder.
    TunnelAnalyticsHost& analyticsOf(const Owner& owner);

    Options options_;
    ContainerDir shared_;
    std::unique_ptr<TunnelControlListener> listener_;
    Owner owner_;
    bool running_ = false;
    Owner runningOwner_; // whose configuration the running tunnel started with
    std::optional<QDateTime> startedAt_;
    std::map<Owner, std::unique_ptr<TunnelAnalyticsHost>> analytics_;
    QThreadPool folds_; // one fold at a time, off the thread that serves the bus
};

} // namespace halvo
