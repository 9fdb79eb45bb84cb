/*
 * Measures the delay to a host as the mean time its TCP connections take to open. Each sample
 * races the connector's callback against a deadline; the first to claim the shared race sets the
 * result and wakes the waiting coroutine. The measurement starts its samples together, averages
 * those that connected and gives none when no sample did.
 */
#include "services/nodes/ping_client.h"

#include "shared/build_settings_values.h"
#include "shared/cancellation.h"
#include "shared/unimplemented.h"
#include "store/wakeup.h"

#include <memory>
#include <vector>

namespace halvo {

namespace {

// The first of ready, failed, cancelled or deadline claims the sample; later ones are ignored.
struct SampleRace {
    bool fired = false;
    std::optional<Clock::Duration> result;
    std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();

    void claim(std::optional<Clock::Duration> value)
    {
        // A successful sample cancels its connection and stops its deadline afterwards; this check
        // keeps the claims that follow from replacing the measured time with none.
        if (fired)
            return;
        fired = true;
        result = value;
        wakeup->wake();
    }
};

QCoro::Task<void> deadlineChild(Clock clock, std::shared_ptr<SampleRace> race, TcpConnector::Cancel cancel, std::stop_token token)
{
    try {
        co_await clock.sleep(PingClient::deadline, token);
    } catch (const CancellationError&) {
    }
    // Ran out or was cancelled: either way the connection ends and the sample, if still open, is missing.
    cancel();
    // Also reached after the sample was decided, when the deadline is merely being stopped; the
    // claim then changes nothing.
    race->claim(std::nullopt);
}

quint16 livePort()
{
#if HALVO_CFG_ALLOW_SETTINGS_OVERRIDE
    // Accepts 1 to 65535; an unset variable, text that is no number, 0 or 65536 falls through to
    // the default port.
    bool ok = false;
    const uint value = qEnvironmentVariable("HALVO_PING_PORT").toUInt(&ok);
    if (ok && value > 0 && value <= 65535)
        return quint16(value);
#endif
    return PingClient::port;
}

} // namespace

QCoro::Task<std::optional<Clock::Duration>> PingClient::tcpConnectSample(TcpConnector connector, Clock clock, quint16 port,
                                                                         QString host, std::stop_token token)
{
    // Shared, because the connector's callback and the deadline each keep a reference to it.
    auto race = std::make_shared<SampleRace>();
    // Taken before connect() so that the whole set-up counts towards the time.
    const Clock::Instant start = clock.now();
    TcpConnector::Cancel cancel = connector.connect(host, port, [race, clock, start](TcpConnector::Outcome outcome) {
        if (outcome == TcpConnector::Outcome::ready)
            race->claim(clock.now() - start);
        else
            race->claim(std::nullopt);
    });

    std::stop_source deadlineStop;
    // The deadline needs a stop source of its own, since the sample must also end it after a
    // success. A caller's token that is already stopped runs this callback at once, so the
    // deadline starts out cancelled.
    std::stop_callback followCaller(token, [&deadlineStop] { deadlineStop.request_stop(); });
    QCoro::Task<void> deadline = deadlineChild(clock, race, cancel, deadlineStop.get_token());

    // Waits without the token: a caller's stop arrives through the deadline, which claims the race
    // and wakes this line.
    co_await WakeupAwaiter(race->wakeup, {});
    cancel();
    // Cuts the sleep short; without it the await below would last until the full deadline even
    // after a quick connection.
    deadlineStop.request_stop();
    co_await deadline;
    co_return race->result;
}

PingClient PingClient::make(TcpConnector connector, Clock clock, quint16 port)
{
    return PingClient{[connector, clock, port](QString host, std::stop_token token) -> QCoro::Task<std::optional<Clock::Duration>> {
        std::vector<QCoro::Task<std::optional<Clock::Duration>>> samples;
        // QCoro tasks start running when called, so the samples overlap and awaiting them in turn
        // takes about as long as the slowest. The captures are used only here, before the first
        // co_await; they live in the closure, not in the coroutine's frame.
        for (int i = 0; i < samplesPerMeasurement; ++i)
            samples.push_back(tcpConnectSample(connector, clock, port, host, token));
        Clock::Duration total{0};
        int count = 0;
        for (auto& sample : samples) {
            if (auto value = co_await sample) {
                total += *value;
                ++count;
            }
        }
        if (count == 0)
            co_return std::nullopt;
        // Missing samples do not weigh on the mean: 20 ms and 40 ms beside a failed one give 30
        // ms.
        co_return total / count;
    }};
}

PingClient PingClient::liveValue()
{
    static const PingClient client = make(TcpConnector::liveValue(), Clock::liveValue(), livePort());
    return client;
}

PingClient PingClient::placeholder()
{
    return PingClient{
        unimplemented<QCoro::Task<std::optional<Clock::Duration>>(QString, std::stop_token)>("PingClient", "measure")};
}

} // namespace halvo
