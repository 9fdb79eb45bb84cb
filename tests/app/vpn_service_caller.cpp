// One call to the tunnel service's VPN role, for tests that need a caller of another user id:
//   vpn-service-caller <member> [string argument]
// Prints the reply's string (or nothing) and exits 0; prints the error's name and exits 1.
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
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return 2;
    QVariantList arguments;
    if (args.size() > 1)
        arguments << args.at(1);
    QTextStream out(stdout);
    int code = 0;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
        try {
            const QDBusMessage reply = co_await callLocalChannel(
                LocalChannel::connection(LocalChannel::configuredBus()), TunnelControl::machServiceName(), VpnService::objectPath,
                VpnService::interfaceName(), args.at(0), arguments, TunnelControl::extensionRequirement());
            out << reply.arguments().value(0).toString();
        } catch (const LocalChannelError& e) {
            out << e.detail;
            code = 1;
        }
    }());
    return code;
}
