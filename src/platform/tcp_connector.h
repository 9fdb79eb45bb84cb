#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace halvo {

// Plain TCP connections opened only to see whether, and when, they become ready (no TLS, no
// data). Main thread only.
struct TcpConnector {
    enum class Outcome { ready, failed };
    using OnOutcome = std::function<void(Outcome)>;
    // Aborts the connection; afterwards its outcome is never reported. Safe to call twice.
    using Cancel = std::function<void()>;

    // Starts connecting to `host` (an address or a name) on `port`; `onOutcome` runs at most once,
    // later, on the main thread.
    std::function<Cancel(const QString& host, quint16 port, OnOutcome onOutcome)> connect;

    // QTcpSocket, aborted as soon as the outcome is known.
    static TcpConnector liveValue();
    static TcpConnector placeholder();
};

// A connector whose connections the test settles one by one.
class TestTcpConnector {
public:
    struct Attempt {
        QString host;
        quint16 port = 0;
        bool cancelled = false;
        bool settled = false;
    };

    TestTcpConnector();

    TcpConnector connector();

    int attempts() const;
    const Attempt& attempt(int index) const;
    // Connections started and neither settled nor cancelled.
    int open() const;
    // The most that were open at once.
    int mostOpen() const;
    // Reports an outcome for attempt `index` (ignored by the connector once cancelled).
    void settle(int index, TcpConnector::Outcome outcome);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace halvo
