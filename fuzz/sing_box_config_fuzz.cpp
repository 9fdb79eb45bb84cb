// The rewrites take configurations from the service: they either fail cleanly or give JSON that a
// second pass leaves alone. The two snapshot decoders read files another process writes.
#include "shared/sing_box_config.h"
#include "shared/tunnel_diagnostics.h"
#include "shared/vpn_surface_state.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halvo;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const QByteArray forced = SingBoxGVisorStack::forceGVisor(bytes);
        if (SingBoxGVisorStack::forceGVisor(forced) != forced)
            std::abort();
    } catch (const SingBoxRewriteFailure&) {
    }
    const QString cachePath = QStringLiteral("/shared/cache.db");
    try {
        if (const auto stripped = SingBoxConfigStrip::apply(SingBoxConfig{bytes}, cachePath)) {
            if (SingBoxConfigStrip::apply(stripped->config, cachePath).has_value())
                std::abort();
        }
    } catch (const SingBoxRewriteFailure&) {
    }
    if (const auto state = VPNSurfaceState::decode(bytes))
        (void)state->encode();
    if (const auto state = TunnelDiagnostics::State::decode(bytes))
        (void)state->encode();
    return 0;
}
