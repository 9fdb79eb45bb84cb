/*
 * Defines the settings window's state, the actions that may change it and the reducer that applies
 * them. Views and effects send an Action; reduce passes it to the flow that owns it, which edits
 * State directly and returns an Effect, whose later results come back as further actions such as
 * DevicesLoaded. Long-running work is tied to the string ids at the end, so one flow can cancel
 * what another started. Settings and session are Shared values, which may outlive a single State,
 * while the other fields belong to the window. Secrets stay in the state but are reduced to a yes
 * or no in dumps.
 */
#pragma once

#include "features/settings/key_rotation.h"
#include "features/settings/settings_diagnostics.h"
#include "features/welcome/welcome_feature.h"
#include "models/app_settings.h"
#include "models/auth_models.h"
#include "models/device.h"
#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"
#include "store/shared_value.h"

#include <QString>
#include <QUrl>

#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace halvo {

// Why Account & Security is closed from outside.
enum class SignInSecurityDeactivation { scenePhase, resignActive };
QString rawValue(SignInSecurityDeactivation reason);

// Devices used and the account's limit, for the settings window's sidebar.
struct RootDeviceUsage {
    int used = 0;
    // Absent means no limit is known, which is not the same as a limit of zero.
    std::optional<int> limit;
    bool operator==(const RootDeviceUsage&) const = default;
    friend void dumpValue(Dumper& d, const RootDeviceUsage& u)
    {
        d.record("RootDeviceUsage").field("used", u.used).field("limit", u.limit).end();
    }
};

// A failure carried in an action, compared by its description.
struct SettingsFailure {
    // Keeps the original exception, so a handler can rethrow it to learn its type; what is only
    // its text.
    std::exception_ptr error;
    QString what;
    static SettingsFailure of(std::exception_ptr error);
    // Two exception_ptr values are equal only when they refer to the same exception object, so a
    // test could not match an expected failure by error. Comparing the text makes separately
    // created failures with the same description equal.
    bool operator==(const SettingsFailure& o) const { return what == o.what; }
    friend void dumpValue(Dumper& d, const SettingsFailure& f) { d.record("SettingsFailure").field("what", f.what).end(); }
};

// The list and the limit travel together in one action, so the state is not left with devices from
// one reply and a limit from another.
struct DevicesPage {
    std::vector<Device> devices;
    std::optional<int> deviceLimit;
    bool operator==(const DevicesPage&) const = default;
};

// The settings window's feature: Account & Security, the key change, the devices, sign-out,
// deletion, the profile reset, diagnostics, preferences, links and an embedded sign-in.
struct SettingsFeature : SettingsKeyChange {
    // A default-constructed State stands alone, with fresh settings and an in-memory session;
    // shared() swaps in the application's own. Optionals double as flags here: a present value
    // means that the form, alert or result exists.
    struct State {
        Shared<AppSettings> appSettings = WelcomeFeature::State::freshSettings();
        Shared<AuthSessionState> authSession = freshSession();
        // Present while the embedded sign-in is open. Actions for the form are dropped when this
        // is empty, and a successful login empties it.
        std::optional<WelcomeFeature::State> login;
        bool isPresentingMailCompose = false;
        std::optional<QUrl> pendingHelpURL;
        bool didCopyAccountID = false;
        bool isPresentingResetProfileAlert = false;
        bool isPresentingSignOutAlert = false;
        bool isPresentingDeleteAccountAlert = false;
        bool isDeletingAccount = false;
        // Holds the message of a deletion failure. It is separate from
        // isDeleteAccountOutcomeUnknown, which marks that the result is not known, and closing
        // Account & Security resets both.
        std::optional<QString> deleteAccountError;
        bool isDeleteAccountOutcomeUnknown = false;
        bool isAuthenticatingDeletion = false;
        // Secret, held only while Account & Security needs it: clearAccountSecurityData erases it,
        // and dumps show only whether it is present.
        std::optional<QString> activationKey;
        bool didCopyActivationKey = false;
        bool isPresentingSignInSecurity = false;
        bool isPresentingDeleteAccount = false;
        bool isSignInSecurityPopDeferred = false;
        bool isPresentingChangeKeyAlert = false;
        std::optional<KeyRotationFailure> keyRotationFailure;
        // Survives closing Account & Security, unlike keyRotationFailure and rotatedKey, which are
        // cleared then. Code that opens the screen again must expect an attempt to be here
        // already.
        std::optional<KeyRotationAttempt> keyRotation;
        std::optional<QString> rotatedKey;
        // Cleared together with deviceLimit, devicesError and the rename and removal fields, so
        // none of them can refer to a list that is gone.
        std::vector<Device> devices;
        std::optional<int> deviceLimit;
        bool isLoadingDevices = false;
        std::optional<QString> devicesError;
        // The device whose name is being edited, with the edited text kept apart in renameText.
        // The two are cleared together, so text typed for one device does not appear for the next.
        std::optional<Device> renamingDevice;
        QString renameText;
        std::optional<Device> removingDevice;
        std::optional<QString> terminatingDeviceId;
        bool isPresentingDiagnostics = false;
        std::optional<QString> diagnosticsText;
        bool didCopyDiagnostics = false;
        // Kept apart from devices and deviceLimit, with its own effect and cancel id, so clearing
        // the Account & Security data leaves the sidebar's figures in place.
        std::optional<RootDeviceUsage> rootDeviceUsage;

