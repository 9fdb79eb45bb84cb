#pragma once

#include "shared/error_base.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <variant>

namespace halvo {

// A privileged local channel between the application and a service over D-Bus: the service owns a
// well-known name and checks every caller's executable; the application talks only to a name owner
// whose executable is the expected one.
namespace LocalChannel {

enum class Bus { system, session };

// HALVO_TUNNEL_BUS=session picks the session bus (the demo and the tests); the system bus otherwise.
Bus configuredBus();
QDBusConnection connection(Bus bus);

struct PeerCredentials {
    std::uint32_t uid = 0;
    std::uint32_t pid = 0;
    friend bool operator==(const PeerCredentials&, const PeerCredentials&) = default;
};

// The answer of a credentials look-up: none when it failed or timed out.
using CredentialsAnswer = std::function<void(std::optional<PeerCredentials>)>;
// Looks up the bus's credentials of a connection (its Unix user id and process id) without
// waiting; the answer comes later, on the calling thread's event loop.
using CredentialsLookup = std::function<void(const QString& name, CredentialsAnswer answer)>;

// Look-ups through `bus`. A connection of their own keeps the answers from queueing behind the
// calls a service is sent (a flood of large calls stops a connection from reading).
CredentialsLookup credentialsLookup(QDBusConnection bus);
// A connection of the service's own to the bus, for those look-ups.
QDBusConnection lookupConnection(Bus bus);

// The absolute path of a process's executable, or the error number of the lookup.
std::variant<QString, int> executableOf(std::uint32_t pid);
// The same as a text for the log: the path, or why it could not be read.
QString describeExecutable(std::uint32_t pid);

} // namespace LocalChannel

enum class LocalChannelErrorCase {
    unreachable,  // no bus, or the service cannot be started
    peerRejected, // the name's owner is not the expected executable
    accessDenied, // the service refused this caller
    badReply,     // a reply of the wrong shape
    failed,       // any other error the bus delivered
    interrupted   // the checked owner or the connection went away before the reply
};

// The payload is the bus's own detail, for debugging.
struct LocalChannelError : ErrorBase<LocalChannelError, LocalChannelErrorCase, QString> {
    static constexpr const char* typeName = "LocalChannelError";
    static constexpr CaseName<Case> caseNames[] = {{Case::unreachable, "unreachable"},
                                                   {Case::peerRejected, "peerRejected"},
                                                   {Case::accessDenied, "accessDenied"},
                                                   {Case::badReply, "badReply"},
                                                   {Case::failed, "failed"},
                                                   {Case::interrupted, "interrupted"}};

    LocalChannelError(Case c, QString d = {}) : ErrorBase(c, d), value(c), detail(std::move(d)) {}
    // The same as kind() and payload(), under the names callers have always read.
    Case value;
    QString detail;
};

// The service's side: answers the calls to one object path, one at a time on the thread it lives
// on, after taking each caller's credentials from the bus and checking its executable. Callers
// take turns: each connection's calls are answered in order, one call of each waiting connection
// at a time, so a flood from one caller delays another's call only by what the bus queued ahead
// of it. Quick calls (cheap and read-only) take turns in a lane of their own that alternates with
// the other calls, so a flood spread over many connections holds one up by one call at most.
class LocalChannelListener : public QDBusVirtualObject {
    Q_OBJECT
public:
    struct Request {
        QString member;
        QString signature;
        QVariantList arguments;
        LocalChannel::PeerCredentials caller;
    };
    struct Error {
        QString name;
        QString message;
    };
    using Response = std::variant<QVariantList, Error>;
    using Handler = std::function<Response(const Request&)>;
    using PeerCheck = std::function<bool(const LocalChannel::PeerCredentials&)>;
    // Called after a caller passed the check, before its request is served.
    using Accepted = std::function<void(const LocalChannel::PeerCredentials&)>;
    struct Refusal {
        LocalChannel::PeerCredentials caller;
        QString executable; // what the caller ran when it was refused
        int suppressed = 0; // refusals and failed look-ups left unreported since the last report
    };
    // A caller that failed the check: reported once per connection, at most `reportsPerMinute`
    // times a minute together with failed look-ups.
    using Refused = std::function<void(const Refusal&)>;
    // A caller whose credentials could not be looked up; its waiting calls fail (not refused).
    using LookupFailed = std::function<void(const QString& sender, int suppressed)>;
    static constexpr int reportsPerMinute = 10;

    struct Options {
        QString serviceName;
        QString objectPath;
        QString interfaceName;
        QString introspection; // the <interface> element
        Handler handler;
        // Whether a member is quick; none is when empty.
        std::function<bool(const QString& member)> quick;
        PeerCheck peerCheck;
        // Look-ups on a connection of their own to the configured bus when empty.
        LocalChannel::CredentialsLookup callerIdentity;
        Accepted accepted;
        Refused refused;
        LookupFailed lookupFailed;
        std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    };

    LocalChannelListener(QDBusConnection bus, Options options, QObject* parent = nullptr);
    ~LocalChannelListener() override;

    // Registers the object and takes the name; false when either is refused.
    bool resume();
    void invalidate();

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

private:
    // One connection with calls waiting.
    struct Caller {
        std::uint64_t id = 0;
        std::deque<QDBusMessage> calls;
        std::optional<LocalChannel::PeerCredentials> credentials; // once looked up
    };

    void enqueue(const QDBusMessage& message);
    void lookedUp(const QString& sender, std::uint64_t id, const std::optional<LocalChannel::PeerCredentials>& found);
    void schedule();
    void serveNext();
    void serve(const QDBusMessage& message, const LocalChannel::PeerCredentials& caller);
    // Whether a report may go out now; counts the ones held back.
    bool mayReport();

    QDBusConnection bus_;
    Options options_;
    bool registered_ = false;
    std::map<QString, Caller> callers_;
    std::deque<QString> turns_; // senders with calls waiting, next turn first
    std::uint64_t nextCallerId_ = 0;
    bool scheduled_ = false;
    bool lastWasQuick_ = false;
    QSet<QString> refusedConnections_;
    std::chrono::steady_clock::time_point reportWindow_{};
    int reportsInWindow_ = 0;
    int suppressedReports_ = 0;
};

// Accepts a peer whose executable is exactly `path`.
LocalChannelListener::PeerCheck executableRequirement(const QString& path);

// The application's side: one call to the service, to the current owner of its name after that
// owner's executable passed the requirement. Throws LocalChannelError; a stop request ends it
// early with CancellationError (a request already sent may still be served).
QCoro::Task<QDBusMessage> callLocalChannel(QDBusConnection bus, QString serviceName, QString objectPath, QString interfaceName,
                                           QString member, QVariantList arguments, QString requiredExecutable,
                                           std::stop_token token = {});

} // namespace halvo
