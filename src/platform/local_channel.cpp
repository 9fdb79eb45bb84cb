#include "platform/local_channel.h"

#include "shared/app_group.h"
#include "shared/cancellation.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QMetaObject>

#include <cerrno>
#include <climits>
#include <coroutine>
#include <memory>
#include <unistd.h>

namespace halvo {

namespace {

const QString dbusService = QStringLiteral("org.freedesktop.DBus");
const QString dbusPath = QStringLiteral("/org/freedesktop/DBus");
const QString dbusInterface = QStringLiteral("org.freedesktop.DBus");

QDBusMessage busCall(const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(dbusService, dbusPath, dbusInterface, method);
    message.setArguments(arguments);
    return message;
}

std::optional<LocalChannel::PeerCredentials> parseCredentials(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    const QVariantMap map = qdbus_cast<QVariantMap>(reply.arguments().first());
    if (!map.contains(QStringLiteral("UnixUserID")) || !map.contains(QStringLiteral("ProcessID")))
        return std::nullopt;
    return LocalChannel::PeerCredentials{map.value(QStringLiteral("UnixUserID")).toUInt(),
                                         map.value(QStringLiteral("ProcessID")).toUInt()};
}

} // namespace

namespace LocalChannel {

Bus configuredBus()
{
    return AppGroup::tunnelServiceOnSystemBus() ? Bus::system : Bus::session;
}

QDBusConnection connection(Bus bus)
{
    return bus == Bus::session ? QDBusConnection::sessionBus() : QDBusConnection::systemBus();
}

std::optional<PeerCredentials> credentials(const QDBusConnection& bus, const QString& name)
{
    return parseCredentials(bus.call(busCall(QStringLiteral("GetConnectionCredentials"), {name})));
}

std::variant<QString, int> executableOf(std::uint32_t pid)
{
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink(link.constData(), buffer, PATH_MAX);
    if (n < 0)
        return errno;
    return QFile::decodeName(QByteArray(buffer, n));
}

} // namespace LocalChannel

LocalChannelListener::PeerCheck executableRequirement(const QString& path)
{
    return [path](const LocalChannel::PeerCredentials& peer) {
        const auto exe = LocalChannel::executableOf(peer.pid);
        const auto* found = std::get_if<QString>(&exe);
        // A replaced binary reads back with " (deleted)" and so no longer matches.
        return found && !path.isEmpty() && *found == path;
    };
}

LocalChannelListener::LocalChannelListener(QDBusConnection bus, Options options, QObject* parent)
    : QDBusVirtualObject(parent), bus_(std::move(bus)), options_(std::move(options))
{
}

LocalChannelListener::~LocalChannelListener()
{
    invalidate();
}

bool LocalChannelListener::resume()
{
    if (!bus_.isConnected())
        return false;
    if (!registered_) {
        if (!bus_.registerVirtualObject(options_.objectPath, this, QDBusConnection::SingleNode))
            return false;
        registered_ = true;
    }
    return bus_.registerService(options_.serviceName);
}

void LocalChannelListener::invalidate()
{
    if (!registered_)
        return;
    bus_.unregisterService(options_.serviceName);
    bus_.unregisterObject(options_.objectPath);
    registered_ = false;
}

bool LocalChannelListener::handleMessage(const QDBusMessage& message, const QDBusConnection&)
{
    if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != options_.interfaceName)
        return false;
    // Every request is served on this object's thread, one after another.
    QMetaObject::invokeMethod(this, [this, message] { serve(message); }, Qt::QueuedConnection);
    return true;
}

void LocalChannelListener::serve(const QDBusMessage& message)
{
    const auto caller = options_.callerIdentity ? options_.callerIdentity(bus_, message.service()) : std::nullopt;
    if (!caller || !options_.peerCheck || !options_.peerCheck(*caller)) {
        bus_.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("The caller is not the expected application.")));
        return;
    }
    if (options_.accepted)
        options_.accepted(*caller);
    const Response response = options_.handler(Request{message.member(), message.signature(), message.arguments(), *caller});
    if (const auto* error = std::get_if<Error>(&response))
        bus_.send(message.createErrorReply(error->name, error->message));
    else
        bus_.send(message.createReply(std::get<QVariantList>(response)));
}

QString LocalChannelListener::introspect(const QString&) const
{
    return options_.introspection;
}

namespace {

// Awaits a pending call's answer; a stop request ends the wait early with CancellationError and
// the answer, when it comes, is dropped. The wake from a stop is posted to the awaiting thread, so
// a stop never resumes the caller inside request_stop().
class PendingReply {
public:
    PendingReply(const QDBusPendingCall& call, std::stop_token token) : state_(std::make_shared<State>(call, std::move(token))) {}

