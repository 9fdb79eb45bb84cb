/*
 * Gets the tunnel service ready to run and reports through the caller's callbacks. submit first
 * asks the service's own bus whether its name is owned or can be activated, and if so finishes at
 * once. Otherwise it sends systemd two calls over the system bus, enabling the unit and then
 * starting it, the second sent from the reply handler of the first. An error reply at either step
 * ends the chain.
 */
#include "platform/extension_activator.h"

#include "platform/local_channel.h"
#include "shared/tunnel_control.h"
#include "shared/unimplemented.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>

#include <memory>

namespace halvo {

namespace {

const QString systemdService = QStringLiteral("org.freedesktop.systemd1");
const QString systemdPath = QStringLiteral("/org/freedesktop/systemd1");
const QString systemdManager = QStringLiteral("org.freedesktop.systemd1.Manager");

// A bus error carries a name, not a number: the code says which step failed. Its message is
// what the user reads.
void failWith(const ExtensionActivator::Callbacks& callbacks, const QDBusMessage& reply, std::int64_t step)
{
    // An error without a name gets systemd's service name, so the domain is not left empty.
    callbacks.failed({reply.errorName().isEmpty() ? systemdService : reply.errorName(), step, reply.errorMessage()});
}

// Sends without blocking and hands `then` the reply, errors and timeouts included. The watcher
// goes through deleteLater because its own signal is still being emitted.
void call(QDBusConnection bus, QDBusMessage message, std::function<void(const QDBusMessage&)> then)
{
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, then = std::move(then)] {
        then(watcher->reply());
        watcher->deleteLater();
    });
}

} // namespace

ExtensionActivator ExtensionActivator::over(QDBusConnection bus, QDBusConnection systemBus, QString busName, QString unit)
{
    return {.submit = [bus, systemBus, busName, unit](const QString&, Callbacks callbacks) {
        QDBusConnectionInterface* names = bus.interface();
        // A disconnected bus has no interface object; that counts as not reachable and leads on to
        // systemd.
        const bool reachable = names
                            && (names->isServiceRegistered(busName).value()
                                || names->activatableServiceNames().value().contains(busName));
        if (reachable) {
            callbacks.finished(0);
            return;
        }
        QDBusMessage enable = QDBusMessage::createMethodCall(systemdService, systemdPath, systemdManager,
                                                             QStringLiteral("EnableUnitFiles"));
        // false enables the unit for good, not just until the next reboot; true replaces links
        // that point elsewhere.
        enable << QStringList{unit} << false << true;
        enable.setInteractiveAuthorizationAllowed(true);
        call(systemBus, enable, [systemBus, unit, callbacks](const QDBusMessage& enabled) {
            if (enabled.type() == QDBusMessage::ErrorMessage) {
                failWith(callbacks, enabled, 1);
                return;
            }
            QDBusMessage start = QDBusMessage::createMethodCall(systemdService, systemdPath, systemdManager,
                                                                QStringLiteral("StartUnit"));
            start << unit << QStringLiteral("replace");
            start.setInteractiveAuthorizationAllowed(true);
            call(systemBus, start, [callbacks](const QDBusMessage& started) {
                // StartUnit answers once the job is queued, so 0 here means systemd took the
                // request, not that the service already holds its bus name.
                if (started.type() == QDBusMessage::ErrorMessage)
                    failWith(callbacks, started, 2);
                else
                    callbacks.finished(0);
            });
        });
    }};
}

ExtensionActivator ExtensionActivator::liveValue()
{
    return over(LocalChannel::connection(LocalChannel::configuredBus()), QDBusConnection::systemBus(),
                TunnelControl::machServiceName(), QStringLiteral("halvo-tunnel.service"));
}

ExtensionActivator ExtensionActivator::placeholder()
{
    return {.submit = unimplemented<void(const QString&, Callbacks)>("ExtensionActivator", "submit")};
}

} // namespace halvo
