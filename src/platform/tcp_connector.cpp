/*
 * Opens TCP connections just to learn their outcome, and offers a test connector that opens none.
 * In the live one, the socket's signals lead to a single closing step that reports once, while the
 * returned function cancels silently. In the test one, attempts are recorded in state shared with
 * the connectors and cancel functions, and settle() delivers the outcomes.
 */
#include "platform/tcp_connector.h"

#include "shared/unimplemented.h"

#include <QPointer>
#include <QTcpSocket>

namespace halvo {

TcpConnector TcpConnector::liveValue()
{
    return TcpConnector{[](const QString& host, quint16 port, OnOutcome onOutcome) -> Cancel {
        // The QPointer turns null when the socket is deleted, which makes a late or repeated
        // cancel do nothing. The socket has no parent; finishing or cancelling deletes it.
        QPointer<QTcpSocket> socket = new QTcpSocket;
        auto finish = [socket, onOutcome = std::make_shared<OnOutcome>(std::move(onOutcome))](Outcome outcome) {
            if (!socket || !*onOutcome)
                return;
            // Emptying the shared callback first makes a further signal return at the check above.
            auto report = std::exchange(*onOutcome, nullptr);
            socket->abort();
            // Deferred because this runs inside one of the socket's own signals.
            socket->deleteLater();
            report(outcome);
        };
        QObject::connect(socket, &QTcpSocket::connected, socket, [finish] { finish(Outcome::ready); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [finish] { finish(Outcome::failed); });
        socket->connectToHost(host, port);
        return [socket] {
            if (!socket)
                return;
            // Cuts the signal connections before aborting, so no outcome can get through.
            socket->disconnect();
            socket->abort();
            socket->deleteLater();
        };
    }};
}

TcpConnector TcpConnector::placeholder()
{
    return TcpConnector{unimplemented<Cancel(const QString&, quint16, OnOutcome)>("TcpConnector", "connect")};
}

struct TestTcpConnector::State {
    struct Entry {
        Attempt attempt;
        TcpConnector::OnOutcome onOutcome;
    };
    // Entries are never removed, so an index stays valid as long as the state does.
    std::vector<Entry> entries;
    int mostOpen = 0;

    int open() const
    {
        int n = 0;
        for (const auto& e : entries)
            n += !e.attempt.cancelled && !e.attempt.settled;
        return n;
    }
};

TestTcpConnector::TestTcpConnector() : state_(std::make_shared<State>())
{
}

TcpConnector TestTcpConnector::connector()
{
    return TcpConnector{
        [state = state_](const QString& host, quint16 port, TcpConnector::OnOutcome onOutcome) -> TcpConnector::Cancel {
            const auto index = state->entries.size();
            state->entries.push_back({Attempt{host, port}, std::move(onOutcome)});
            state->mostOpen = std::max(state->mostOpen, state->open());
            // Holds an index and not a pointer, because growing the vector moves the entries.
            return [state, index] { state->entries[index].attempt.cancelled = true; };
        }};
}

int TestTcpConnector::attempts() const
{
    return int(state_->entries.size());
}
const TestTcpConnector::Attempt& TestTcpConnector::attempt(int index) const
{
    return state_->entries.at(size_t(index)).attempt;
}
int TestTcpConnector::open() const
{
    return state_->open();
}
int TestTcpConnector::mostOpen() const
{
    return state_->mostOpen;
}

void TestTcpConnector::settle(int index, TcpConnector::Outcome outcome)
{
    auto& entry = state_->entries.at(size_t(index));
    if (entry.attempt.cancelled || entry.attempt.settled)
        return;
    entry.attempt.settled = true;
    // Moved out before it runs: the callback may start another connection, which can reallocate
    // the entries and leave `entry` dangling.
    if (auto report = std::exchange(entry.onOutcome, nullptr))
        report(outcome);
}

} // namespace halvo
