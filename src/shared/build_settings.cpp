/*
 * Turns the build's configuration macros into a BuildSettings value. compiled() makes a fresh one
 * from the macros alone, while live() does so once, lets the environment replace three entries
 * where the build allows it, and shares the result with the whole process.
 */
#include "shared/build_settings.h"

#include "shared/build_settings_values.h"

namespace halvo {

BuildSettings BuildSettings::compiled()
{
    BuildSettings s;
    s.bundleIdentifier = QStringLiteral(HALVO_CFG_BUNDLE_IDENTIFIER);
    s.displayName = QStringLiteral(HALVO_CFG_DISPLAY_NAME);
    s.shortVersion = QStringLiteral(HALVO_CFG_SHORT_VERSION);
    s.buildVersion = QStringLiteral(HALVO_CFG_BUILD_VERSION);
    s.apiBaseURL = QStringLiteral(HALVO_CFG_API_BASE_URL);
    // Empty parts are dropped, so "a;;b;" gives two hashes and an empty macro gives an empty list.
    s.pinnedKeyHashes = QStringLiteral(HALVO_CFG_PINNED_KEY_HASHES).split(u';', Qt::SkipEmptyParts);
    s.rulesHost = QStringLiteral(HALVO_CFG_RULES_HOST);
    s.webDomain = QStringLiteral(HALVO_CFG_WEB_DOMAIN);
    s.storeHost = QStringLiteral(HALVO_CFG_STORE_HOST);
    s.storeAppID = QStringLiteral(HALVO_CFG_STORE_APP_ID);
    s.keychainService = QStringLiteral(HALVO_CFG_KEYCHAIN_SERVICE);
    s.teamIdentifier = QStringLiteral(HALVO_CFG_TEAM_IDENTIFIER);
    s.accountHashLabel = QByteArray(HALVO_CFG_ACCOUNT_HASH_LABEL);
    s.platformName = QStringLiteral(HALVO_CFG_PLATFORM_NAME);
    return s;
}

const BuildSettings& BuildSettings::live()
{
    // Initialised once, on the first call, even with several threads; later changes to the
    // environment have no effect.
    static const BuildSettings settings = [] {
        BuildSettings s = compiled();
#if HALVO_CFG_ALLOW_SETTINGS_OVERRIDE
        // A variable that is set but empty still replaces the compiled value.
        if (qEnvironmentVariableIsSet("HALVO_API_BASE_URL"))
            s.apiBaseURL = qEnvironmentVariable("HALVO_API_BASE_URL");
        if (qEnvironmentVariableIsSet("HALVO_PINNED_KEY_HASHES"))
            s.pinnedKeyHashes = qEnvironmentVariable("HALVO_PINNED_KEY_HASHES").split(u';', Qt::SkipEmptyParts);
        if (qEnvironmentVariableIsSet("HALVO_RULES_HOST"))
            s.rulesHost = qEnvironmentVariable("HALVO_RULES_HOST");
#endif
        return s;
    }();
    return settings;
}

} // namespace halvo
