#include "features/setup/mac_setup_texts.h"

#include "design/shared_texts.h"

#include <QHash>

#include <functional>

namespace halvo {

QString macSetupText(const QString& key)
{
    static const QHash<QString, std::function<QString()>> texts = {
        {QStringLiteral("mac_setup.install.title"),
         [] {
             //: Install window title while the app copies itself into the Applications folder. Halvo is the app name.
             //% "Installing Halvo"
             return qtTrId("mac_setup.install.title");
         }},
        {QStringLiteral("mac_setup.install.failed_title"),
         [] {
             //: Install window title when copying into Applications failed. Halvo is the app name.
             //% "Halvo couldn't be installed"
             return qtTrId("mac_setup.install.failed_title");
         }},
        {QStringLiteral("mac_setup.install.no_access_title"),
         [] {
             //: Install window title when the user may not add apps to the Applications folder and has to move the app there by hand. Halvo is the app name.
             //% "Move Halvo to Applications"
             return qtTrId("mac_setup.install.no_access_title");
         }},
        {QStringLiteral("mac_setup.install.running_title"),
         [] {
             //: Install window title when an older copy is open and has to quit before this one replaces it. Halvo is the app name.
             //% "Quit the older Halvo"
             return qtTrId("mac_setup.install.running_title");
         }},
        {QStringLiteral("mac_setup.install.body"),
         [] {
             //: Install window: the app copies itself into the Applications folder and starts again from there. Halvo is the app name.
             //% "Moving Halvo to your Applications folder. It opens again from there."
             return qtTrId("mac_setup.install.body");
         }},
        {QStringLiteral("mac_setup.install.no_access_body"),
         [] {
             //: Install window: the account has no write access to the Applications folder, so the user moves the app there in the file manager. Halvo is the app name.
             //% "Your account can't add apps to the Applications folder. Move the Halvo folder there in your file manager, then open it from there."
             return qtTrId("mac_setup.install.no_access_body");
         }},
        {QStringLiteral("mac_setup.install.running_body"),
         [] {
             //: Install window: an older copy runs from the Applications folder; it is quit before being replaced. Halvo is the app name.
             //% "An older version of Halvo is open. Quit it to install this one."
             return qtTrId("mac_setup.install.running_body");
         }},
        {QStringLiteral("mac_setup.install.quit"),
         [] {
             //: Install window button that quits the app without installing; the platform's standard Quit wording.
             //% "Quit"
             return qtTrId("mac_setup.install.quit");
         }},
        {QStringLiteral("mac_setup.install.try_again"),
         [] {
             //: Install window button: retries the copy into Applications. Title case, the platform's standard wording.
             //% "Try Again"
             return qtTrId("mac_setup.install.try_again");
         }},
        {QStringLiteral("mac_setup.install.show_in_finder"),
         [] {
             //: Install window button that opens the file manager at the app and at the Applications folder.
             //% "Show Folder"
             return qtTrId("mac_setup.install.show_in_finder");
         }},
        {QStringLiteral("mac_setup.install.quit_and_install"),
         [] {
             //: Install window button that quits the older running copy and then installs this one. Title case.
             //% "Quit and Install"
             return qtTrId("mac_setup.install.quit_and_install");
         }},
        {QStringLiteral("common.cancel"), [] { return SharedTexts::cancel(); }},
        {QStringLiteral("mac_setup.extension.title"),
         [] {
             //: Permissions screen row title: the user turns on the app's tunnel service.
             //% "Turn on the tunnel service"
             return qtTrId("mac_setup.extension.title");
         }},
        {QStringLiteral("mac_setup.extension.restart_title"),
         [] {
             //: Permissions screen row title: the extension is approved and finishes installing after the computer restarts.
             //% "Restart to finish"
             return qtTrId("mac_setup.extension.restart_title");
         }},
        {QStringLiteral("mac_setup.vpn.title"),
         [] {
             //: Permissions screen row title: the first Connect adds the app's VPN configuration.
             //% "Allow the VPN configuration"
             return qtTrId("mac_setup.vpn.title");
         }},
        {QStringLiteral("mac_setup.login.title"),
         [] {
             //: Permissions screen row title: offers to start the app when the user logs in. Halvo is the app name.
             //% "Open Halvo at login"
             return qtTrId("mac_setup.login.title");
         }},
        {QStringLiteral("mac_setup.extension.body"),
         [] {
             //: Permissions screen row: why the tunnel service is needed and that the system may ask for a password. Halvo is the app name.
             //% "Halvo runs its VPN through a tunnel service. Turn it on once; your system may ask for your password."
             return qtTrId("mac_setup.extension.body");
         }},
        {QStringLiteral("mac_setup.extension.restart_body"),
         [] {
             //: Permissions screen row: the extension becomes active only after a restart. Nothing restarts automatically.
             //% "The network extension is approved. It starts working after you restart your Mac."
             return qtTrId("mac_setup.extension.restart_body");
         }},
        {QStringLiteral("mac_setup.hint.steps"),
         [] {
             //: Permissions screen row, while the system's settings are open for the approval. Use the platform's own names for Network Extensions, Done, Privacy & Security and Allow. Halvo is the app name.
             //% "Turn on Halvo under Network Extensions, then click Done. Not listed? Open Privacy & Security and click Allow."
             return qtTrId("mac_setup.hint.steps");
         }},
        {QStringLiteral("mac_setup.vpn.body"),
         [] {
             //: Permissions screen row: the first Connect adds the VPN configuration; the system may ask for the user's password. Halvo is the app name.
             //% "The first time you connect, Halvo adds its VPN configuration. Enter your password if your system asks."
             return qtTrId("mac_setup.vpn.body");
         }},
        {QStringLiteral("mac_setup.login.body"),
         [] {
             //: Permissions screen row: what opening at login does and where to undo it (the desktop's startup applications). Halvo is the app name.
             //% "Halvo starts in the tray when you log in, so your connection is a click away. You can turn this off in your desktop's startup apps."
             return qtTrId("mac_setup.login.body");
         }},
        {QStringLiteral("mac_ui.settings.login_needs_approval"),
         [] {
             //: Settings: shown when opening at login waits for the user's approval in the system's settings.
             //% "Your desktop needs your approval in its startup apps."
             return qtTrId("mac_ui.settings.login_needs_approval");
         }},
        {QStringLiteral("mac_setup.extension.failed"),
         [] {
             //: Permissions screen row: the request failed; the system's own description of the error follows.
             //% "The tunnel service couldn't be turned on: "
             return qtTrId("mac_setup.extension.failed");
         }},
        {QStringLiteral("mac_setup.extension.primary"),
         [] {
             //: Permissions screen row button: asks for the tunnel service to be turned on. Short.
             //% "Turn On"
             return qtTrId("mac_setup.extension.primary");
         }},
        {QStringLiteral("mac_setup.extension.reopen"),
         [] {
             //: Permissions screen row button while waiting for approval: reopens the system's settings at the place to turn the extension on. Title case, short.
             //% "Show Me Again"
             return qtTrId("mac_setup.extension.reopen");
         }},
        {QStringLiteral("button.connect"), [] { return SharedTexts::connect(); }},
        {QStringLiteral("mac_ui.settings.open_login_items"),
         [] {
             //: Settings button: opens the desktop's list of startup applications. Title case.
             //% "Open Startup Apps"
             return qtTrId("mac_ui.settings.open_login_items");
         }},
        {QStringLiteral("mac_setup.login.primary"),
         [] {
             //: Permissions screen row button: registers the app to open when the user logs in. Title case, the platform's wording.
             //% "Open at Login"
             return qtTrId("mac_setup.login.primary");
         }},
        {QStringLiteral("mac_setup.extension.waiting_a11y_label"),
         [] {
             //: Spoken only: the spinner while the app waits for the user to approve the extension in the system's settings.
             //% "Waiting for System Settings"
             return qtTrId("mac_setup.extension.waiting_a11y_label");
         }},
    };
    const auto text = texts.find(key);
    return text == texts.end() ? key : (*text)();
}

} // namespace halvo
