// The settings window's texts that only its QML asks for, by key, with their English defaults.
#include "features/settings/settings_texts.h"

namespace halvo {

QStringList settingsWindowTexts()
{
    return {
        //% "Run this twice"
        qtTrId("diagnostics.instruction.title"),
        //% "Once on Wi-Fi, once on mobile data. Copy the report after each run and send both. The difference between them points to the problem."
        qtTrId("diagnostics.instruction.body"),
        //% "Contains no account key, token or API key."
        qtTrId("diagnostics.report.footer"),
        //% "Report"
        qtTrId("diagnostics.report.header"),
        //% "Running checks…"
        qtTrId("diagnostics.running"),
        //% "Copy"
        qtTrId("diagnostics.copy"),
        //% "Report copied"
        qtTrId("diagnostics.copied.a11y_announcement"),
        //% "Report ready"
        qtTrId("diagnostics.ready.a11y_announcement"),
        //% "Diagnostics"
        qtTrId("diagnostics.title"),
        //% "Acceptable use policy"
        qtTrId("legal.aup"),
        //% "Permanently deletes your account. This cannot be undone"
        qtTrId("legal.delete_account.a11y_hint"),
        //% "Deleting"
        qtTrId("legal.delete_account.a11y_value.deleting"),
        //% "Deleting your account is permanent. It cannot be undone."
        qtTrId("legal.delete_account.card_body"),
        //% "Delete account"
        qtTrId("legal.delete_account.card_title"),
        //% "Privacy policy"
        qtTrId("legal.privacy"),
        //% "Terms of use"
        qtTrId("legal.terms"),
        //% "Account"
        qtTrId("mac_ui.settings.account_actions"),
        //% "Open at login"
        qtTrId("mac_ui.settings.open_at_login"),
        //% "General"
        qtTrId("mac_ui.settings.general"),
        //% "App"
        qtTrId("mac_ui.settings.section.app"),
        //% "Resources"
        qtTrId("mac_ui.settings.section.resources"),
        //% "Social"
        qtTrId("mac_ui.settings.section.social"),
        //% "Account ID"
        qtTrId("settings.account_id.title"),
        //% "Account & Security"
        qtTrId("settings.account_security.title"),
        //% "Back"
        qtTrId("settings.back"),
        //% "Change account key"
        qtTrId("settings.change_key"),
        //% "Changing"
        qtTrId("settings.change_key.a11y_value.changing"),
        //% "Chart bars"
        qtTrId("settings.chart_bars"),
        //% "Protected time"
        qtTrId("settings.chart_bars.time"),
        //% "Traffic"
        qtTrId("settings.chart_bars.traffic"),
        //% "Delete account"
        qtTrId("settings.delete_account"),
        //% "Active connections"
        qtTrId("settings.devices.active_connections"),
        //% "Join us on Telegram"
        qtTrId("settings.join_telegram"),
        //% "Legal & Licenses"
        qtTrId("settings.legal_licenses"),
        //% "Account key"
        qtTrId("settings.login_key.title"),
        //% "Reset VPN Profile"
        qtTrId("settings.reset_profile.button"),
        //% "Report an issue"
        qtTrId("settings.send_issue"),
        //% "Sign in or sign up"
        qtTrId("settings.sign_in_card.button"),
        //% "HALVO is a private network that requires a 16-character key to sign in"
        qtTrId("settings.sign_in_card.message"),
        //% "Sign in to your account"
        qtTrId("settings.sign_in_card.title"),
        //% "Unlock"
        qtTrId("settings.unlock"),
        //% "Version"
        qtTrId("settings.version"),
    };
}

} // namespace halvo
