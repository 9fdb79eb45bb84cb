/*
 * Builds the version strings and the local tear-down steps as structs of callables, so that the
 * settings code can be given live, fixed or placeholder behaviour without changing its calls. The
 * live version goes through fixed, which captures the values, and versionText calls the members
 * when text is needed. The live tear-down steps are independent calls; their order is up to
 * whoever invokes them.
 */
#include "features/settings/settings_diagnostics.h"

#include "shared/build_settings.h"
#include "shared/unimplemented.h"

namespace halvo {

namespace {

// An empty string counts as missing, just like an absent one.
QString orDash(const std::optional<QString>& value)
{
    return value && !value->isEmpty() ? *value : QStringLiteral("—");
}

} // namespace

AppVersionInfo AppVersionInfo::liveValue()
{
    const auto& s = BuildSettings::live();
    return fixed(s.shortVersion, s.buildVersion);
}

AppVersionInfo AppVersionInfo::placeholder()
{
    return {unimplemented<std::optional<QString>()>("AppVersionInfo", "shortVersion"),
            unimplemented<std::optional<QString>()>("AppVersionInfo", "buildVersion")};
}

AppVersionInfo AppVersionInfo::fixed(std::optional<QString> shortVersion, std::optional<QString> buildVersion)
{
    return {[shortVersion] { return shortVersion; }, [buildVersion] { return buildVersion; }};
}

QString AppVersionInfo::versionText() const
{
    // With a short version of 1.4 and no build version this gives "1.4 (—)".
    return orDash(shortVersion()) + QStringLiteral(" (") + orDash(buildVersion()) + QLatin1Char(')');
}

} // namespace halvo

#include "services/auth/auth_session.h"
#include "services/vpn/tunnel_config_client.h"
#include "shared/tunnel_diagnostics.h"

namespace halvo {

SettingsTeardownSteps SettingsTeardownSteps::liveValue()
{
    return {[] { TunnelDiagnostics::clearEvents(); }, [] { TunnelWorkspace::wipe(); }, [] { AuthSession::end(std::nullopt); }};
}

SettingsTeardownSteps SettingsTeardownSteps::placeholder()
{
    return {unimplemented<void()>("SettingsTeardownSteps", "clearDiagnosticEvents"),
            unimplemented<void()>("SettingsTeardownSteps", "wipeTunnelWorkspace"),
            unimplemented<void()>("SettingsTeardownSteps", "endSession")};
}

} // namespace halvo
