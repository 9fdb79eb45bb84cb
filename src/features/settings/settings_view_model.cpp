/*
 * Turns settings state into flat strings, flags and rows for QML, and turns QML calls back into
 * feature actions. The constructor binds one projection per cached field; alerts and diagnostics
 * are each packed into a string list whose slot order the header's getters rely on. User calls go
 * the other way: a device id is looked up in the current state before an action is sent, and an
 * alert button is routed by the kind string that alertFor put in the first slot. A new alert
 * therefore needs a branch in alertFor, alertConfirmed and alertDismissed alike.
 */
#include "features/settings/settings_view_model.h"

#include "design/date_texts.h"
#include "design/shared_texts.h"
#include "models/account_key_format.h"
#include "models/iso8601_timestamp.h"

#include <QLocale>
#include <QPointer>
#include <QQuickItem>

namespace halvo {

namespace {

using F = SettingsFeature;

QString cancelText()
{
    return SharedTexts::cancel();
}

// Picks the one alert to show, as six slots: kind, title, message, confirm label, cancel label,
// role. The branches run in priority order and the first match wins: with both renamingDevice and
// isPresentingSignOutAlert set, the rename alert shows, and sign-out can appear only once the
// rename is cleared.
QStringList alertFor(const F::State& s)
{
    // Must stay the same word that alertDestructive() compares with, or the confirm button loses
    // its destructive role.
    const QString destructive = QStringLiteral("destructive");
    if (s.renamingDevice) {
        //% "Rename the connection"
        return {QStringLiteral("rename"), qtTrId("settings.rename.alert_title"),
                //% "We don't track data or devices, so call it whatever you want"
                qtTrId("settings.rename.alert_message"),
                //% "Apply"
                qtTrId("settings.rename.apply"), cancelText(), QString()};
    }
    // The title takes the label from the device held in state, so it doesn't depend on the device
    // still being in the list.
    if (s.removingDevice) {
        //% "Remove %1?"
        return {QStringLiteral("removeDevice"), qtTrId("settings.remove_device.alert_title").arg(s.removingDevice->label),
                //% "That device loses VPN access and frees a device slot."
                qtTrId("settings.remove_device.alert_message"),
                //% "Remove"
                qtTrId("settings.remove_device.confirm"), cancelText(), destructive};
    }
    if (s.isPresentingChangeKeyAlert) {
        //% "Change account key?"
        return {QStringLiteral("changeKey"), qtTrId("settings.change_key.alert_title"), s.changeKeyAlertMessage(),
                //% "Change Key"
                qtTrId("settings.change_key.alert_confirm"), cancelText(), destructive};
    }
    // A notice with a single button: the cancel slot is empty, and confirming and dismissing send
    // the same action.
    if (s.keyRotationFailure) {
        //% "OK"
        return {QStringLiteral("keyFailure"),
                s.keyRotationFailure->title(),
                s.keyRotationFailure->message(),
                qtTrId("common.ok"),
                QString(),
                QString()};
    }
    if (s.isPresentingSignOutAlert) {
        //% "Sign out?"
        return {QStringLiteral("signOut"), qtTrId("settings.sign_out.alert_title"),
                //% "This device loses VPN access. You will need your account key to sign back in."
                qtTrId("settings.sign_out.alert_message"),
                //% "Sign out"
                qtTrId("settings.sign_out"), cancelText(), destructive};
    }
    if (s.isPresentingDeleteAccountAlert) {
        //% "Delete Account?"
        return {
            QStringLiteral("deleteConfirm"), qtTrId("legal.delete_account.alert_title"),
            //% "Your account, your account key and your VPN access will be permanently deleted. Your account is anonymous, so there is no email to recover it with and no way to restore it."
            qtTrId("legal.delete_account.alert_message"),
            //% "Delete Account"
            qtTrId("legal.delete_account.button"), cancelText(), destructive};
    }
    // An unknown outcome gets its own title, because the account may already be gone and "failed"
    // would be a false claim. The message is the stored error text in both cases.
    if (s.deleteAccountError) {
        const QString title = s.isDeleteAccountOutcomeUnknown ?
                                                              //% "Deletion Not Confirmed"
                                  qtTrId("legal.delete_account.unconfirmed_title")
                                                              :
                                                              //% "Deletion Failed"
                                  qtTrId("legal.delete_account.failed_title");
        return {QStringLiteral("deleteError"), title, *s.deleteAccountError, qtTrId("common.ok"), QString(), QString()};
    }
    if (s.isPresentingResetProfileAlert) {
        //% "Reset VPN Profile?"
        return {QStringLiteral("resetProfile"), qtTrId("settings.reset_profile.alert_title"),
                //% "The VPN configuration will be removed from this device."
                qtTrId("settings.reset_profile.alert_message"),
                //% "Reset"
                qtTrId("settings.reset_profile.alert_confirm"), cancelText(), destructive};
    }
    // No alert still fills all six slots; the empty kind is what tells the readers that nothing is
    // shown.
    return {QString(), QString(), QString(), QString(), QString(), QString()};
}

// Packs diagnostics into five slots: has a report, report text, can copy, was copied, is
// presented. An absent report gives "0", "", "0" in the first three, while a present but empty one
// gives "1", "", "0": ready, yet with nothing to copy.
QStringList diagnosticsFor(const F::State& s)
{
    const auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
    // Absent and empty reports look the same from here on, which is why the first slot asks the
    // optional itself.
    const QString text = s.diagnosticsText.value_or(QString());
    return {flag(s.diagnosticsText.has_value()), text, flag(!text.isEmpty()), flag(s.didCopyDiagnostics),
            flag(s.isPresentingDiagnostics)};
}

} // namespace

// Tries the current device first, then today, then a plain date. The clock, zone and locale are
// parameters, so the result can be checked without the system's own settings.
QString SettingsViewModel::lastSeenText(const Device& device, const QDateTime& now, const QTimeZone& zone, const QLocale& locale)
{
    // Comes before parsing, so this device reads "Now" even when its timestamp is old or
    // unreadable.
    if (device.isCurrent) {
        //% "Now"
        return qtTrId("settings.device.last_seen.now");
    }
    const auto seen = ISO8601Timestamp::parse(device.lastSeenAt);
    if (!seen)
        return {};
    // Both times are moved to the same zone before their dates are compared. A device seen at
    // 23:30 UTC on 1 May was seen at 01:30 on 2 May in a UTC+2 zone, so at 10:00 on 2 May there it
    // reads "Today", where the UTC dates would differ.
    const QDate day = seen->toTimeZone(zone).date();
    if (day == now.toTimeZone(zone).date()) {
        //% "Today"
        return qtTrId("settings.device.last_seen.today");
    }
    return DateTexts::dayMonthYear(day, locale);
}

// Looks the name up in a small fixed table: "macos" gives "desktopcomputer", while "macOS" matches
// nothing and gets the fallback.
QString SettingsViewModel::platformSymbol(const QString& platform)
{
    // Exact, case-sensitive names as the service sends them.
    static const std::pair<QLatin1StringView, QLatin1StringView> symbols[] = {
        {QLatin1StringView("ios"), QLatin1StringView("iphone")},
        {QLatin1StringView("ipados"), QLatin1StringView("ipad")},
        {QLatin1StringView("macos"), QLatin1StringView("desktopcomputer")},
        {QLatin1StringView("tvos"), QLatin1StringView("appletv")},
        {QLatin1StringView("web"), QLatin1StringView("network")},
    };
    for (const auto& [name, symbol] : symbols) {
        if (platform == name)
            return symbol;
    }
    // Covers an empty or unlisted platform, so a row still has a symbol to draw.
    return QStringLiteral("person.crop.circle");
}

// Returns a short suffix for the device's row, or an empty string when neither case applies.
QString SettingsViewModel::marker(const Device& device)
{
    // Checked first, so a pending device that is also the current one reads "(blocked)", although
    // lastSeenText still gives "Now" for it.
    if (device.status == QStringLiteral("pending")) {
        //% "(blocked)"
        return qtTrId("settings.device.blocked_marker");
    }
    if (device.isCurrent) {
        //% "(you)"
        return qtTrId("settings.device.you_marker");
    }
    return {};
}

// The clock must be callable: the devices projection calls it even for an empty list, and an empty
// std::function would throw there.
SettingsViewModel::SettingsViewModel(ScopedStore<SettingsFeature> store, QObject* parent, std::function<QDateTime()> now,
                                     QTimeZone zone)
    : StoreViewModel(std::move(store), parent)
{
    using M = SettingsViewModel;
    // Each entry ties a cached field and its change signal to a function of State. Optional
    // strings become empty strings here, so QML tests for emptiness rather than null. The clock
    // and zone are captured by value because the projections run after the constructor's
    // parameters are gone.
    bind(
        viewValue<&M::signedIn_, &M::signedInChanged>([](const State& s) { return s.hasAccessToken(); }),
        viewValue<&M::unlocked_, &M::unlockedChanged>([](const State& s) { return s.isPresentingSignInSecurity; }),
        viewValue<&M::keyText_, &M::keyTextChanged>(
            [](const State& s) { return s.activationKey ? AccountKeyFormat::normalizeAndGroup(*s.activationKey) : QString(); }),
        viewValue<&M::accountIdText_, &M::accountIdTextChanged>([](const State& s) {
            // Copied to a local so the check and the dereference look at the same value.
            const auto id = s.authSession.get().accountId;
            return id ? AccountKeyFormat::formatPrefixedCode(*id) : QString();
        }),
        viewValue<&M::keyCopied_, &M::keyCopiedChanged>([](const State& s) { return s.didCopyActivationKey; }),
        viewValue<&M::accountIdCopied_, &M::accountIdCopiedChanged>([](const State& s) { return s.didCopyAccountID; }),
        viewValue<&M::usageText_, &M::usageTextChanged>(
            [](const State& s) { return F::deviceUsageText(F::deviceCount(s.devices, s.deviceLimit), s.deviceLimit); }),
        viewValue<&M::showsDeviceSpinner_, &M::showsDeviceSpinnerChanged>(
            [](const State& s) { return s.isLoadingDevices && s.devices.empty(); }),
        viewValue<&M::devicesError_, &M::devicesErrorChanged>([](const State& s) { return s.devicesError.value_or(QString()); }),
        viewValue<&M::devices_, &M::devicesChanged>([now, zone](const State& s) {
            QVariantList rows;
            // Read once for the whole list, so rows built around midnight agree on which day is
            // today.
            const QDateTime at = now();
            for (const auto& d : s.devices) {
                // QML reads these keys by name, so renaming one breaks the rows without a compile
                // error. "blocked" comes from the raw status rather than the marker text, which
                // changes with the language, and "canRemove" follows the same rule as deviceMenu.
                rows.append(QVariantMap{{QStringLiteral("id"), d.id},
                                        {QStringLiteral("label"), d.label},
                                        {QStringLiteral("marker"), marker(d)},
                                        {QStringLiteral("blocked"), d.status == QStringLiteral("pending")},
                                        {QStringLiteral("lastSeen"), lastSeenText(d, at, zone)},
                                        {QStringLiteral("symbol"), platformSymbol(d.platform)},
                                        {QStringLiteral("actionsLabel"), deviceActionsLabel(d)},
                                        {QStringLiteral("canRemove"), !d.isCurrent},
                                        {QStringLiteral("removing"), s.terminatingDeviceId == d.id}});
            }
            return rows;
        }),
        viewValue<&M::keyChangeInFlight_, &M::keyChangeInFlightChanged>(
            [](const State& s) { return KeyRotationAttempt::inFlight(s.keyRotation); }),
        viewValue<&M::rotatedKey_, &M::rotatedKeyChanged>([](const State& s) { return s.rotatedKey.value_or(QString()); }),
        viewValue<&M::alert_, &M::alertChanged>(&alertFor),
        viewValue<&M::renameText_, &M::renameTextChanged>([](const State& s) { return s.renameText; }),
        viewValue<&M::deleteScreenShown_, &M::deleteScreenShownChanged>([](const State& s) { return s.isPresentingDeleteAccount; }),
        viewValue<&M::deleting_, &M::deletingChanged>([](const State& s) { return s.isDeletingAccount; }),
        viewValue<&M::diagnostics_, &M::diagnosticsChanged>(&diagnosticsFor),
        viewValue<&M::chartBars_, &M::chartBarsChanged>([](const State& s) { return int(s.appSettings.get().chartBars); }));
}

// Derived from the cached text instead of the state, which lets keyTextChanged serve as its notify
// signal too.
QString SettingsViewModel::keySpoken() const
{
    return AccountKeyFormat::codeAlphanumerics(keyText_);
}

QString SettingsViewModel::accountIdSpoken() const
{
    return AccountKeyFormat::codeAlphanumerics(accountIdText_);
}

// Searches the state as it is now, not the rows QML holds, and returns a copy that stays valid if
// sending an action changes the list. Gives nothing when the store has no settings state or the id
// is not listed.
std::optional<Device> SettingsViewModel::deviceById(const QString& id) const
{
    const State* s = store().state();
    if (!s)
        return std::nullopt;
    for (const auto& d : s->devices) {
        if (d.id == id)
            return d;
    }
    return std::nullopt;
}

// Sends the whole device as it stands in state; an id that has left the list since the row was
// drawn does nothing.
void SettingsViewModel::renameDevice(const QString& id)
{
    if (auto d = deviceById(id))
        send(F::DeviceTapped{*d});
}

// Starts the removal only. The RemoveDeviceConfirmed action is sent later, from alertConfirmed.
void SettingsViewModel::removeDevice(const QString& id)
{
    if (auto d = deviceById(id))
        send(F::RemoveDeviceTapped{*d});
}

QString SettingsViewModel::deviceActionsLabel(const Device& device)
{
    //: Spoken name of a device row's menu button (it holds Rename and Remove); %1 is the device's name as the user gave it.
    //% "Actions for %1"
    return qtTrId("mac_ui.settings.device.actions_a11y_label").arg(device.label);
}

// Builds the entries from the current state, but each one keeps just the id and looks the device
// up again when chosen. A device that disappears while the menu is open therefore sends nothing.
std::vector<MacMenuEntry> SettingsViewModel::deviceMenu(const QString& id)
{
    const auto device = deviceById(id);
    if (!device)
        return {};
    // The entries may outlive this object; QPointer turns null when it is destroyed, and the
    // callbacks check that before using it.
    QPointer<SettingsViewModel> self(this);
    std::vector<MacMenuEntry> entries{MacMenuEntry::row(
        //% "Rename…"
        qtTrId("mac_ui.settings.device.rename"), QString(), false, true, [self, id] {
            if (self)
                self->renameDevice(id);
        })};
    // The current device gets Rename alone; leaving it goes through signing out instead.
    if (!device->isCurrent) {
        entries.push_back(MacMenuEntry::row(
            //% "Remove…"
            qtTrId("mac_ui.settings.device.remove"), QString(), false, true, [self, id] {
                if (self)
                    self->removeDevice(id);
            }));
    }
    return entries;
}

// An unknown id reaches popUp as an empty list of entries.
void SettingsViewModel::showDeviceMenu(const QString& id, QQuickItem* anchor)
{
    MacMenu::popUp(deviceMenu(id), anchor);
}

// Routes the confirm button by the kind of the alert last projected into alert_. These strings
// must match alertFor's exactly, since a misspelt kind compiles and then sends nothing; the empty
// kind of no alert also falls through.
void SettingsViewModel::alertConfirmed()
{
    const QString kind = alertKind();
    if (kind == QStringLiteral("rename"))
        send(F::RenameConfirmed{});
    else if (kind == QStringLiteral("removeDevice"))
        send(F::RemoveDeviceConfirmed{});
    else if (kind == QStringLiteral("changeKey"))
        send(F::ChangeKeyConfirmed{});
    else if (kind == QStringLiteral("keyFailure"))
        send(F::KeyRotationFailureDismissed{});
    else if (kind == QStringLiteral("signOut"))
        send(F::SignOutConfirmed{});
    else if (kind == QStringLiteral("deleteConfirm"))
        send(F::DeleteAccountConfirmed{});
    else if (kind == QStringLiteral("deleteError"))
        send(F::DeleteAccountErrorDismissed{});
    else if (kind == QStringLiteral("resetProfile"))
        send(F::ResetProfileConfirmed{});
}

// The counterpart for cancelling, with the same kinds. "keyFailure" and "deleteError" send the
// same action as in alertConfirmed, so closing either notice by any route clears it.
void SettingsViewModel::alertDismissed()
{
    const QString kind = alertKind();
    if (kind == QStringLiteral("rename"))
        send(F::RenameDismissed{});
    else if (kind == QStringLiteral("removeDevice"))
        send(F::RemoveDeviceAlertDismissed{});
    else if (kind == QStringLiteral("changeKey"))
        send(F::ChangeKeyAlertDismissed{});
    else if (kind == QStringLiteral("keyFailure"))
        send(F::KeyRotationFailureDismissed{});
    else if (kind == QStringLiteral("signOut"))
        send(F::SignOutAlertDismissed{});
    else if (kind == QStringLiteral("deleteConfirm"))
        send(F::DeleteAccountAlertDismissed{});
    else if (kind == QStringLiteral("deleteError"))
        send(F::DeleteAccountErrorDismissed{});
    else if (kind == QStringLiteral("resetProfile"))
        send(F::ResetProfileAlertDismissed{});
}

} // namespace halvo