        // A state on the process's settings file and session (the application's).
        static State shared(const Dependencies& deps);
        // A session of its own, in memory (tests, previews).
        static Shared<AuthSessionState> freshSession();

        bool hasAccessToken() const;
        std::optional<int> otherActiveConnectionCount() const;
        QString changeKeyAlertMessage() const;

        bool operator==(const State& o) const;
        friend void dumpValue(Dumper& d, const State& s);
    };

// Declares an action without data. Any two values of such a type are equal, and the comparison has
// to exist because a variant can be compared only when all its alternatives can. The closing
// semicolon comes from the place of use.
#define HALVO_SETTINGS_EVENT(Name)                                                                                                 \
    struct Name {                                                                                                                  \
        bool operator==(const Name&) const = default;                                                                              \
    }
    // Preferences, links, issue report, embedded sign-in, root appearance.
    struct HapticsToggled {
        bool on = false;
        bool operator==(const HapticsToggled&) const = default;
    };
    struct ChartBarsChanged {
        ChartBars bars = ChartBars::traffic;
        bool operator==(const ChartBarsChanged&) const = default;
    };
    HALVO_SETTINGS_EVENT(DeveloperModeToggled);
    HALVO_SETTINGS_EVENT(TermsOfUseTapped);
    HALVO_SETTINGS_EVENT(AcceptableUsePolicyTapped);
    HALVO_SETTINGS_EVENT(PrivacyPolicyTapped);
    HALVO_SETTINGS_EVENT(HelpURLDismissed);
    HALVO_SETTINGS_EVENT(SendIssueTapped);
    HALVO_SETTINGS_EVENT(MailComposeDismissed);
    HALVO_SETTINGS_EVENT(LoginTapped);
    HALVO_SETTINGS_EVENT(LoginDismissed);
    // Carries an action of the embedded sign-in form, so the form's reducer can run inside this
    // one while its effects report back by the same route.
    struct Login {
        WelcomeFeature::Action action;
        bool operator==(const Login&) const = default;
    };
    HALVO_SETTINGS_EVENT(RootAppeared);
    // Account and security access.
    HALVO_SETTINGS_EVENT(SignInSecurityTapped);
    // A default-constructed result is a refusal, so forgetting to set ok cannot grant access. The
    // same holds for DeleteAccountBiometricResult.
    struct SignInSecurityAuthResult {
        bool ok = false;
        bool operator==(const SignInSecurityAuthResult&) const = default;
    };
    HALVO_SETTINGS_EVENT(SignInSecurityAppeared);
    HALVO_SETTINGS_EVENT(SignInSecurityDisappeared);
    HALVO_SETTINGS_EVENT(SignInSecurityDismissed);
    struct SignInSecurityDeactivated {
        SignInSecurityDeactivation reason = SignInSecurityDeactivation::scenePhase;
        bool operator==(const SignInSecurityDeactivated&) const = default;
    };
    struct ActivationKeyLoaded {
        std::optional<QString> key;
        bool operator==(const ActivationKeyLoaded&) const = default;
        friend void dumpValue(Dumper& d, const ActivationKeyLoaded& a)
        {
            // The key is secret, so a dump tells only whether one arrived. Two actions with
            // different keys are unequal yet print alike.
            d.record("ActivationKeyLoaded").field("hasKey", a.key.has_value()).end();
        }
    };
    HALVO_SETTINGS_EVENT(CopyKeyTapped);
    HALVO_SETTINGS_EVENT(KeyCopyConfirmationExpired);
    HALVO_SETTINGS_EVENT(AccountIDTapped);
    HALVO_SETTINGS_EVENT(AccountIDCopyConfirmationExpired);
    // Account-key change.
    HALVO_SETTINGS_EVENT(ChangeKeyTapped);
    HALVO_SETTINGS_EVENT(ChangeKeyAlertDismissed);
    HALVO_SETTINGS_EVENT(ChangeKeyConfirmed);
    struct KeyChangePrepared {
        // Holds the prepared key on success and the failure otherwise. The order of the
        // alternatives matters, because succeeded() tests for index 0: with SettingsFailure first,
        // it would report every failure as a success.
        std::variant<QString, SettingsFailure> result;
        bool succeeded() const { return result.index() == 0; }
        bool operator==(const KeyChangePrepared&) const = default;
        friend void dumpValue(Dumper& d, const KeyChangePrepared& a)
        {
            // Neither the key nor the failure's text is printed, so a failed preparation shows
            // here only as succeeded being false.
            d.record("KeyChangePrepared").field("succeeded", std::holds_alternative<QString>(a.result)).end();
        }
    };
    struct KeyChangeConfirmFinished {
        KeyChangeConfirmOutcome outcome = KeyChangeConfirmOutcome::nothingPending;
        bool operator==(const KeyChangeConfirmFinished&) const = default;
    };
    // Has the same shape as ActivationKeyLoaded but is a type of its own, so the visitor can tell
    // a pending key from the active one.
    struct PendingKeyLoaded {
        std::optional<QString> key;
        bool operator==(const PendingKeyLoaded&) const = default;
        friend void dumpValue(Dumper& d, const PendingKeyLoaded& a)
        {
            d.record("PendingKeyLoaded").field("hasKey", a.key.has_value()).end();
        }
    };
    HALVO_SETTINGS_EVENT(KeyRotationFailureDismissed);
    HALVO_SETTINGS_EVENT(RotatedKeySaved);
    HALVO_SETTINGS_EVENT(RotatedKeyScreenDismissed);
    // Device list.
    struct DevicesLoaded {
        // A default-constructed value holds an empty page, which reads as a successful load
        // without devices, so a failure has to be stored explicitly.
        std::variant<DevicesPage, SettingsFailure> result;
        bool operator==(const DevicesLoaded&) const = default;
    };
    // Carries the whole device and not just its id, so the handler need not look it up in a list
    // that may have been reloaded since the tap.
    struct DeviceTapped {
        Device device;
        bool operator==(const DeviceTapped&) const = default;
    };
    struct RenameTextChanged {
        QString text;
        bool operator==(const RenameTextChanged&) const = default;
    };
    HALVO_SETTINGS_EVENT(RenameConfirmed);
    HALVO_SETTINGS_EVENT(RenameDismissed);
    struct RenameResult {
        // Absent means the rename succeeded, so a default-constructed result is a success, the
        // opposite of the results that carry ok. RemoveDeviceResult and DeleteAccountResult follow
        // the same rule.
        std::optional<SettingsFailure> failure;
        bool operator==(const RenameResult&) const = default;
    };
    struct RemoveDeviceTapped {
        Device device;
        bool operator==(const RemoveDeviceTapped&) const = default;
    };
    HALVO_SETTINGS_EVENT(RemoveDeviceConfirmed);
    HALVO_SETTINGS_EVENT(RemoveDeviceAlertDismissed);
    struct RemoveDeviceResult {
        std::optional<SettingsFailure> failure;
        bool operator==(const RemoveDeviceResult&) const = default;
    };
    struct RootDeviceUsageLoaded {
        // Absent means there are no figures, which differs from a present value with zero devices
        // used.
        std::optional<RootDeviceUsage> usage;
        bool operator==(const RootDeviceUsageLoaded&) const = default;
    };
    // Sign-out, deletion and profile reset.
    HALVO_SETTINGS_EVENT(SignOutTapped);
    HALVO_SETTINGS_EVENT(SignOutConfirmed);
    HALVO_SETTINGS_EVENT(SignOutAlertDismissed);
    HALVO_SETTINGS_EVENT(DeleteAccountRowTapped);
    HALVO_SETTINGS_EVENT(DeleteAccountTapped);
    HALVO_SETTINGS_EVENT(DeleteAccountConfirmed);
    HALVO_SETTINGS_EVENT(DeleteAccountAlertDismissed);
    struct DeleteAccountBiometricResult {
        bool ok = false;
        bool operator==(const DeleteAccountBiometricResult&) const = default;
    };
    struct DeleteAccountResult {
        std::optional<SettingsFailure> failure;
        bool operator==(const DeleteAccountResult&) const = default;
    };
    HALVO_SETTINGS_EVENT(DeleteAccountErrorDismissed);
    HALVO_SETTINGS_EVENT(DeleteAccountScreenDismissed);
    HALVO_SETTINGS_EVENT(ResetProfileTapped);
    HALVO_SETTINGS_EVENT(ResetProfileConfirmed);
    HALVO_SETTINGS_EVENT(ResetProfileAlertDismissed);
    // Diagnostics.
    HALVO_SETTINGS_EVENT(DiagnosticsTapped);
    HALVO_SETTINGS_EVENT(DiagnosticsAppeared);
    HALVO_SETTINGS_EVENT(DiagnosticsDisappeared);
    struct DiagnosticsCollected {
        QString report;
        bool operator==(const DiagnosticsCollected&) const = default;
    };
    HALVO_SETTINGS_EVENT(CopyDiagnosticsTapped);
    HALVO_SETTINGS_EVENT(DiagnosticsCopyConfirmationExpired);
#undef HALVO_SETTINGS_EVENT

