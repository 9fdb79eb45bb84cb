// The record reader takes whatever bytes are on disk: it must never crash, and what it accepts
// must encode back to exactly the same bytes.
#include "shared/tunnel_config_cache.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halvo;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto record = TunnelConfigCache::read(bytes);
    if (record) {
        if (TunnelConfigCache::encode(record->config, record->killSwitch, record->account, record->putter) != bytes)
            std::abort();
        if (record->config.isEmpty() || record->account.size() != TunnelConfigCache::accountLength)
            std::abort();
    }
    return 0;
}
