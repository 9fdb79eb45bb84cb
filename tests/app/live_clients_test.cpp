// The running program's clients as Dependencies::live() serves them: no member of any of them may
// still be a placeholder, which would fail (UnimplementedError) the first time a user reaches it.
// A client type the program takes from its container joins this table.
#include "design/announcer_client.h"
#include "design/haptics_client.h"
#include "features/announcements/announcement_catalog.h"
#include "features/announcements/announcements_environment.h"
#include "features/network_configuration/vpn_settings_applier.h"
#include "features/settings/settings_diagnostics.h"
#include "features/setup/mac_setup_client.h"
#include "features/setup/mac_setup_feature.h"
#include "features/welcome/shared_web_credential_client.h"
#include "features/welcome/welcome_feature.h"
#include "platform/app_lifecycle.h"
#include "platform/app_storage.h"
#include "platform/device_info.h"
#include "platform/device_owner_auth.h"
#include "platform/extension_activator.h"
#include "platform/installer.h"
#include "platform/login_item.h"
#include "platform/network_monitor.h"
#include "platform/network_path.h"
#include "platform/open_url_client.h"
#include "platform/pasteboard.h"
#include "platform/power_state.h"
#include "platform/standard_paths.h"
#include "platform/tcp_connector.h"
#include "platform/vpn_preferences.h"
#include "services/auth/account_client.h"
#include "services/auth/auth_client.h"
#include "services/auth/authenticated_http_client.h"
#include "services/auth/biometric_client.h"
#include "services/auth/devices_client.h"
#include "services/auth/keychain_client.h"
#include "services/diagnostics/diagnostics_client.h"
#include "services/metrics/connection_metrics_client.h"
#include "services/nodes/announcements_client.h"
#include "services/nodes/geo_client.h"
#include "services/nodes/nodes_client.h"
#include "services/nodes/ping_client.h"
#include "services/nodes/signed_in_request.h"
#include "services/util/review_gate.h"
#include "services/vpn/rule_set_store.h"
#include "services/vpn/system_extension_client.h"
#include "services/vpn/tunnel_config_client.h"
#include "services/vpn/vpn_manager_client.h"
#include "store/clock.h"
#include "shared/unimplemented.h"
#include "support/aggregate_members.h"

#include <QDBusConnection>
#include <QStringList>

#include <gtest/gtest.h>

using namespace halvo;

namespace {

// Fixed text, because this placeholder carries no client or operation to read: the pointer is left
// unnamed and only its type matters, as it selects this overload in placeholdersIn().
QString named(const UnimplementedDefaults*)
{
    return QStringLiteral("AppStorage.defaults");
}

// Builds the name from the two texts the placeholder carries, not from the member it sits in, so a
// placeholder copied into another client would still give its own name. Neither text is checked or
// trimmed here: the RuleSetClient row below expects the client's name twice after the colon.
template<class Signature>
QString named(const Unimplemented<Signature>* placeholder)
{
    return placeholder->client + u'.' + placeholder->operation;
}

// "name: Client.operation" for each member of `value` that holds a placeholder: an operation made
// by unimplemented<> or unimplementedThen<>, or the placeholder's user defaults.
template<class Client>
QStringList placeholdersIn(const Client& value, const char* name)
{
    // Names are added in the order forEachMember() visits the members, and the expected lists
    // below depend on it: a whole DeviceOwnerAuth placeholder must give availability before
    // authenticate.
    QStringList found;
    test::forEachMember(value, [&](const auto& member) {
        // Tested at compile time for each member's type: where no placeholderIn() accepts it, the
        // body is dropped and the member passed over, so a client may mix operations with other
        // members and still compile. A new kind of placeholder needs its own placeholderIn(), and
        // a named() for the pointer it returns, before this scan can see it.
        if constexpr (requires { placeholderIn(member); }) {
            // A null pointer means the member holds something other than a placeholder. The member
            // is only looked at here and never called, so a placeholder that would throw can be
            // reported like the others.
            if (const auto* placeholder = placeholderIn(member))
                found << QLatin1String(name) + QStringLiteral(": ") + named(placeholder);
        }
    });
    return found;
}

// The same for the live value the running program takes.
template<class Client>
QStringList placeholdersOf(const char* name)
{
    // The live value is a temporary that lasts until the scan returns. That is enough, since the
    // list holds strings of its own and no pointer into the client.
    return placeholdersIn(Client::liveValue(), name);
}

} // namespace

