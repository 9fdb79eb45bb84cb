// Writes one configuration record and kills itself just before the given step of the write.
// Usage: tunnel_config_writer <folder> <step> <putter> <config-byte> <config-size>
#include "shared/tunnel_config_cache.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

using namespace halvo;

int main(int argc, char** argv)
{
    if (argc != 6)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int killAt = std::atoi(argv[2]);
    const auto putter = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const QByteArray config(std::atoi(argv[5]), argv[4][0]);
    try {
        TunnelConfigCache::write(config, false, QByteArray(32, argv[4][0]), putter, folder,
                                 [killAt](TunnelConfigCache::WriteStep step) {
                                     if (static_cast<int>(step) == killAt)
                                         ::kill(::getpid(), SIGKILL);
                                 });
    } catch (const TunnelConfigCache::WriteFailure&) {
        return 1;
    }
    return 0;
}
