#pragma once

#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace halvo {

// A directory argument that falls back to the shared container when absent.
using ContainerDir = std::optional<QString>;

// The folder the application and the tunnel service share, its marker files and the names in it
// that both sides use.
namespace AppGroup {

// "group." followed by the bundle identifier.
QString identifier();

// The shared container: $HALVO_APP_GROUP_DIR when set, else the XDG data folder named by the
// group identifier. Absent only when neither can be resolved. Never creates the folder.
std::optional<QString> containerURL();

// The given container, else containerURL().
std::optional<QString> resolve(const ContainerDir& container);

// Whether the tunnel service is reached on the system bus (an installed system) rather than the
// session bus (HALVO_TUNNEL_BUS=session: the demo and the tests).
bool tunnelServiceOnSystemBus();

// The installed tunnel service's runtime folder (systemd's RuntimeDirectory).
inline constexpr char tunnelRuntimeFolder[] = "/run/halvo-tunnel";

// The folder below the service's runtime folder that it keeps for one user.
QString userSharedFolder(const QString& runtimeFolder, std::uint32_t uid);

// Where the tunnel service leaves the files it shares with this user's application (diagnostic
// events, surface snapshot): $HALVO_APP_GROUP_DIR when set; with the service on the system bus,
// the folder it keeps for this user; else containerURL().
std::optional<QString> tunnelSharedContainer();

// The container of the user `uid` as the tunnel service finds it, and so the one both sides name
// to the tunnel engine: containerURL() when the two processes share one folder
// ($HALVO_APP_GROUP_DIR, or the service on the session bus); installed, that user's default data
// folder below the home the password database gives (a custom XDG_DATA_HOME is not seen). None
// when the user has no entry or no home.
std::optional<QString> ownerContainer(std::uint32_t uid);
// The default data folder's container below a home folder.
QString installedContainer(const QString& home);

inline const QString tunnelConfigCacheFileName = QStringLiteral("tunnel-config-cache");
inline const QString protectedTimeTotalsFileName = QStringLiteral("protected-time-totals.json");
inline const QString onDemandRearmPendingFileName = QStringLiteral("on-demand-rearm-pending");
inline const QString surfaceConnectPendingFileName = QStringLiteral("surface-connect-pending");
inline const QString tunnelConfigRevokeOwedFileName = QStringLiteral("tunnel-config-revoke-owed");

// Entries that older profiles kept in their provider configuration.
namespace Key {
inline const QString singBoxConfigJSON = QStringLiteral("singBoxConfigJSON");
inline const QString macOSAuthenticated = QStringLiteral("macOSAuthenticated");
inline const QString configGeneration = QStringLiteral("configGeneration");
} // namespace Key

// The "configGeneration" entry parsed as a UUID string.
std::optional<QUuid> configGeneration(const std::optional<QVariantMap>& providerConfiguration);

void setOnDemandRearmPending(bool pending, const ContainerDir& container = std::nullopt);
bool isOnDemandRearmPending(const ContainerDir& container = std::nullopt);
void setSurfaceConnectPending(bool pending, const ContainerDir& container = std::nullopt);
bool isSurfaceConnectPending(const ContainerDir& container = std::nullopt);
// True when the marker is now in the requested state.
bool setTunnelConfigRevokeOwed(bool owed, const ContainerDir& container = std::nullopt);
bool isTunnelConfigRevokeOwed(const ContainerDir& container = std::nullopt);

struct ScratchRemovalFailure {
    QString name;
    std::optional<int> errorNumber;
    friend bool operator==(const ScratchRemovalFailure&, const ScratchRemovalFailure&) = default;
};

// Removes "Working", "Library/Caches", "cache.db" and "configuration.json" below the directory;
// returns the removals that failed, in that order.
std::vector<ScratchRemovalFailure> removeEngineScratch(const QString& directory);

} // namespace AppGroup

// Removes a file or a whole folder without following links. 0 on success (a missing entry
// included), else the first error number met.
int removeTree(const QString& path);

} // namespace halvo
