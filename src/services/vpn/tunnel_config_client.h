#pragma once

#include "models/app_settings.h"
#include "models/fetched_tunnel_config.h"
#include "models/node.h"
#include "services/networking/pinned_session.h"
#include "shared/seconds_date.h"
#include "store/clock.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace halvo {

// What the tunnel configuration needs of the signed-in session: the authenticated request
// (bearer token, device credential, app version, its own retries and re-login; it throws AuthError
// when the sign-in cannot be kept) and the session's account id, read afresh on every call.
struct AuthenticatedRequest {
    std::function<QCoro::Task<HTTPResult>(URLRequest request)> send;
    std::function<std::optional<QString>()> accountId;

    // Live: the authenticated pipeline and the in-memory session.
    static AuthenticatedRequest liveValue();
    static AuthenticatedRequest placeholder();
};

// Valid configurations per account and request, in memory until their time to live runs out;
// concurrent callers of one request share one exchange. Main thread only.
class ConfigCache {
public:
    using Remote = std::function<QCoro::Task<std::pair<FetchedTunnelConfig, std::int64_t>>()>;

    ConfigCache(std::function<std::optional<QString>()> accountId, Date date);

    QCoro::Task<FetchedTunnelConfig> fetch(SelectedNode node, DNSPreset preset, bool killSwitch, Remote remote);
    // Forgets every entry and every shared fetch; fetches already running still answer their callers
    // but store nothing.
    void clearCache();

    static QString key(const std::optional<QString>& accountId, const SelectedNode& node, DNSPreset preset, bool killSwitch);

    struct State;

private:
    std::shared_ptr<State> state_;
};

struct TunnelConfigClient {
    std::function<QCoro::Task<FetchedTunnelConfig>(SelectedNode node, DNSPreset preset, bool killSwitch)> fetch;
    std::function<QCoro::Task<void>()> clearCache;

    // One exchange with the service; (configuration, time to live in seconds). Throws
    // TunnelConfigError or AuthError.
    static QCoro::Task<std::pair<FetchedTunnelConfig, std::int64_t>>
    fetchRemote(QUrl baseURL, AuthenticatedRequest http, Date date, SelectedNode node, DNSPreset preset, bool killSwitch);
    static TunnelConfigClient make(QUrl baseURL, AuthenticatedRequest http, Date date);

    static TunnelConfigClient liveValue();
    static TunnelConfigClient placeholder();
};

// The engine's scratch files and the shared surface state in the shared container.
namespace TunnelWorkspace {
// Never fails; failures are logged. The surface snapshot also goes from `sharedContainer`, the
// folder the tunnel service shares with this user when it is another.
void wipe(const std::optional<QString>& container, const std::optional<QString>& sharedContainer = std::nullopt);
// The container and the service's shared folder of this process's user.
void wipe();
} // namespace TunnelWorkspace

} // namespace halvo
