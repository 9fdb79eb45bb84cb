/*
 * Lets other processes bring the running program forward or quit it over D-Bus, and lets a second
 * start ask the first to come forward. Incoming slots end in the two handlers, and an empty
 * handler makes its call do nothing; activateRunning is the outgoing side.
 */
#include "application_bus.h"

#include "platform/application_bus_name.h"

#include <QDBusMessage>

namespace halvo {

ApplicationBus::ApplicationBus(QObject* host, Handlers handlers) : QDBusAbstractAdaptor(host), handlers_(std::move(handlers))
{
}

QString ApplicationBus::busName(const QString& bundleIdentifier, const QString& executablePath)
{
    return ApplicationBusName::of(bundleIdentifier, executablePath);
}

QString ApplicationBus::objectPath(const QString& busName)
{
    return ApplicationBusName::objectPath(busName);
}

bool ApplicationBus::activateRunning(QDBusConnection bus, const QString& busName, int timeoutMs)
{
    // One call with its own timeout: no introspection first, whose default wait is far longer.
    QDBusMessage call = QDBusMessage::createMethodCall(busName, objectPath(busName), QStringLiteral("org.freedesktop.Application"),
                                                       QStringLiteral("Activate"));
    // Activate takes one map of platform data; an empty one still has to be sent for the call's
    // signature to match.
    call << QVariantMap();
    return bus.call(call, QDBus::Block, timeoutMs).type() == QDBusMessage::ReplyMessage;
}

void ApplicationBus::Activate(const QVariantMap&)
{
    if (handlers_.activate)
        handlers_.activate();
}

void ApplicationBus::Open(const QStringList&, const QVariantMap&)
{
    // No documents: opening is activating.
    Activate({});
}

void ApplicationBus::ActivateAction(const QString& name, const QVariantList&, const QVariantMap&)
{
    // Other action names are ignored without an error.
    if (name == u"quit" && handlers_.quit)
        handlers_.quit();
}

} // namespace halvo
