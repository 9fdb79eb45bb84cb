#pragma once

#include "platform/tcp_connector.h"
#include "store/clock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace halvo {

// A node's latency: the mean time to open a plain TCP connection to it, over three samples taken
// at once. Never fails; a sample that fails, is refused or passes the deadline is missing.
struct PingClient {
    static constexpr int samplesPerMeasurement = 3;
    static constexpr quint16 port = 443;
    static constexpr Clock::Duration deadline = std::chrono::seconds(2);

    // The mean of the samples that succeeded, none when none did. A stop ends every sample at once.
    std::function<QCoro::Task<std::optional<Clock::Duration>>(QString host, std::stop_token token)> measure;

    // One sample: the time from just before the connection starts until it is ready, or none when it
    // fails, is cancelled or is not ready within the deadline.
    static QCoro::Task<std::optional<Clock::Duration>> tcpConnectSample(TcpConnector connector, Clock clock, quint16 port,
                                                                        QString host, std::stop_token token);

    static PingClient make(TcpConnector connector, Clock clock, quint16 port = PingClient::port);
    // Port 443; a development build takes HALVO_PING_PORT instead, so the stand-in's nodes answer.
    static PingClient liveValue();
    static PingClient placeholder();
};

} // namespace halvo
