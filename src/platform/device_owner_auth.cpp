/*
 * Asks the polkit authority over D-Bus whether the device's owner approves an action. Two
 * questions share one CheckAuthorization message: probe() sends it without interaction to learn
 * whether asking could work, and checkInteractively() sends it with interaction allowed and waits
 * for the user. polkit() binds both to a bus and an action id, and liveValue() uses the system bus
 * unless a development override answers instead. In the interactive check a missing bus, a stop,
 * an error or a reply of unexpected shape all count as not authorized.
 */
#include "platform/device_owner_auth.h"

#include "shared/build_settings.h"
#include "shared/build_settings_values.h"
#include "shared/halvo_log.h"
#include "shared/unimplemented.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QUuid>

#include <memory>
#include <stop_token>

namespace halvo {

namespace {

const QString authorityService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString authorityPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString authorityInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
constexpr uint allowUserInteraction = 0x1;
// A password prompt waits for the user; the bus's default of 25 s would end it early.
constexpr int interactiveTimeoutMs = 10 * 60 * 1000;

QDBusMessage checkMessage(const QDBusConnection& bus, const QString& actionId, uint flags, const QString& cancellationId)
{
    QDBusMessage message = QDBusMessage::createMethodCall(authorityService, authorityPath, authorityInterface,
                                                          QStringLiteral("CheckAuthorization"));
    // This process, named by its own connection: the authority resolves it, so no process id can be reused.
    QDBusArgument subject;
    // On the wire the subject is (sa{sv}): a kind, then a map of details, here the connection's
    // unique bus name. The nested calls must keep this order, because they produce that signature.
    subject.beginStructure();
    subject << QStringLiteral("system-bus-name");
    subject.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
    subject.beginMapEntry();
    subject << QStringLiteral("name") << QDBusVariant(bus.baseService());
    subject.endMapEntry();
    subject.endMap();
    subject.endStructure();
    // The map stays empty but must still be opened with its types, otherwise the argument would
    // have no a{ss} signature.
    QDBusArgument details;
    details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    details.endMap();
    message.setArguments({QVariant::fromValue(subject), actionId, QVariant::fromValue(details), flags, cancellationId});
    return message;
}

struct Verdict {
    bool authorized = false;
    bool challenge = false;
};

std::optional<Verdict> parseVerdict(const QDBusMessage& reply)
{
    // The layout is checked before extraction because the reads below assume exactly two booleans
    // and a string map. An error reply also stops here, as its type is not ReplyMessage.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1
        || reply.signature() != QLatin1String("(bba{ss})"))
        return std::nullopt;
    // Const matters: on a non-const QDBusArgument, beginStructure() and endStructure() pick the
    // overloads that write instead of read.
    const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
    Verdict verdict;
    QMap<QString, QString> details;
    argument.beginStructure();
    argument >> verdict.authorized >> verdict.challenge >> details;
    argument.endStructure();
    return verdict;
}

// Parameters are taken by value because the coroutine suspends at co_await, and references to the
// caller's objects could dangle by the time it resumes.
QCoro::Task<bool> checkInteractively(QDBusConnection bus, QString actionId, std::stop_token token)
{
    if (!bus.isConnected() || token.stop_requested())
        co_return false;
    // A fresh id for each check, so that cancelling one prompt does not withdraw another.
    const QString cancellationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A stop withdraws the prompt; the authority then answers the check with an error.
    std::stop_callback cancel(token, [bus, cancellationId] {
        QDBusMessage message = QDBusMessage::createMethodCall(authorityService, authorityPath, authorityInterface,
                                                              QStringLiteral("CancelCheckAuthorization"));
        message.setArguments({cancellationId});
        // Sent without waiting for an answer: the callback runs on the thread that requests the
        // stop, which should not block on the bus.
        QDBusConnection(bus).call(message, QDBus::NoBlock);
    });
    QDBusPendingCall call = bus.asyncCall(checkMessage(bus, actionId, allowUserInteraction, cancellationId), interactiveTimeoutMs);
    const QDBusMessage reply = co_await call;
    const auto verdict = parseVerdict(reply);
    // The token is read again because an approval can arrive after the stop; it then counts as
    // false. The challenge flag plays no part here.
    co_return verdict && verdict->authorized && !token.stop_requested();
}

QCoro::Task<DeviceOwnerAuth::Availability> probe(QDBusConnection bus, QString actionId)
{
    using Availability = DeviceOwnerAuth::Availability;
    if (!bus.isConnected())
        co_return Availability::noAuthority;
    // Without interaction the authority answers at once: whether it knows the action, and
    // whether asking would prompt.
    QDBusPendingCall call = bus.asyncCall(checkMessage(bus, actionId, 0, QString()));
    const QDBusMessage reply = co_await call;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // These names mean that nobody answered as the authority: the service is absent, silent or
        // lacks the object or method. Every other error name is taken as the authority rejecting
        // the action id, so it maps to actionNotInstalled.
        const QString name = reply.errorName();
        if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
            || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
            || name == QLatin1String("org.freedesktop.DBus.Error.NoReply")
            || name == QLatin1String("org.freedesktop.DBus.Error.Disconnected")
            || name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")
            || name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
            co_return Availability::noAuthority;
        co_return Availability::actionNotInstalled;
    }
    const auto verdict = parseVerdict(reply);
    if (!verdict)
        co_return Availability::noAuthority;
    // A challenge means that a prompt could still lead to approval, so authorized false with
    // challenge true is available, while false for both is notPermitted.
    co_return verdict->authorized || verdict->challenge ? Availability::available : Availability::notPermitted;
}