    bool await_ready() const { return state_->token.stop_requested() || state_->call.isFinished(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        State& s = *state_;
        auto waiter = s.waiter = std::make_shared<Waiter>(Waiter{handle});
        s.watcher = new QDBusPendingCallWatcher(s.call);
        QObject::connect(s.watcher, &QDBusPendingCallWatcher::finished, s.watcher, [waiter] { waiter->resume(); });
        if (s.token.stop_possible()) {
            QDBusPendingCallWatcher* context = s.watcher;
            s.cancel.emplace(s.token, [context, waiter] {
                QMetaObject::invokeMethod(context, [waiter] { waiter->resume(); }, Qt::QueuedConnection);
            });
        }
    }

    QDBusMessage await_resume()
    {
        state_->cancel.reset();
        if (state_->token.stop_requested())
            throw CancellationError{};
        const QDBusPendingReply<> reply = state_->call;
        return reply.reply();
    }

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        void resume()
        {
            if (auto h = std::exchange(handle, nullptr))
                h.resume();
        }
    };
    struct State {
        State(const QDBusPendingCall& c, std::stop_token t) : call(c), token(std::move(t)) {}
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        ~State()
        {
            cancel.reset();
            // A frame destroyed while waiting is never resumed by a late answer.
            if (waiter)
                waiter->handle = nullptr;
            if (watcher)
                watcher->deleteLater();
        }
        QDBusPendingCall call;
        std::stop_token token;
        std::shared_ptr<Waiter> waiter;
        QDBusPendingCallWatcher* watcher = nullptr;
        std::optional<std::stop_callback<std::function<void()>>> cancel;
    };
    std::shared_ptr<State> state_;
};

// The coroutine below keeps no literals of its own (g++ 12 miscompiles some in coroutine frames).
QDBusMessage startServiceMessage(const QString& name)
{
    return busCall(QStringLiteral("StartServiceByName"), {name, 0u});
}

QDBusMessage nameOwnerMessage(const QString& name)
{
    return busCall(QStringLiteral("GetNameOwner"), {name});
}

QDBusMessage credentialsMessage(const QString& unique)
{
    return busCall(QStringLiteral("GetConnectionCredentials"), {unique});
}

void checkStarted(const QDBusMessage& started)
{
    if (started.type() == QDBusMessage::ErrorMessage)
        throw LocalChannelError(LocalChannelError::Case::unreachable, started.errorMessage());
}

QString ownerOf(const QDBusMessage& owner)
{
    if (owner.type() != QDBusMessage::ReplyMessage || owner.arguments().size() != 1)
        throw LocalChannelError(LocalChannelError::Case::unreachable, owner.errorMessage());
    return owner.arguments().first().toString();
}

void checkOwner(const QDBusMessage& credentialsReply, const QString& unique, const QString& requiredExecutable)
{
    const auto peer = parseCredentials(credentialsReply);
    if (!peer)
        throw LocalChannelError(LocalChannelError::Case::unreachable, credentialsReply.errorMessage());
    const auto exe = LocalChannel::executableOf(peer->pid);
    bool trusted = false;
    if (const auto* path = std::get_if<QString>(&exe))
        trusted = !requiredExecutable.isEmpty() && *path == requiredExecutable;
    else
        // A user cannot read a root service's executable; on the system bus only root may own the
        // name (the bus policy), so a root owner is the installed service.
        trusted = std::get<int>(exe) == EACCES && peer->uid == 0 && ::getuid() != 0;
    if (!trusted)
        throw LocalChannelError(LocalChannelError::Case::peerRejected, unique);
}

QDBusMessage methodCall(const QString& unique, const QString& objectPath, const QString& interfaceName,
                        const QString& member, const QVariantList& arguments)
{
    // Sent to the checked owner's unique name, so a later owner of the name never gets it.
    QDBusMessage call = QDBusMessage::createMethodCall(unique, objectPath, interfaceName, member);
    call.setArguments(arguments);
    return call;
}

void checkReply(const QDBusMessage& reply)
{
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QString name = reply.errorName();
        if (name == QDBusError::errorString(QDBusError::AccessDenied))
            throw LocalChannelError(LocalChannelError::Case::accessDenied, reply.errorMessage());
        if (name == QDBusError::errorString(QDBusError::ServiceUnknown) || name == QDBusError::errorString(QDBusError::NoReply)
            || name == QDBusError::errorString(QDBusError::Disconnected)
            || name == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"))
            throw LocalChannelError(LocalChannelError::Case::unreachable, reply.errorMessage());
        throw LocalChannelError(LocalChannelError::Case::failed, name);
    }
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw LocalChannelError(LocalChannelError::Case::badReply);
}

} // namespace

QCoro::Task<QDBusMessage> callLocalChannel(QDBusConnection bus, QString serviceName, QString objectPath,
                                           QString interfaceName, QString member, QVariantList arguments,
                                           QString requiredExecutable, std::stop_token token)
{
    if (token.stop_requested())
        throw CancellationError{};
    if (!bus.isConnected())
        throw LocalChannelError(LocalChannelError::Case::unreachable, bus.lastError().message());
    // Each pending call and its wait are named locals. The bus starts the service (activation)
    // only when no one owns its name yet.
    QDBusPendingCall owner = bus.asyncCall(nameOwnerMessage(serviceName));
    PendingReply ownerReply(owner, token);
    QDBusMessage owned = co_await ownerReply;
    if (owned.type() == QDBusMessage::ErrorMessage) {
        QDBusPendingCall start = bus.asyncCall(startServiceMessage(serviceName));
        PendingReply startReply(start, token);
        const QDBusMessage started = co_await startReply;
        checkStarted(started);
        QDBusPendingCall ownerAfterStart = bus.asyncCall(nameOwnerMessage(serviceName));
        PendingReply ownerAfterStartReply(ownerAfterStart, token);
        owned = co_await ownerAfterStartReply;
    }
    const QString unique = ownerOf(owned);
    QDBusPendingCall peer = bus.asyncCall(credentialsMessage(unique));
    PendingReply peerReply(peer, token);
    const QDBusMessage credentials = co_await peerReply;
    checkOwner(credentials, unique, requiredExecutable);
    QDBusPendingCall call = bus.asyncCall(methodCall(unique, objectPath, interfaceName, member, arguments));
    PendingReply callReply(call, token);
    const QDBusMessage reply = co_await callReply;
    checkReply(reply);
    co_return reply;
}

} // namespace halvo