    using Action = std::variant<
        HapticsToggled, ChartBarsChanged, DeveloperModeToggled, TermsOfUseTapped, AcceptableUsePolicyTapped, PrivacyPolicyTapped,
        HelpURLDismissed, SendIssueTapped, MailComposeDismissed, LoginTapped, LoginDismissed, Login, RootAppeared,
        SignInSecurityTapped, SignInSecurityAuthResult, SignInSecurityAppeared, SignInSecurityDisappeared, SignInSecurityDismissed,
        SignInSecurityDeactivated, ActivationKeyLoaded, CopyKeyTapped, KeyCopyConfirmationExpired, AccountIDTapped,
        AccountIDCopyConfirmationExpired, ChangeKeyTapped, ChangeKeyAlertDismissed, ChangeKeyConfirmed, KeyChangePrepared,
        KeyChangeConfirmFinished, PendingKeyLoaded, KeyRotationFailureDismissed, RotatedKeySaved, RotatedKeyScreenDismissed,
        DevicesLoaded, DeviceTapped, RenameTextChanged, RenameConfirmed, RenameDismissed, RenameResult, RemoveDeviceTapped,
        RemoveDeviceConfirmed, RemoveDeviceAlertDismissed, RemoveDeviceResult, RootDeviceUsageLoaded, SignOutTapped,
        SignOutConfirmed, SignOutAlertDismissed, DeleteAccountRowTapped, DeleteAccountTapped, DeleteAccountConfirmed,
        DeleteAccountAlertDismissed, DeleteAccountBiometricResult, DeleteAccountResult, DeleteAccountErrorDismissed,
        DeleteAccountScreenDismissed, ResetProfileTapped, ResetProfileConfirmed, ResetProfileAlertDismissed, DiagnosticsTapped,
        DiagnosticsAppeared, DiagnosticsDisappeared, DiagnosticsCollected, CopyDiagnosticsTapped,
        DiagnosticsCopyConfirmationExpired>;
    using Fx = Effect<Action>;