// The override exists only where the build setting compiles it in; other builds do not even read
// the variable. Its value must be exactly "allow".
bool developmentAllows()
{
#if HALVO_CFG_ALLOW_SETTINGS_OVERRIDE
    return qEnvironmentVariable("HALVO_DEVICE_OWNER_CHECK") == QLatin1String("allow");
#else
    return false;
#endif
}

} // namespace

// Polkit action ids are written in lower case, so "Org.Example.App" gives
// "org.example.app.confirm-device-owner". The installed policy has to declare the same id.
QString DeviceOwnerAuth::actionId()
{
    return BuildSettings::live().bundleIdentifier.toLower() + QStringLiteral(".confirm-device-owner");
}

DeviceOwnerAuth DeviceOwnerAuth::polkit(QDBusConnection bus, QString actionId)
{
    DeviceOwnerAuth auth;
    auth.availability = [bus, actionId] { return probe(bus, actionId); };
    auth.authenticate = [bus, actionId](QString, std::stop_token token) {
        // The authority shows the action's own message: an unprivileged caller cannot set the text.
        return checkInteractively(bus, actionId, std::move(token));
    };
    return auth;
}

DeviceOwnerAuth DeviceOwnerAuth::liveValue()
{
    if (developmentAllows()) {
        HalvoLog::notice(
            HalvoLog::category("auth"),
            QStringLiteral("device owner check: allowed without asking (HALVO_DEVICE_OWNER_CHECK=allow, development build)"));
        return answering(true);
    }
    return polkit(QDBusConnection::systemBus(), actionId());
}

DeviceOwnerAuth DeviceOwnerAuth::placeholder()
{
    return refusingLoudly("DeviceOwnerAuth");
}

// Both fallbacks refuse, so code that reaches them by accident does not pass the check.
DeviceOwnerAuth DeviceOwnerAuth::refusingLoudly(const char* client)
{
    DeviceOwnerAuth auth;
    auth.availability = unimplementedThen<QCoro::Task<Availability>()>(
        client, "availability", []() -> QCoro::Task<Availability> { co_return Availability::noAuthority; });
    auth.authenticate = unimplementedThen<QCoro::Task<bool>(QString, std::stop_token)>(
        client, "authenticate", [](QString, std::stop_token) -> QCoro::Task<bool> { co_return false; });
    return auth;
}

// Fixed answers without any bus traffic. The two are independent, so an available check that
// refuses can be set up as well.
DeviceOwnerAuth DeviceOwnerAuth::answering(bool authorized, Availability availability)
{
    DeviceOwnerAuth auth;
    auth.availability = [availability]() -> QCoro::Task<Availability> { co_return availability; };
    auth.authenticate = [authorized](QString, std::stop_token) -> QCoro::Task<bool> { co_return authorized; };
    return auth;
}

} // namespace halvo
