#include "platform/local_channel.h"

#include "shared/app_group.h"
#include "shared/cancellation.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>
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

CredentialsLookup credentialsLookup(QDBusConnection bus)
{
    return [bus](const QString& name, CredentialsAnswer answer) {
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(busCall(QStringLiteral("GetConnectionCredentials"), {name})));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, answer = std::move(answer)] {
            watcher->deleteLater();
            answer(parseCredentials(watcher->reply()));
        });
    };
}

QDBusConnection lookupConnection(Bus bus)
{
    return QDBusConnection::connectToBus(bus == Bus::session ? QDBusConnection::SessionBus : QDBusConnection::SystemBus,
                                         QStringLiteral("halvo-caller-lookup"));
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

QString describeExecutable(std::uint32_t pid)
{
    const auto exe = executableOf(pid);
    if (const auto* path = std::get_if<QString>(&exe)) {
        // The name is the caller's choice: no line breaks or other controls reach the log.
        QString shown = *path;
        for (QChar& c : shown)
            if (c.category() == QChar::Other_Control)
                c = u'?';
        return shown;
    }
    return QStringLiteral("unreadable, errno=%1").arg(std::get<int>(exe));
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

namespace {

// A call's last reference goes on the bus connection's own thread. A connection that holds more
// unanswered calls than libdbus allows stops reading, and reading resumes only when the call that
// brings it back under the limit is released on that thread (Qt cannot re-enable the socket
// notifier from another), so a call released here could leave the service deaf.
class ReleaseEvent : public QEvent {
public:
    // Takes the call by swapping: QDBusMessage copies where it could move.
    explicit ReleaseEvent(QDBusMessage& call) : QEvent(type()) { call_.swap(call); }
    static QEvent::Type type()
    {
        static const int registered = QEvent::registerEventType();
        return static_cast<QEvent::Type>(registered);
    }

private:
    QDBusMessage call_;
};

void releaseOnBusThread(const QDBusConnection& bus, QDBusMessage& call)
{
    // The bus's own interface object lives on that thread; its event loop deletes the event there.
    QObject* busSide = bus.interface();
    if (busSide && busSide->thread() != QThread::currentThread())
        QCoreApplication::postEvent(busSide, new ReleaseEvent(call));
}

constexpr std::size_t rememberedRefusals = 4096;

} // namespace

LocalChannelListener::LocalChannelListener(QDBusConnection bus, Options options, QObject* parent)
    : QDBusVirtualObject(parent), bus_(std::move(bus)), options_(std::move(options))
{
    if (!options_.callerIdentity)
        options_.callerIdentity = LocalChannel::credentialsLookup(LocalChannel::lookupConnection(LocalChannel::configuredBus()));
}

LocalChannelListener::~LocalChannelListener()
{
    invalidate();
    for (auto& [sender, caller] : callers_)
        for (auto& call : caller.calls)
            releaseOnBusThread(bus_, call);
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
    QMetaObject::invokeMethod(
        this, [this, message] { enqueue(message); }, Qt::QueuedConnection);
    return true;
}

void LocalChannelListener::enqueue(const QDBusMessage& message)
{
    const QString sender = message.service();
    auto [it, fresh] = callers_.try_emplace(sender);
    it->second.calls.push_back(message);
    if (!fresh)
        return;
    // The bus's credentials of a connection never change, so one look-up serves every call the
    // connection has waiting; the next call after a pause looks them up again.
    const std::uint64_t id = it->second.id = ++nextCallerId_;
    turns_.push_back(sender);
    options_.callerIdentity(
        sender, [self = QPointer<LocalChannelListener>(this), sender, id](std::optional<LocalChannel::PeerCredentials> found) {
            if (self)
                self->lookedUp(sender, id, found);
        });
}

void LocalChannelListener::lookedUp(const QString& sender, std::uint64_t id,
                                    const std::optional<LocalChannel::PeerCredentials>& found)
{
    const auto it = callers_.find(sender);
    if (it == callers_.end() || it->second.id != id)
        return;
    if (found) {
        it->second.credentials = *found;
        schedule();
        return;
    }
    // Not knowing who called is not a refusal: the calls fail as such and may be tried again.
    std::deque<QDBusMessage> calls = std::move(it->second.calls);
    callers_.erase(it);
    std::erase(turns_, sender);
    if (options_.lookupFailed && mayReport())
        options_.lookupFailed(sender, std::exchange(suppressedReports_, 0));
    for (auto& call : calls) {
        bus_.send(call.createErrorReply(QDBusError::Failed, QStringLiteral("The caller's credentials could not be looked up.")));
        releaseOnBusThread(bus_, call);
    }
}

void LocalChannelListener::schedule()
{
    if (scheduled_)
        return;
    scheduled_ = true;
    // One call per turn of the event loop, so calls that arrive meanwhile get their turn.
    QMetaObject::invokeMethod(
        this, [this] { serveNext(); }, Qt::QueuedConnection);
}

void LocalChannelListener::serveNext()
{
    scheduled_ = false;
    const auto ready = [this](const QString& sender) { return callers_.at(sender).credentials.has_value(); };
    const auto quick = [this](const QString& sender) {
        return options_.quick && options_.quick(callers_.at(sender).calls.front().member());
    };
    // The first ready connection of each lane; the lanes take turns while both have calls.
    const auto quickTurn = std::find_if(turns_.begin(), turns_.end(), [&](const QString& s) { return ready(s) && quick(s); });
    const auto otherTurn = std::find_if(turns_.begin(), turns_.end(), [&](const QString& s) { return ready(s) && !quick(s); });
    auto turn = quickTurn != turns_.end() && (otherTurn == turns_.end() || !lastWasQuick_) ? quickTurn : otherTurn;
    if (turn == turns_.end())
        return;
    lastWasQuick_ = turn == quickTurn;
    const QString sender = *turn;
    turns_.erase(turn);
    Caller& caller = callers_.at(sender);
    QDBusMessage call;
    call.swap(caller.calls.front());
    caller.calls.pop_front();
    const LocalChannel::PeerCredentials credentials = *caller.credentials;
    if (caller.calls.empty())
        callers_.erase(sender);
    else
        turns_.push_back(sender);
    serve(call, credentials);
    releaseOnBusThread(bus_, call);
    if (std::any_of(turns_.begin(), turns_.end(), [this](const QString& s) { return callers_.at(s).credentials.has_value(); }))
        schedule();
}

void LocalChannelListener::serve(const QDBusMessage& message, const LocalChannel::PeerCredentials& caller)
{
    if (!options_.peerCheck || !options_.peerCheck(caller)) {
        const QString sender = message.service();
        if (!refusedConnections_.contains(sender)) {
            // Unique names are never reused, so forgetting old ones only risks a second report.
            if (static_cast<std::size_t>(refusedConnections_.size()) >= rememberedRefusals)
                refusedConnections_.clear();
            refusedConnections_.insert(sender);
            if (options_.refused && mayReport())
                options_.refused(
                    Refusal{caller, LocalChannel::describeExecutable(caller.pid), std::exchange(suppressedReports_, 0)});
        }
        bus_.send(
            message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("The caller is not the expected application.")));
        return;
    }
    if (options_.accepted)
        options_.accepted(caller);
    const Response response = options_.handler(Request{message.member(), message.signature(), message.arguments(), caller});
    if (const auto* error = std::get_if<Error>(&response))
        bus_.send(message.createErrorReply(error->name, error->message));
    else
        bus_.send(message.createReply(std::get<QVariantList>(response)));
}

bool LocalChannelListener::mayReport()
{
    const auto now = options_.now();
    if (reportsInWindow_ == 0 || now - reportWindow_ >= std::chrono::minutes(1)) {
        reportWindow_ = now;
        reportsInWindow_ = 0;
    }
    if (reportsInWindow_ >= reportsPerMinute) {
        ++suppressedReports_;
        return false;
    }
    ++reportsInWindow_;
    return true;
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
                QMetaObject::invokeMethod(
                    context, [waiter] { waiter->resume(); }, Qt::QueuedConnection);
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

QDBusMessage methodCall(const QString& unique, const QString& objectPath, const QString& interfaceName, const QString& member,
                        const QVariantList& arguments)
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
        // The call went to the checked owner's unique name: any of these means it left (or our
        // connection broke) after the check, so a new attempt may find a new owner.
        if (name == QDBusError::errorString(QDBusError::ServiceUnknown) || name == QDBusError::errorString(QDBusError::NoReply)
            || name == QDBusError::errorString(QDBusError::Disconnected)
            || name == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"))
            throw LocalChannelError(LocalChannelError::Case::interrupted, reply.errorMessage());
        throw LocalChannelError(LocalChannelError::Case::failed, name);
    }
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw LocalChannelError(LocalChannelError::Case::badReply);
}

} // namespace

QCoro::Task<QDBusMessage> callLocalChannel(QDBusConnection bus, QString serviceName, QString objectPath, QString interfaceName,
                                           QString member, QVariantList arguments, QString requiredExecutable,
                                           std::stop_token token)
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
