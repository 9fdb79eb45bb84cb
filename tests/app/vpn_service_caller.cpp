// One call to the tunnel service, for tests that need a caller of another user id:
//   vpn-service-caller <member> [string argument]            the VPN role ("/VpnService")
//   vpn-service-caller tunnel Put <config>                   the tunnel-control object, with a fixed account
//   vpn-service-caller tunnel SetKillSwitch on|off
//   vpn-service-caller tunnel Revoke
//   vpn-service-caller tunnel State                          prints "held accountBytes putByCaller" (1 32 1)
// Prints the reply's string or number (or nothing) and exits 0; prints the error's name and exits 1.
#include "platform/local_channel.h"
#include "shared/tunnel_control.h"
#include "shared/vpn_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTextStream>

#include <cstdio>

using namespace halvo;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    const bool tunnel = !args.isEmpty() && args.first() == QStringLiteral("tunnel");
    if (tunnel)
        args.removeFirst();
    if (args.isEmpty())
        return 2;
    QVariantList arguments;
    if (tunnel && args.at(0) == QStringLiteral("Put"))
        arguments << args.value(1).toUtf8() << false << QByteArray(32, 'u');
    else if (tunnel && args.at(0) == QStringLiteral("SetKillSwitch"))
        arguments << (args.value(1) == QStringLiteral("on"));
    else if (!tunnel && args.size() > 1)
        arguments << args.at(1);
    const QString path = tunnel ? TunnelControl::objectPath : VpnService::objectPath;
    const QString interface = tunnel ? TunnelControl::interfaceName() : VpnService::interfaceName();
    QTextStream out(stdout);
    int code = 0;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        try {
            const QDBusMessage reply = co_await callLocalChannel(LocalChannel::connection(LocalChannel::configuredBus()),
                                                                 TunnelControl::machServiceName(), path, interface, args.at(0),
                                                                 arguments, TunnelControl::extensionRequirement());
            const QVariantList values = reply.arguments();
            if (tunnel && args.at(0) == QStringLiteral("State"))
                // held, the size of the account hash given, putByCaller
                out << values.value(0).toBool() << ' ' << values.value(1).toByteArray().size() << ' ' << values.value(2).toBool();
            else
                out << values.value(0).toString();
        } catch (const LocalChannelError& e) {
            out << e.detail;
            code = 1;
        }
    }());
    return code;
}