TEST(LiveComposition, NoClientOfTheRunningProgramHoldsAPlaceholder)
{
    // One list collects the findings for the whole table, so a single run names every placeholder
    // instead of stopping at the first client that has one.
    QStringList found;
    // The type decides what is scanned; the string is only the label before the colon, and nothing
    // compares the two, so change both when a row is copied. A client without placeholders returns
    // an empty list, which adds nothing to `found`.
    found << placeholdersOf<AccountClient>("AccountClient");
    found << placeholdersOf<AnnouncementCatalog>("AnnouncementCatalog");
    found << placeholdersOf<AnnouncementsClient>("AnnouncementsClient");
    found << placeholdersOf<AnnouncementsEnvironment>("AnnouncementsEnvironment");
    found << placeholdersOf<AnnouncerClient>("AnnouncerClient");
    found << placeholdersOf<AppLifecycle>("AppLifecycle");
    found << placeholdersOf<AppStorage>("AppStorage");
    found << placeholdersOf<AppVersionInfo>("AppVersionInfo");
    found << placeholdersOf<ApplicationActivity>("ApplicationActivity");
    found << placeholdersOf<AuthClient>("AuthClient");
    found << placeholdersOf<AuthenticatedHTTPClient>("AuthenticatedHTTPClient");
    found << placeholdersOf<AuthenticatedRequest>("AuthenticatedRequest");
    found << placeholdersOf<BiometricClient>("BiometricClient");
    found << placeholdersOf<Clock>("Clock");
    found << placeholdersOf<ConnectionMetricsClient>("ConnectionMetricsClient");
    found << placeholdersOf<Date>("Date");
    found << placeholdersOf<DeviceInfo>("DeviceInfo");
    found << placeholdersOf<DeviceOwnerAuth>("DeviceOwnerAuth");
    found << placeholdersOf<DevicesClient>("DevicesClient");
    found << placeholdersOf<DiagnosticsClient>("DiagnosticsClient");
    found << placeholdersOf<ExtensionActivator>("ExtensionActivator");
    found << placeholdersOf<GeoClient>("GeoClient");
    found << placeholdersOf<HapticsClient>("HapticsClient");
    found << placeholdersOf<Installer>("Installer");
    found << placeholdersOf<KeychainClient>("KeychainClient");
    found << placeholdersOf<LoginItem>("LoginItem");
    found << placeholdersOf<MacSetupClient>("MacSetupClient");
    found << placeholdersOf<NetworkMonitor>("NetworkMonitor");
    found << placeholdersOf<NetworkPath>("NetworkPath");
    found << placeholdersOf<NodesClient>("NodesClient");
    found << placeholdersOf<OpenURLClient>("OpenURLClient");
    found << placeholdersOf<Pasteboard>("Pasteboard");
    found << placeholdersOf<PingClient>("PingClient");
    found << placeholdersOf<PowerState>("PowerState");
    found << placeholdersOf<Random>("Random");
    found << placeholdersOf<ReviewGateClient>("ReviewGateClient");
    found << placeholdersOf<RuleSetClient>("RuleSetClient");
    found << placeholdersOf<SettingsTeardownSteps>("SettingsTeardownSteps");
    found << placeholdersOf<SharedWebCredentialClient>("SharedWebCredentialClient");
    found << placeholdersOf<SignedInRequest>("SignedInRequest");
    found << placeholdersOf<StandardPaths>("StandardPaths");
    found << placeholdersOf<SystemExtensionClient>("SystemExtensionClient");
    found << placeholdersOf<TcpConnector>("TcpConnector");
    found << placeholdersOf<TunnelConfigClient>("TunnelConfigClient");
    found << placeholdersOf<UuidGenerator>("UuidGenerator");
    found << placeholdersOf<VPNManagerClient>("VPNManagerClient");
    found << placeholdersOf<VPNSettingsApplier>("VPNSettingsApplier");
    found << placeholdersOf<VpnConnection>("VpnConnection");
    found << placeholdersOf<VpnPreferences>("VpnPreferences");
    // On failure the message shows one finding to a line, each with the client's label and the
    // operation to supply.
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// The check itself: a live value with one member fallen back to its placeholder is found, and the
// member named, for the placeholders that report and go on as for those that throw; a whole
// placeholder is found in every member.
TEST(LiveComposition, APlaceholderMemberIsFoundByItsType)
{
    // One member is replaced and the others stay live, so the single name expected below proves
    // two things: the replaced member is found, and the untouched ones are not reported.
    PowerState power = PowerState::liveValue();
    power.thermalState = PowerState::placeholder().thermalState;
    // Built through polkit() with the bus and action given here, not through liveValue(). Only
    // authenticate is then replaced, so the row below also shows that the availability polkit()
    // supplies is no placeholder.
    DeviceOwnerAuth owner = DeviceOwnerAuth::polkit(QDBusConnection::systemBus(), DeviceOwnerAuth::actionId());
    owner.authenticate = DeviceOwnerAuth::placeholder().authenticate;
    BiometricClient biometric = BiometricClient::liveValue();
    biometric.availability = BiometricClient::placeholder().availability;
    TunnelConfigClient tunnel = TunnelConfigClient::liveValue();
    tunnel.clearCache = TunnelConfigClient::placeholder().clearCache;
    RuleSetClient rules = RuleSetClient::liveValue();
    rules.verifiedRuleSets = RuleSetClient::placeholder().verifiedRuleSets;

    // Each pair holds what the scan found and what it should find. The scans run while the vector
    // is being built, so the loop below only compares finished lists. The comparison covers
    // length, text and order: a missing name, an extra one or two swapped ones each fail their
    // row.
    const std::vector<std::pair<QStringList, QStringList>> cases{
        {placeholdersIn(power, "PowerState"), {QStringLiteral("PowerState: PowerState.thermalState")}},
        {placeholdersIn(owner, "DeviceOwnerAuth"), {QStringLiteral("DeviceOwnerAuth: DeviceOwnerAuth.authenticate")}},
        {placeholdersIn(biometric, "BiometricClient"), {QStringLiteral("BiometricClient: BiometricClient.availability")}},
        {placeholdersIn(tunnel, "TunnelConfigClient"), {QStringLiteral("TunnelConfigClient: TunnelConfigClient.clearCache")}},
        {placeholdersIn(rules, "RuleSetClient"), {QStringLiteral("RuleSetClient: RuleSetClient.RuleSetClient.verifiedRuleSets")}},
        {placeholdersIn(AppStorage::placeholder(), "AppStorage"), {QStringLiteral("AppStorage: AppStorage.defaults")}},
        {placeholdersIn(DeviceOwnerAuth::placeholder(), "DeviceOwnerAuth"),
         {QStringLiteral("DeviceOwnerAuth: DeviceOwnerAuth.availability"),
          QStringLiteral("DeviceOwnerAuth: DeviceOwnerAuth.authenticate")}},
    };
    // EXPECT_EQ does not end the test, so the remaining rows are still compared after one fails.
    for (const auto& [found, expected] : cases)
        EXPECT_EQ(found, expected);
    // Only the number is checked here, not the names. It has to change when PowerState gains or
    // loses a member that its placeholder fills in.
    EXPECT_EQ(placeholdersIn(PowerState::placeholder(), "PowerState").size(), 4) << "every member of the placeholder";
    // The counterpart of the AppStorage row above: the same member holding working in-memory
    // defaults must not be reported, so it is what the member holds that counts, not where it
    // stands.
    EXPECT_TRUE(placeholdersIn(AppStorage::inMemory(), "AppStorage").isEmpty());
}
