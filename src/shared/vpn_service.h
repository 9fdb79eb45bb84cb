#pragma once

#include "shared/seconds_date.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace halvo {

// Numbered like the system's VPN status; other raw values are kept as they came.
enum class VpnStatus : std::int64_t {
    invalid = 0,
    disconnected = 1,
    connecting = 2,
    connected = 3,
    reasserting = 4,
    disconnecting = 5
};

// The one VPN profile of the machine, as the tunnel service keeps it.
struct VpnProfile {
    enum class Interface { any, wifi };
    struct OnDemandRule {
        Interface interfaceTypeMatch = Interface::any;
        friend bool operator==(const OnDemandRule&, const OnDemandRule&) = default;
    };

    QString id; // given by the service on the first save
    QString localizedDescription;
    QString providerBundleIdentifier;
    QString serverAddress;
    QJsonObject providerConfiguration;
    bool includeAllNetworks = false;
    bool excludeLocalNetworks = false;
    bool enabled = false;
    bool onDemandEnabled = false;
    std::vector<OnDemandRule> onDemandRules;

    friend bool operator==(const VpnProfile&, const VpnProfile&) = default;

    QJsonObject toJson() const;
    // None when a member is missing or of another type.
    static std::optional<VpnProfile> fromJson(const QJsonObject& object);
};

// A profile with its connection, as the service reports it.
struct VpnProfileStatus {
    VpnProfile profile;
    std::int64_t status = 0;
    std::optional<SecondsDate> connectedSince;
    friend bool operator==(const VpnProfileStatus&, const VpnProfileStatus&) = default;
};

// The tunnel service's second interface, in the role of the system's VPN service: profile,
// status, start and stop. Same bus name and peer checks as the control channel.
namespace VpnService {

inline const QString objectPath = QStringLiteral("/VpnService");
// The bundle identifier followed by ".VpnService".
QString interfaceName();
// Refusals are D-Bus errors of this name followed by the code (1 to 6).
QString errorNamePrefix();
inline const QString statusChangedSignal = QStringLiteral("StatusChanged");

// The refusal codes of the VPN domain.
enum class ErrorCode : std::int64_t {
    configurationInvalid = 1,
    configurationDisabled = 2,
    connectionFailed = 3,
    configurationStale = 4,
    configurationReadWriteFailed = 5,
    configurationUnknown = 6,
};

QByteArray encodeProfiles(const std::vector<VpnProfileStatus>& profiles);
std::optional<std::vector<VpnProfileStatus>> decodeProfiles(const QByteArray& json);

} // namespace VpnService

} // namespace halvo
