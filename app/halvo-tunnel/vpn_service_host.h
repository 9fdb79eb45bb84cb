#pragma once

#include "platform/local_channel.h"
#include "shared/vpn_service.h"

#include <QByteArray>
#include <QDateTime>
#include <QDBusConnection>

#include <functional>
#include <memory>
#include <optional>

namespace halvo {

// The service's VPN role on "/VpnService": keeps the machine's one profile as a JSON document in
// its state folder and runs the connection's states. A start runs the host's start (the sealed
// record decides); nothing here carries packets.
class VpnServiceHost {
public:
    struct Options {
        QDBusConnection bus = QDBusConnection(QString());
        QString stateFolder;
        LocalChannelListener::PeerCheck peerCheck;      // the installed application when empty
        LocalChannel::CredentialsLookup callerIdentity; // the configured bus when empty
        std::function<bool()> start;                    // true when the tunnel runs
        std::function<void()> stop;
        // Answers a message the application sends to the running tunnel (bytes in, bytes out).
        std::function<QByteArray(const QByteArray&)> providerMessage;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        // Whether the default route leaves through a wireless interface.
        std::function<bool()> wirelessDefaultRoute = [] { return false; };
    };

    explicit VpnServiceHost(Options options);
    ~VpnServiceHost();

    bool resume();
    // The service is ending: a running tunnel goes down as after a stop.
    void shutdown();
    // At service start and on every network change: an armed profile whose rule matches starts the
    // tunnel; a refused start waits for the next of these.
    void networkChanged();

    VpnStatus status() const { return status_; }
    static QString introspection();

private:
    LocalChannelListener::Response serve(const LocalChannelListener::Request& request);
    LocalChannelListener::Response answer(const LocalChannelListener::Request& request);
    LocalChannelListener::Response startTunnel(const QString& id);
    void stopTunnel();
    void setStatus(VpnStatus status);

    Options options_;
    std::unique_ptr<LocalChannelListener> listener_;
    VpnStatus status_ = VpnStatus::disconnected;
    std::optional<QDateTime> connectedSince_;
};

} // namespace halvo
