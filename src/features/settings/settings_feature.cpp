/*
 * Runs the settings feature's actions through a chain of flow handlers and holds the state
 * operations those flows share. An action goes to reduce, which offers it to each handler in turn
 * until one claims it; the handler edits the state at once and returns an effect for the work that
 * follows. Closing Account & Security goes through signInSecurityDismissed, which ends in
 * clearAccountSecurityData, so screen flags, loaded data and running requests are dropped
 * together. Comparison and dumping of the state are written by hand and have to follow its fields.
 */
#include "features/settings/settings_feature.h"

#include "services/auth/auth_session.h"
#include "services/settings/app_settings_storage.h"

#include <atomic>

namespace halvo {

QString rawValue(SignInSecurityDeactivation reason)
{
    // Every value other than scenePhase falls into the second text, so a new enumerator needs its
    // own branch here.
    return reason == SignInSecurityDeactivation::scenePhase ? QStringLiteral("scene phase") : QStringLiteral("resign-active");
}

SettingsFailure SettingsFailure::of(std::exception_ptr error)
{
    // The description is taken once, at capture, because comparison and dumps use only that text;
    // the exception itself is kept beside it for handlers that need its type.
    return {error, errorDescription(error)};
}

using F = SettingsFeature;
using Fx = F::Fx;

F::State F::State::shared(const Dependencies& deps)
{
    // Member defaults run first, so a fresh in-memory session is created even here and then
    // replaced. Fields not assigned below keep their defaults.
    State s;
    s.appSettings = AppSettingsStorage::key(deps);
    s.authSession = AuthSession::shared();
    return s;
}

Shared<AuthSessionState> F::State::freshSession()
{
    // Each call gets a new name, starting with "settings.session.1", so two states never name the
    // same in-memory session. The counter is atomic because states may be made on different
    // threads.
    static std::atomic<int> counter{0};
    return Shared<AuthSessionState>::inMemory(QStringLiteral("settings.session.%1").arg(++counter), AuthSessionState{});
}

bool F::State::hasAccessToken() const
{
    // An empty token counts as signed out, so callers need not test for it themselves.
    const auto& token = authSession.get().accessToken;
    return token && !token->isEmpty();
}

// The two Shared members are compared by their current values, so states on different stores are
// equal when the contents match. A field added to State must be added here too, or tests will not
// notice when it changes.
bool F::State::operator==(const State& o) const
{
    return appSettings.get() == o.appSettings.get() && authSession.get() == o.authSession.get() && login == o.login
        && isPresentingMailCompose == o.isPresentingMailCompose && pendingHelpURL == o.pendingHelpURL
        && didCopyAccountID == o.didCopyAccountID && isPresentingResetProfileAlert == o.isPresentingResetProfileAlert
        && isPresentingSignOutAlert == o.isPresentingSignOutAlert
        && isPresentingDeleteAccountAlert == o.isPresentingDeleteAccountAlert && isDeletingAccount == o.isDeletingAccount
        && deleteAccountError == o.deleteAccountError && isDeleteAccountOutcomeUnknown == o.isDeleteAccountOutcomeUnknown
        && isAuthenticatingDeletion == o.isAuthenticatingDeletion && activationKey == o.activationKey
        && didCopyActivationKey == o.didCopyActivationKey && isPresentingSignInSecurity == o.isPresentingSignInSecurity
        && isPresentingDeleteAccount == o.isPresentingDeleteAccount && isSignInSecurityPopDeferred == o.isSignInSecurityPopDeferred
        && isPresentingChangeKeyAlert == o.isPresentingChangeKeyAlert && keyRotationFailure == o.keyRotationFailure
        && keyRotation == o.keyRotation && rotatedKey == o.rotatedKey && devices == o.devices && deviceLimit == o.deviceLimit
        && isLoadingDevices == o.isLoadingDevices && devicesError == o.devicesError && renamingDevice == o.renamingDevice
        && renameText == o.renameText && removingDevice == o.removingDevice && terminatingDeviceId == o.terminatingDeviceId
        && isPresentingDiagnostics == o.isPresentingDiagnostics && diagnosticsText == o.diagnosticsText
        && didCopyDiagnostics == o.didCopyDiagnostics && rootDeviceUsage == o.rootDeviceUsage;
}

// Prints less than operator== compares: settings are left out, the session is reduced to signedIn,
// and devices to their count. Two unequal states can therefore print the same text, for example
// when only their activation keys differ.
void dumpValue(Dumper& d, const F::State& s)
{
    // Keys are secrets: a test failure prints only whether there was one.
    d.record("SettingsFeature::State")
        .field("signedIn", s.hasAccessToken())
        .field("login", s.login.has_value())
        .field("isPresentingMailCompose", s.isPresentingMailCompose)
        .field("pendingHelpURL", s.pendingHelpURL)
        .field("didCopyAccountID", s.didCopyAccountID)
        .field("isPresentingResetProfileAlert", s.isPresentingResetProfileAlert)
        .field("isPresentingSignOutAlert", s.isPresentingSignOutAlert)
        .field("isPresentingDeleteAccountAlert", s.isPresentingDeleteAccountAlert)
        .field("isDeletingAccount", s.isDeletingAccount)
        .field("deleteAccountError", s.deleteAccountError)
        .field("isDeleteAccountOutcomeUnknown", s.isDeleteAccountOutcomeUnknown)
        .field("isAuthenticatingDeletion", s.isAuthenticatingDeletion)
        .field("hasActivationKey", s.activationKey.has_value())
        .field("didCopyActivationKey", s.didCopyActivationKey)
        .field("isPresentingSignInSecurity", s.isPresentingSignInSecurity)
        .field("isPresentingDeleteAccount", s.isPresentingDeleteAccount)
        .field("isSignInSecurityPopDeferred", s.isSignInSecurityPopDeferred)
        .field("isPresentingChangeKeyAlert", s.isPresentingChangeKeyAlert)
        .field("keyRotationFailure", s.keyRotationFailure)
        .field("keyRotation", s.keyRotation)
        .field("hasRotatedKey", s.rotatedKey.has_value())
        .field("devices", s.devices.size())
        .field("deviceLimit", s.deviceLimit)
        .field("isLoadingDevices", s.isLoadingDevices)
        .field("devicesError", s.devicesError)
        .field("renamingDevice", s.renamingDevice ? s.renamingDevice->id : QString())
        .field("renameText", s.renameText)
        .field("removingDevice", s.removingDevice ? s.removingDevice->id : QString())
        .field("terminatingDeviceId", s.terminatingDeviceId)
        .field("isPresentingDiagnostics", s.isPresentingDiagnostics)
        .field("diagnosticsText", s.diagnosticsText)
        .field("didCopyDiagnostics", s.didCopyDiagnostics)
        .field("rootDeviceUsage", s.rootDeviceUsage)
        .end();
}

// Drops the loaded key, the device list and any rename or removal in progress. The caller must
// return or merge the resulting effect, since the cancellation happens only when that effect is
// run.
Fx F::clearAccountSecurityData(State& state)
{
    state.activationKey.reset();
    state.didCopyActivationKey = false;
    state.devices.clear();
    state.deviceLimit.reset();
    // Lowered by hand because the fetch is cancelled below, so no result can be relied on to end
    // the loading state.
    state.isLoadingDevices = false;
    state.devicesError.reset();
    state.renamingDevice.reset();
    state.renameText.clear();
    state.removingDevice.reset();
    state.terminatingDeviceId.reset();
    // Without this, a late reply could put devices back into the state just cleared, or a finished
    // rename could act on a device no longer selected.
    return Fx::cancel(std::vector<std::string>{keyCopyConfirmationId, devicesFetchId, deviceRenameId, deviceRemoveId});
}

// Resets what the screen shows, but leaves keyRotation, isDeletingAccount and
// isAuthenticatingDeletion as they are and does not cancel deleteAccountId. Closing the screen
// therefore does not make the state forget a key change or a deletion under way.
Fx F::signInSecurityDismissed(State& state)
{
    state.isPresentingSignInSecurity = false;
    state.isPresentingDeleteAccount = false;
    state.isPresentingDeleteAccountAlert = false;
    state.deleteAccountError.reset();
    state.isDeleteAccountOutcomeUnknown = false;
    state.isSignInSecurityPopDeferred = false;
    state.isPresentingChangeKeyAlert = false;
    state.keyRotationFailure.reset();
    state.rotatedKey.reset();
    return clearAccountSecurityData(state);
}

Fx F::reduce(State& state, const Action& action, const Dependencies& deps)
{
    // The first handler to return an effect wins and the rest are not asked, so an action claimed
    // by two flows would reach only the earlier one. HapticsToggled, for instance, stops at
    // reducePreferences. The handlers need identical signatures, because the list deduces a single
    // pointer type.
    for (auto flow : {&reducePreferences, &reduceAccess, &reduceKeyChange, &reduceDevices, &reduceTeardown, &reduceDiagnostics}) {
        if (auto effect = flow(state, action, deps))
            return std::move(*effect);
    }
    // An action no flow claims is ignored without an error, so a new action left without a handler
    // simply does nothing.
    return Fx::none();
}

} // namespace halvo
