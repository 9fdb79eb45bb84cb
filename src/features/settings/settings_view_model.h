/*
 * Declares the object that QML binds to for the settings panes. Properties read cached fields that
 * the constructor's bindings fill from the store, and invokables send actions, so a call changes
 * what is shown only by way of the feature's state. Several properties can share one field and one
 * signal: the six alert properties come from one list, as do the five for diagnostics. Those lists
 * are read by position, so the getters here and the functions that build the lists in the source
 * file must change together.
 */
#pragma once

#include "design/mac_menu.h"
#include "features/settings/settings_feature.h"
#include "store/store_view_model.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

class QQuickItem;

namespace halvo {

// What the panes show of the settings feature and what they send: Account & Security with its
// devices and alerts, the delete-account screen, diagnostics, the general and legal panes.
class SettingsViewModel : public StoreViewModel<SettingsFeature> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with its store")
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(bool unlocked READ unlocked NOTIFY unlockedChanged)
    Q_PROPERTY(QString keyText READ keyText NOTIFY keyTextChanged)
    Q_PROPERTY(QString keySpoken READ keySpoken NOTIFY keyTextChanged)
    Q_PROPERTY(QString accountIdText READ accountIdText NOTIFY accountIdTextChanged)
    Q_PROPERTY(QString accountIdSpoken READ accountIdSpoken NOTIFY accountIdTextChanged)
    Q_PROPERTY(bool keyCopied READ keyCopied NOTIFY keyCopiedChanged)
    Q_PROPERTY(bool accountIdCopied READ accountIdCopied NOTIFY accountIdCopiedChanged)
    Q_PROPERTY(QString usageText READ usageText NOTIFY usageTextChanged)
    Q_PROPERTY(bool showsDeviceSpinner READ showsDeviceSpinner NOTIFY showsDeviceSpinnerChanged)
    Q_PROPERTY(QString devicesError READ devicesError NOTIFY devicesErrorChanged)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(bool keyChangeInFlight READ keyChangeInFlight NOTIFY keyChangeInFlightChanged)
    Q_PROPERTY(QString rotatedKey READ rotatedKey NOTIFY rotatedKeyChanged)
    Q_PROPERTY(QString alertKind READ alertKind NOTIFY alertChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertChanged)
    Q_PROPERTY(QString alertConfirm READ alertConfirm NOTIFY alertChanged)
    Q_PROPERTY(QString alertCancel READ alertCancel NOTIFY alertChanged)
    Q_PROPERTY(bool alertDestructive READ alertDestructive NOTIFY alertChanged)
    Q_PROPERTY(QString renameText READ renameText NOTIFY renameTextChanged)
    Q_PROPERTY(bool deleteScreenShown READ deleteScreenShown NOTIFY deleteScreenShownChanged)
    Q_PROPERTY(bool deleting READ deleting NOTIFY deletingChanged)
    Q_PROPERTY(bool diagnosticsReady READ diagnosticsReady NOTIFY diagnosticsChanged)
    Q_PROPERTY(QString diagnosticsText READ diagnosticsText NOTIFY diagnosticsChanged)
    Q_PROPERTY(bool canCopyDiagnostics READ canCopyDiagnostics NOTIFY diagnosticsChanged)
    Q_PROPERTY(bool diagnosticsCopied READ diagnosticsCopied NOTIFY diagnosticsChanged)
    Q_PROPERTY(bool presentingDiagnostics READ presentingDiagnostics NOTIFY diagnosticsChanged)
    Q_PROPERTY(int chartBars READ chartBars NOTIFY chartBarsChanged)

public:
    // The default clock is read again whenever the device rows are rebuilt, but the default zone
    // is fixed when the object is made, so a later change of the system's time zone doesn't reach
    // the rows.
    explicit SettingsViewModel(
        ScopedStore<SettingsFeature> store, QObject* parent = nullptr,
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); }, QTimeZone zone = QTimeZone::systemTimeZone());

    // "Now" for this device, "Today", a date in the locale, or nothing for an unreadable time.
    static QString lastSeenText(const Device& device, const QDateTime& now, const QTimeZone& zone,
                                const QLocale& locale = QLocale());
    // Gives a symbol name for a platform name; an unknown platform gets a general person symbol,
    // never an empty string.
    static QString platformSymbol(const QString& platform);
    // "(blocked)" wins over "(you)".
    static QString marker(const Device& device);
    // The spoken name of a device's menu button: "Actions for " and the device's label.
    static QString deviceActionsLabel(const Device& device);
    // A device's menu: "Rename…", then "Remove…" unless it is this device. None for an unknown id.
    std::vector<MacMenuEntry> deviceMenu(const QString& id);

    // The getters below return cached values and leave the store alone, so they still answer when
    // the settings state is gone.
    bool signedIn() const { return signedIn_; }
    // Mirrors isPresentingSignInSecurity; calling unlock() doesn't set it directly.
    bool unlocked() const { return unlocked_; }
    // Empty when there is no activation key, otherwise the key normalized and grouped for display.
    QString keyText() const { return keyText_; }
    QString keySpoken() const;
    QString accountIdText() const { return accountIdText_; }
    QString accountIdSpoken() const;
    bool keyCopied() const { return keyCopied_; }
    bool accountIdCopied() const { return accountIdCopied_; }
    QString usageText() const { return usageText_; }
    // True only while loading with no devices yet, so a reload over existing rows keeps them
    // without a spinner.
    bool showsDeviceSpinner() const { return showsDeviceSpinner_; }
    // Empty means there is no error to show.
    QString devicesError() const { return devicesError_; }
    QVariantList devices() const { return devices_; }
    bool keyChangeInFlight() const { return keyChangeInFlight_; }
    // Empty until the state holds a new key.
    QString rotatedKey() const { return rotatedKey_; }
    // Empty when no alert is up. value() also gives an empty string for a missing slot, so an
    // unfilled list reads as no alert.
    QString alertKind() const { return alert_.value(0); }
    QString alertTitle() const { return alert_.value(1); }
    QString alertMessage() const { return alert_.value(2); }
    QString alertConfirm() const { return alert_.value(3); }
    // Empty for the notices with a single button, "keyFailure" and "deleteError".
    QString alertCancel() const { return alert_.value(4); }
    bool alertDestructive() const { return alert_.value(5) == QStringLiteral("destructive"); }
    QString renameText() const { return renameText_; }
    bool deleteScreenShown() const { return deleteScreenShown_; }
    bool deleting() const { return deleting_; }
    // True once a report exists, even an empty one; canCopyDiagnostics also needs it to have text.
    bool diagnosticsReady() const { return diagnostics_.value(0) == QStringLiteral("1"); }
    QString diagnosticsText() const { return diagnostics_.value(1); }
    bool canCopyDiagnostics() const { return diagnostics_.value(2) == QStringLiteral("1"); }
    bool diagnosticsCopied() const { return diagnostics_.value(3) == QStringLiteral("1"); }
    bool presentingDiagnostics() const { return diagnostics_.value(4) == QStringLiteral("1"); }
    int chartBars() const { return chartBars_; }

    // Only asks; the panes open when the feature sets its flag and unlocked changes.
    Q_INVOKABLE void unlock() { send(SettingsFeature::SignInSecurityTapped{}); }
    Q_INVOKABLE void accountSecurityAppeared() { send(SettingsFeature::SignInSecurityAppeared{}); }
    Q_INVOKABLE void accountSecurityDisappeared() { send(SettingsFeature::SignInSecurityDisappeared{}); }
    // Passes scenePhase as the reason, so the feature can tell this apart from other
    // deactivations.
    Q_INVOKABLE void deactivated() { send(SettingsFeature::SignInSecurityDeactivated{SignInSecurityDeactivation::scenePhase}); }
    Q_INVOKABLE void copyKey() { send(SettingsFeature::CopyKeyTapped{}); }
    Q_INVOKABLE void copyAccountId() { send(SettingsFeature::AccountIDTapped{}); }
    // Reports the tap. The change itself is confirmed through alertConfirmed while the "changeKey"
    // alert is up.
    Q_INVOKABLE void changeKey() { send(SettingsFeature::ChangeKeyTapped{}); }
    Q_INVOKABLE void deleteAccountRow() { send(SettingsFeature::DeleteAccountRowTapped{}); }
    Q_INVOKABLE void signOut() { send(SettingsFeature::SignOutTapped{}); }
    // Takes an id rather than a row, so the device sent is the one in state at the time of the
    // call.
    Q_INVOKABLE void renameDevice(const QString& id);
    Q_INVOKABLE void removeDevice(const QString& id);
    // Pops the device's menu up under its button.
    Q_INVOKABLE void showDeviceMenu(const QString& id, QQuickItem* anchor);
    // Sends the typed text to the feature; renameText follows the state, not the text field.
    Q_INVOKABLE void editRenameText(const QString& text) { send(SettingsFeature::RenameTextChanged{text}); }
    Q_INVOKABLE void alertConfirmed();
    Q_INVOKABLE void alertDismissed();
    Q_INVOKABLE void deleteTapped() { send(SettingsFeature::DeleteAccountTapped{}); }
    Q_INVOKABLE void deleteScreenDismissed() { send(SettingsFeature::DeleteAccountScreenDismissed{}); }
    Q_INVOKABLE void rotatedKeySaved() { send(SettingsFeature::RotatedKeySaved{}); }
    Q_INVOKABLE void rotatedKeyScreenDismissed() { send(SettingsFeature::RotatedKeyScreenDismissed{}); }
    Q_INVOKABLE void diagnosticsTapped() { send(SettingsFeature::DiagnosticsTapped{}); }
    Q_INVOKABLE void diagnosticsAppeared() { send(SettingsFeature::DiagnosticsAppeared{}); }
    Q_INVOKABLE void diagnosticsDisappeared() { send(SettingsFeature::DiagnosticsDisappeared{}); }
    Q_INVOKABLE void copyDiagnostics() { send(SettingsFeature::CopyDiagnosticsTapped{}); }
    // Takes the choice as a number from QML: 1 means time, and any other value, such as 0 or 7,
    // means traffic. chartBars() returns the enum's own number, so the enumerators' values have to
    // agree with this test.
    Q_INVOKABLE void setChartBars(int bars)
    {
        send(SettingsFeature::ChartBarsChanged{bars == 1 ? ChartBars::time : ChartBars::traffic});
    }
    Q_INVOKABLE void termsOfUse() { send(SettingsFeature::TermsOfUseTapped{}); }
    Q_INVOKABLE void acceptableUse() { send(SettingsFeature::AcceptableUsePolicyTapped{}); }
    Q_INVOKABLE void privacyPolicy() { send(SettingsFeature::PrivacyPolicyTapped{}); }

