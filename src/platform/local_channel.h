#pragma once

#include "shared/error_base.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <exception>
#include <functional>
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

// The bus's credentials of a connection (its Unix user id and process id).
std::optional<PeerCredentials> credentials(const QDBusConnection& bus, const QString& name);
// The absolute path of a process's executable, or the error number of the lookup.
std::variant<QString, int> executableOf(std::uint32_t pid);

} // namespace LocalChannel

enum class LocalChannelErrorCase {
    unreachable,   // no bus, or the service cannot be started
    peerRejected,  // the name's owner is not the expected executable
    accessDenied,  // the service refused this caller
    badReply,      // a reply of the wrong shape
    failed         // any other error the bus delivered
};

// The payload is the bus's own detail, for debugging.
struct LocalChannelError : ErrorBase<LocalChannelError, LocalChannelErrorCase, QString> {
    static constexpr const char* typeName = "LocalChannelError";
    static constexpr CaseName<Case> caseNames[] = {{Case::unreachable, "unreachable"},
                                                   {Case::peerRejected, "peerRejected"},
                                                   {Case::accessDenied, "accessDenied"},
                                                   {Case::badReply, "badReply"},
                                                   {Case::failed, "failed"}};

    LocalChannelError(Case c, QString d = {}) : ErrorBase(c, d), value(c), detail(std::move(d)) {}
    // The same as kind() and payload(), under the names callers have always read.
    Case value;
    QString detail;
};

// The service's side: answers the calls to one object path, one at a time on the thread it lives
// on, after taking each caller's credentials from the bus and checking its executable.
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
    using CallerIdentity = std::function<std::optional<LocalChannel::PeerCredentials>(const QDBusConnection&, const QString& sender)>;
    using PeerCheck = std::function<bool(const LocalChannel::PeerCredentials&)>;
    // Called after a caller passed the check, before its request is served.
    using Accepted = std::function<void(const LocalChannel::PeerCredentials&)>;

    struct Options {
        QString serviceName;
        QString objectPath;
        QString interfaceName;
        QString introspection; // the <interface> element
        Handler handler;
        PeerCheck peerCheck;
        CallerIdentity callerIdentity = LocalChannel::credentials;
        Accepted accepted;
    };

    LocalChannelListener(QDBusConnection bus, Options options, QObject* parent = nullptr);
    ~LocalChannelListener() override;

    // Registers the object and takes the name; false when either is refused.
    bool resume();
    void invalidate();

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

private:
    void serve(const QDBusMessage& message);

    QDBusConnection bus_;
    Options options_;
    bool registered_ = false;
};

// Accepts a peer whose executable is exactly `path`.
LocalChannelListener::PeerCheck executableRequirement(const QString& path);

// The application's side: one call to the service, to the current owner of its name after that
// owner's executable passed the requirement. Throws LocalChannelError; a stop request ends it
// early with CancellationError (a request already sent may still be served).
QCoro::Task<QDBusMessage> callLocalChannel(QDBusConnection bus, QString serviceName, QString objectPath,
                                           QString interfaceName, QString member, QVariantList arguments,
                                           QString requiredExecutable, std::stop_token token = {});

} // namespace halvo
