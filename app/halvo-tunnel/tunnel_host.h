#pragma once

#include "platform/tunnel_control_channel.h"
#include "shared/tunnel_diagnostics.h"
#include "shared/vpn_surface_state.h"

#include <QDateTime>
#include <QVariantMap>

#include <functional>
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
        ContainerDir recordFolder;   // where the configuration record lives
        ContainerDir sharedFolder;   // where the files the application reads live
        LocalChannelListener::PeerCheck peerCheck;
        LocalChannelListener::CallerIdentity callerIdentity = LocalChannel::credentials;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    };

    explicit TunnelHost(Options options);
    ~TunnelHost();

    // Takes the bus name; false when it is refused.
    bool resume();

    // A start asked of the tunnel: runs the recorded configuration, or refuses.
    TunnelConfigCache::StartDecision start(const std::optional<QVariantMap>& options);
    void stop();
    TunnelDiagnostics::State diagnosticsState() const;

    static void log(const TunnelControl::Event& event);

private:
    Options options_;
    std::unique_ptr<TunnelControlListener> listener_;
    bool running_ = false;
    std::optional<QDateTime> startedAt_;
};

} // namespace halvo
