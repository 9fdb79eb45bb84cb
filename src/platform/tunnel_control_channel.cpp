/*
 * Both ends of the tunnel-control channel on the bus. The listening end wraps a
 * LocalChannelListener and runs each request through serve(), which checks the argument signature,
 * hands the work to a TunnelControlService made for the caller's uid and packs the result into a
 * reply. The calling end sends the same four members through callLocalChannel and accepts a reply
 * only when its signature is the expected one. Member names, signatures and the introspection text
 * are written out separately here, so a change to one has to be made in the others too.
 */
#include "platform/tunnel_control_channel.h"

#include "platform/vpn_log.h"

#include "shared/halvo_log.h"

#include <QDBusError>

namespace halvo {

namespace {

// Returned as a value, not thrown, so the caller gets a D-Bus error instead of a result.
LocalChannelListener::Error invalidArguments()
{
    return {QDBusError::errorString(QDBusError::InvalidArgs), QStringLiteral("Unexpected arguments.")};
}

// Gives nothing for zero, so the log line ends cleanly; 3 gives " (3 more not logged)".
QString suppressedSuffix(int suppressed)
{
    return suppressed > 0 ? QStringLiteral(" (%1 more not logged)").arg(suppressed) : QString();
}

// Put, SetKillSwitch and Revoke all answer with one 64-bit integer, D-Bus type "x". The number
// goes back uninterpreted.
std::int64_t integerReply(const QDBusMessage& reply)
{
    // The signature check also proves there is an argument, so first() below cannot meet an empty
    // list. The signature received becomes the error's payload.
    if (reply.signature() != QStringLiteral("x"))
        throw LocalChannelError(LocalChannelError::Case::badReply, reply.signature());
    return reply.arguments().first().toLongLong();
}

} // namespace

// The gaps in the options are filled before they are copied into the channel, and serve()
// dereferences starts without a test, so it must be set here. The callbacks capture this and read
// options_; listener_ is declared after options_ and is therefore destroyed first.
TunnelControlListener::TunnelControlListener(QDBusConnection bus, Options options) : options_(std::move(options))
{
    if (!options_.peerCheck)
        options_.peerCheck = executableRequirement(TunnelControl::appRequirement());
    if (!options_.starts)
        options_.starts = &TunnelControl::StartCounter::shared();
    LocalChannelListener::Options channel;
    channel.serviceName = TunnelControl::machServiceName();
    channel.objectPath = TunnelControl::objectPath;
    channel.interfaceName = TunnelControl::interfaceName();
    channel.introspection = introspection();
    channel.handler = [this](const LocalChannelListener::Request& request) { return serve(request); };
    // State only reads the record: it need not wait behind every connection's put.
    channel.quick = [](const QString& member) { return member == QStringLiteral("State"); };
    channel.peerCheck = options_.peerCheck;
    channel.callerIdentity = options_.callerIdentity;
    channel.now = options_.now;
    channel.accepted = [this](const LocalChannel::PeerCredentials& peer) {
        if (options_.report)
            options_.report(TunnelControl::Events::Accepted{}, peer.uid);
    };
    channel.refused = logRefusedCaller;
    channel.lookupFailed = logFailedLookup;
    listener_ = std::make_unique<LocalChannelListener>(std::move(bus), std::move(channel));
}

TunnelControlListener::~TunnelControlListener() = default;

void logRefusedCaller(const LocalChannelListener::Refusal& refusal)
{
    // The executable and the suffix go into one arg() call, which replaces both in a single pass.
    // A path that itself contains something like "%4" is thus logged as it stands.
    HalvoLog::notice(HalvoLog::vpn(), QStringLiteral("tunnel-control: caller refused — uid=%1 pid=%2 exe=%3%4")
                                          .arg(refusal.caller.uid)
                                          .arg(refusal.caller.pid)
                                          .arg(refusal.executable, suppressedSuffix(refusal.suppressed)));
}

void logFailedLookup(const QString& sender, int suppressed)
{
    HalvoLog::error(HalvoLog::vpn(), QStringLiteral("tunnel-control: the caller's credentials could not be looked up — %1%2")
                                         .arg(sender, suppressedSuffix(suppressed)));
}

bool TunnelControlListener::resume()
{
    return listener_->resume();
}

void TunnelControlListener::invalidate()
{
    listener_->invalidate();
}

// The argument types here must agree with the signatures serve() compares: Put takes ay, b and ay,
// which arrives as "aybay". State's three outputs make "bayb", the form stateReply() requires.
QString TunnelControlListener::introspection()
{
    return QStringLiteral(
               "  <interface name=\"%1\">\n"
               "    <method name=\"Put\"><arg name=\"config\" type=\"ay\" direction=\"in\"/>"
               "<arg name=\"killSwitch\" type=\"b\" direction=\"in\"/><arg name=\"account\" type=\"ay\" direction=\"in\"/>"
               "<arg name=\"reply\" type=\"x\" direction=\"out\"/></method>\n"
               "    <method name=\"SetKillSwitch\"><arg name=\"on\" type=\"b\" direction=\"in\"/>"
               "<arg name=\"reply\" type=\"x\" direction=\"out\"/></method>\n"
               "    <method name=\"Revoke\"><arg name=\"reply\" type=\"x\" direction=\"out\"/></method>\n"
               "    <method name=\"State\"><arg name=\"held\" type=\"b\" direction=\"out\"/>"
               "<arg name=\"account\" type=\"ay\" direction=\"out\"/><arg name=\"putByCaller\" type=\"b\" "
               "direction=\"out\"/></method>\n"
               "  </interface>\n")
        .arg(TunnelControl::interfaceName());
}

LocalChannelListener::Response TunnelControlListener::serve(const LocalChannelListener::Request& request)
{
    // The caller is fixed for the request when it arrives; each request gets its own service.
    const std::uint32_t caller = request.caller.uid;
    // Events raised while the service works are reported with the uid captured by value, so each
    // one is tied to the caller of this request.
    TunnelControlService service(caller, options_.container, *options_.starts, [this, caller](const TunnelControl::Event& e) {
        if (options_.report)
            options_.report(e, caller);
    });
    const QVariantList& args = request.arguments;
    if (request.member == QStringLiteral("Put")) {
        // An exact match guarantees three arguments of the right types, so the indexing below
        // needs no further checks. The other members are guarded in the same way.
        if (request.signature != QStringLiteral("aybay"))
            return invalidArguments();
        // The limit itself is allowed: 8388608 bytes pass and 8388609 are refused.
        if (args[0].toByteArray().size() > maxConfigBytes) {
            // The refusal is built as an ordinary put outcome, so the caller reads it as a normal
            // integer reply and the report shows a Put event. The service is not called.
            const TunnelConfigCache::PutOutcome refused = TunnelConfigCache::PutRefused{
                TunnelConfigCache::PutRefusal::invalidConfig, {}};
            HalvoLog::notice(
                HalvoLog::vpn(),
                QStringLiteral("tunnel-control: put refused — the config is larger than %1 bytes").arg(maxConfigBytes));
            if (options_.report)
                options_.report(TunnelControl::Events::Put{refused}, caller);
            // QtDBus marshals qlonglong as "x", which integerReply() insists on. The cast keeps
            // that wire type whatever the reply's own integer type is.
            return QVariantList{QVariant::fromValue(static_cast<qlonglong>(TunnelControl::reply(refused)))};
        }
        const auto reply = service.put(args[0].toByteArray(), args[1].toBool(), args[2].toByteArray());
        return QVariantList{QVariant::fromValue(static_cast<qlonglong>(reply))};
    }
    if (request.member == QStringLiteral("SetKillSwitch")) {
        if (request.signature != QStringLiteral("b"))
            return invalidArguments();
        return QVariantList{QVariant::fromValue(static_cast<qlonglong>(service.setKillSwitch(args[0].toBool())))};
    }
    if (request.member == QStringLiteral("Revoke")) {
        if (!request.signature.isEmpty())
            return invalidArguments();
        return QVariantList{QVariant::fromValue(static_cast<qlonglong>(service.revoke()))};
    }
    if (request.member == QStringLiteral("State")) {
        if (!request.signature.isEmpty())
            return invalidArguments();
        const auto state = service.state();
        // D-Bus has no null value, so a missing account travels as an empty byte array;
        // stateReply() turns it back into none.
        return QVariantList{state.held, state.account.value_or(QByteArray()), state.putByCaller};
    }
    return LocalChannelListener::Error{QDBusError::errorString(QDBusError::UnknownMethod), request.member};
}

TunnelControlConnection::TunnelControlConnection(QDBusConnection bus, QString requiredExecutable)
    : bus_(std::move(bus)), requiredExecutable_(std::move(requiredExecutable))
{
}

TunnelControlConnection TunnelControlConnection::live()
{
    return TunnelControlConnection(LocalChannel::connection(LocalChannel::configuredBus()));
}

namespace {

// Inverse of the State branch in serve(). Three arguments are certain once the signature matches.
TunnelControl::State stateReply(const QDBusMessage& reply)
{
    if (reply.signature() != QStringLiteral("bayb"))
        throw LocalChannelError(LocalChannelError::Case::badReply, reply.signature());
    const QVariantList args = reply.arguments();
    TunnelControl::State state{args[0].toBool(), std::nullopt, args[2].toBool()};
    const QByteArray account = args[1].toByteArray();
    // An empty account stands for none; a present one is always a full hash.
    if (!account.isEmpty())
        state.account = account;
    return state;
}

// These must equal the member names serve() compares, letter for letter; any other name is
// answered with UnknownMethod.
const QString putMember = QStringLiteral("Put");
const QString setKillSwitchMember = QStringLiteral("SetKillSwitch");
const QString revokeMember = QStringLiteral("Revoke");
const QString stateMember = QStringLiteral("State");

} // namespace

// The shared path of the four public calls. Address, object and interface are fixed; the required
// executable goes along with each call so that the name's owner is checked against it.
QCoro::Task<QDBusMessage> TunnelControlConnection::call(QString member, QVariantList arguments, std::stop_token token)
{
    return callLocalChannel(bus_, TunnelControl::machServiceName(), TunnelControl::objectPath, TunnelControl::interfaceName(),
                            std::move(member), std::move(arguments), requiredExecutable_, std::move(token));
}

QCoro::Task<std::int64_t> TunnelControlConnection::put(QByteArray config, bool killSwitch, QByteArray account,
                                                       std::stop_token token)
{
    // The order and types of the list produce the signature: QByteArray, bool, QByteArray become
    // "aybay". Reordering them would make the listener refuse the call.
    QVariantList arguments{config, killSwitch, account};
    co_return integerReply(co_await call(putMember, arguments, token));
}

QCoro::Task<std::int64_t> TunnelControlConnection::setKillSwitch(bool on, std::stop_token token)
{
    QVariantList arguments{on};
    co_return integerReply(co_await call(setKillSwitchMember, arguments, token));
}

QCoro::Task<std::int64_t> TunnelControlConnection::revoke(std::stop_token token)
{
    co_return integerReply(co_await call(revokeMember, QVariantList(), token));
}

QCoro::Task<TunnelControl::State> TunnelControlConnection::state(std::stop_token token)
{
    co_return stateReply(co_await call(stateMember, QVariantList(), token));
}

} // namespace halvo