    // Changes the state before it returns; only the effect's work happens later. A new action
    // needs its type in the Action variant above and a branch in one of the flows below, since
    // unclaimed actions pass through without effect.
    static Fx reduce(State& state, const Action& action, const Dependencies& deps);

    // Each flow's handler; nullopt when the action is not its own.
    static std::optional<Fx> reduceAccess(State& state, const Action& action, const Dependencies& deps);
    static std::optional<Fx> reduceKeyChange(State& state, const Action& action, const Dependencies& deps);
    static std::optional<Fx> reduceDevices(State& state, const Action& action, const Dependencies& deps);
    static std::optional<Fx> reduceTeardown(State& state, const Action& action, const Dependencies& deps);
    static std::optional<Fx> reduceDiagnostics(State& state, const Action& action, const Dependencies& deps);
    // Asked first by reduce, so its final branch must keep returning nullopt for foreign actions;
    // anything else would hide them from the other five flows.
    static std::optional<Fx> reducePreferences(State& state, const Action& action, const Dependencies& deps);

    // Shared by the flows.
    static Fx signInSecurityDismissed(State& state);
    // The part of signInSecurityDismissed that drops loaded data without touching the screen
    // flags. Both return cancellations that the caller has to pass on.
    static Fx clearAccountSecurityData(State& state);
    static Fx devicesFetchEffect(const Dependencies& deps);
    // Receives no State and so cannot check for a session itself; RootAppeared tests
    // hasAccessToken() before calling it.
    static Fx rootDeviceUsageEffect(const Dependencies& deps);
    // Takes the state by mutable reference, as do the three functions below, so a call can change
    // it immediately, before the returned effect runs. Call them only where that effect is
    // returned too.
    static Fx pendingKeyCheck(State& state, const Dependencies& deps);
    static std::optional<Fx> resumeSlidKeyChange(State& state, const Dependencies& deps);
    static Fx keyChangeConfirmEffect(State& state, const Dependencies& deps);
    static Fx keyChangePrepareEffect(State& state, const Dependencies& deps);

