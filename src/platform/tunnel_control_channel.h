#pragma once

#include "platform/local_channel.h"
#include "shared/tunnel_control.h"

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <stop_token>

namespace halvo {

// The tunnel service's end of the tunnel-control channel: one object on the bus whose four methods
// run against the configuration record for the calling user, one request at a time.
class TunnelControlListener {
public:
    struct Options {
        ContainerDir container; // the record's folder; the shared container when absent
        // Each event with the user id of the caller it came from, so the host can put it on record.
        std::function<void(const TunnelControl::Event&, std::uint32_t caller)> report;
        LocalChannelListener::PeerCheck peerCheck;      // the installed application when empty
        LocalChannel::CredentialsLookup callerIdentity; // the configured bus when empty
        TunnelControl::StartCounter* starts = nullptr;  // the process's counter when null
        std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    };

    // The largest configuration a put may carry: twice the largest answer the service's transport
    // accepts, room for the rewrites. A larger one is refused as invalid before anything else.
    static constexpr qsizetype maxConfigBytes = 8 * 1024 * 1024;

    TunnelControlListener(QDBusConnection bus, Options options);
    ~TunnelControlListener();

    bool resume();
    void invalidate();

    static QString introspection();

private:
    LocalChannelListener::Response serve(const LocalChannelListener::Request& request);

    Options options_;
    std::unique_ptr<LocalChannelListener> listener_;
};

// The application's thin call layer: each call opens the way to the service afresh (activating it
// when needed), checks who owns the name and returns the raw reply. Throws LocalChannelError; time
// limits and retries belong to the caller.
class TunnelControlConnection {
public:
    explicit TunnelControlConnection(QDBusConnection bus, QString requiredExecutable = TunnelControl::extensionRequirement());
    // On the configured bus, to the installed service (or the built one in a development build).
    static TunnelControlConnection live();

    // A stop request ends a call early with CancellationError.
    QCoro::Task<std::int64_t> put(QByteArray config, bool killSwitch, QByteArray account, std::stop_token token = {});
    QCoro::Task<std::int64_t> setKillSwitch(bool on, std::stop_token token = {});
    QCoro::Task<std::int64_t> revoke(std::stop_token token = {});
    QCoro::Task<TunnelControl::State> state(std::stop_token token = {});

private:
    QCoro::Task<QDBusMessage> call(QString member, QVariantList arguments, std::stop_token token);

    QDBusConnection bus_;
    QString requiredExecutable_;
};

// The journal lines of a refused caller and of a failed credentials look-up, for every object the
// tunnel service serves on its bus name.
void logRefusedCaller(const LocalChannelListener::Refusal& refusal);
void logFailedLookup(const QString& sender, int suppressed);

} // namespace halvo