signals:
    void signedInChanged();
    void unlockedChanged();
    // Also notifies keySpoken, which is computed from the same field.
    void keyTextChanged();
    // Also notifies accountIdSpoken.
    void accountIdTextChanged();
    void keyCopiedChanged();
    void accountIdCopiedChanged();
    void usageTextChanged();
    void showsDeviceSpinnerChanged();
    void devicesErrorChanged();
    void devicesChanged();
    void keyChangeInFlightChanged();
    void rotatedKeyChanged();
    // One signal for all six alert properties, since they are slots of one list.
    void alertChanged();
    void renameTextChanged();
    void deleteScreenShownChanged();
    void deletingChanged();
    // Shared by the five diagnostics properties; a change in one slot makes bindings on the others
    // read again too.
    void diagnosticsChanged();
    void chartBarsChanged();

private:
    // Empty when the settings state is gone or the id is unknown; callers then do nothing.
    std::optional<Device> deviceById(const QString& id) const;

    // These starting values are what the getters return until a binding first writes the field.
    bool signedIn_ = false;
    bool unlocked_ = false;
    QString keyText_;
    QString accountIdText_;
    bool keyCopied_ = false;
    bool accountIdCopied_ = false;
    QString usageText_;
    bool showsDeviceSpinner_ = false;
    QString devicesError_;
    QVariantList devices_;
    bool keyChangeInFlight_ = false;
    QString rotatedKey_;
    // Slots: 0 kind, 1 title, 2 message, 3 confirm label, 4 cancel label, 5 "destructive" or
    // empty.
    QStringList alert_;
    QString renameText_;
    bool deleteScreenShown_ = false;
    bool deleting_ = false;
    // Slots: 0 has a report, 1 its text, 2 can copy, 3 copied, 4 presented. Flags are stored as
    // "1" or "0".
    QStringList diagnostics_;
    // The enum's value as a plain int, so QML can compare it without knowing the enum type.
    int chartBars_ = 0;
};

} // namespace halvo