    // The device order: this device, the others most recently seen first, then the blocked ones.
    static std::vector<Device> sortDevices(std::vector<Device> devices);
    static int deviceCount(const std::vector<Device>& devices, std::optional<int> limit);
    static QString deviceUsageText(int used, std::optional<int> limit);

    // Cancel ids.
    static inline const std::string signInSecurityAuthId = "settings.signInSecurityAuth";
    // Ids must differ from one another, because cancelling one stops whatever runs under that
    // string. This one and the devicesFetch, deviceRename and deviceRemove ids are cancelled
    // together when the account data is cleared.
    static inline const std::string keyCopyConfirmationId = "settings.keyCopyConfirmation";
    static inline const std::string accountIDCopyConfirmationId = "settings.accountIDCopyConfirmation";
    static inline const std::string devicesFetchId = "settings.devicesFetch";
    static inline const std::string deviceRenameId = "settings.deviceRename";
    static inline const std::string deviceRemoveId = "settings.deviceRemove";
    static inline const std::string rootDeviceUsageId = "settings.rootDeviceUsage";
    static inline const std::string deleteAccountAuthId = "settings.deleteAccountAuth";
    // Left out of the cancellations made when Account & Security closes, so a deletion already
    // started is not stopped by leaving the screen.
    static inline const std::string deleteAccountId = "settings.deleteAccount";
    static inline const std::string signOutId = "settings.signOut";
    static inline const std::string diagnosticsId = "settings.diagnostics";
    static inline const std::string diagnosticsCopyConfirmationId = "settings.diagnosticsCopyConfirmation";
};

} // namespace halvo
