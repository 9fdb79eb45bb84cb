// Sign-out, account deletion and the VPN-profile reset.
#include "features/settings/key_rotation.h"
#include "features/settings/settings_effects.h"
#include "features/welcome/shared_web_credential_client.h"
#include "services/auth/account_client.h"
#include "services/auth/biometric_client.h"
#include "services/auth/devices_client.h"
#include "services/auth/keychain_client.h"
#include "services/metrics/connection_metrics_client.h"
#include "services/vpn/tunnel_config_client.h"
#include "services/vpn/vpn_manager_client.h"
#include "shared/halvo_log.h"
#include "store/overloaded.h"

namespace halvo {

namespace {

using F = SettingsFeature;
using Fx = F::Fx;

const QLoggingCategory& settingsLog()
{
    return HalvoLog::category("settings");
}

// Takes the VPN profile out of use before the rest of a teardown. Both steps have their own try,
// so a failed removal is logged and the disarm still runs, and neither failure reaches the caller.
// The label, such as "sign-out", tells in the log which flow failed. The parameters are taken by
// value because a coroutine keeps its own copies across a suspension, while references could
// dangle.
QCoro::Task<void> removeProfileAndDisarm(QString label, VPNManagerClient vpn)
{
    try {
        co_await vpn.removeProfile();
    } catch (...) {
        HalvoLog::error(settingsLog(),
                        QStringLiteral("%1: removeProfile failed: %2").arg(label, errorDescription(std::current_exception())));
    }
    try {
        co_await vpn.disarmOnDemand();
    } catch (...) {
        HalvoLog::error(settingsLog(),
                        QStringLiteral("%1: on-demand disarm failed — a still-installed profile may enter the T-CFG-52 "
                                       "restart loop: %2")
                            .arg(label, errorDescription(std::current_exception())));
    }
}

// Runs one keychain deletion through onKeychainWorker and turns a failure into a log line. The
// caller can thus queue several deletions in a row, and one that fails does not keep the next from
// being tried.
QCoro::Task<void> deleteItem(std::function<void()> remove, QString label, QString what)
{
    try {
        co_await onKeychainWorker(remove);
    } catch (...) {
        HalvoLog::error(settingsLog(),
                        QStringLiteral("%1: %2 delete failed, %3").arg(label, what, keychainStatusText(std::current_exception())));
    }
}

// The local cleanup that sign-out and account deletion share. The device credential is left out on
// purpose of the list here: the two flows have different rules for it and handle it after this
// returns. The VPN profile is expected to be dealt with already, as both callers do that first.
QCoro::Task<void> teardownCredentials(QString label, KeychainClient keychain, TunnelConfigClient tunnelConfig,
                                      ConnectionMetricsClient metrics, std::optional<QString> accountId,
                                      SettingsTeardownSteps steps)
{
    co_await deleteItem(keychain.deleteActivationKey, label, QStringLiteral("activation-key"));
    co_await deleteItem(keychain.deletePendingActivationKey, label, QStringLiteral("pending-key"));
    co_await deleteItem(keychain.deleteActivationKeyAcknowledged, label, QStringLiteral("acknowledgement-marker"));
    // Account deletion passes the id when it has one, and the metrics for that account are
    // removed. Sign-out always passes none and takes the release branch, as does a deletion
    // without a known id.
    if (accountId)
        co_await metrics.removeAccount(*accountId);
    else
        co_await metrics.releaseAccount();
    steps.clearDiagnosticEvents();
    co_await tunnelConfig.clearCache();
    steps.wipeTunnelWorkspace();
}

// Unlike deleteItem(), this swallows a failure without a log line. The session still has to be
// ended after it, so nothing may escape from here.
QCoro::Task<void> deleteDeviceCredentialQuietly(KeychainClient keychain)
{
    try {
        std::function<void()> remove = keychain.deleteDeviceCredential;
        co_await onKeychainWorker(remove);
    } catch (...) {
    }
}

// Holds copies of the clients, gathered while the reducer runs, so that an effect can go on after
// the reducer has returned without reaching back into Dependencies.
struct TeardownClients {
    VPNManagerClient vpn;
    KeychainClient keychain;
    TunnelConfigClient tunnelConfig;
    ConnectionMetricsClient metrics;
    DevicesClient devices;
    AccountClient account;
    SharedWebCredentialClient webCredential;
    SettingsTeardownSteps steps;

    static TeardownClients of(const Dependencies& deps)
    {
        // Filled by position: the order here has to match the order of the fields above, so a new
        // client goes in the same place in both.
        return {deps.get<VPNManagerClient>(),          deps.get<KeychainClient>(),       deps.get<TunnelConfigClient>(),
                deps.get<ConnectionMetricsClient>(),   deps.get<DevicesClient>(),        deps.get<AccountClient>(),
                deps.get<SharedWebCredentialClient>(), deps.get<SettingsTeardownSteps>()};
    }
};

// The smallest of the three teardowns: profile, cached tunnel configuration and workspace. It
// deletes no keychain item and does not end the session, so the user stays signed in. It reports
// nothing back to the reducer either.
QCoro::Task<void> resetProfileBody(TeardownClients c)
{
    co_await removeProfileAndDisarm(QStringLiteral("reset-profile"), c.vpn);
    co_await c.tunnelConfig.clearCache();
    c.steps.wipeTunnelWorkspace();
}

// Signs out locally even when the server cannot be reached. The profile goes first, then the
// device session is terminated, then the credentials are deleted, and the session ends last. The
// result of the terminate call changes just one thing, whether the device credential is deleted.
QCoro::Task<void> signOutBody(TeardownClients c, std::optional<QString> deviceId)
{
    const QString label = QStringLiteral("sign-out");
    co_await removeProfileAndDisarm(label, c.vpn);
    // Stays false both when the call fails and when there is no device id to call with, so the
    // credential is kept in both cases.
    bool terminated = false;
    if (deviceId) {
        try {
            // A default stop token has no source behind it, so no stop request can reach this
            // call.
            co_await c.devices.terminate(*deviceId, std::stop_token{});
            terminated = true;
        } catch (...) {
            HalvoLog::error(
                settingsLog(),
                QStringLiteral("sign-out: device terminate failed: %1").arg(errorDescription(std::current_exception())));
        }
    }
    co_await teardownCredentials(label, c.keychain, c.tunnelConfig, c.metrics, std::nullopt, c.steps);
    // The credential is given up once the server has confirmed the end of the device session.
    // Deleting it earlier would leave the next login unable to reuse the device's row.
    if (terminated)
        co_await deleteDeviceCredentialQuietly(c.keychain);
    else
        HalvoLog::notice(settingsLog(),
                         QStringLiteral("sign-out: device session not confirmed terminated — keeping device_credential so "
                                        "the next login reuses the row"));
    c.steps.endSession();
}

QCoro::Task<void> deletionAuthBody(BiometricClient biometric, QString reason, Fx::Send send, std::stop_token token)
{
    const bool ok = co_await biometric.authenticate(reason, token);
    // After a stop request no result is sent, so a prompt that was cancelled cannot go on to start
    // the deletion.
    if (!token.stop_requested())
        send(F::DeleteAccountBiometricResult{ok});
}

// Deletes on the server first and cleans up locally after that. If the request throws, the failure
// is sent and the coroutine ends before any local step, so the profile, keys and session are still
// there for another try.
QCoro::Task<void> accountDeletionBody(TeardownClients c, std::optional<QString> accountId, Fx::Send send, std::stop_token token)
{
    try {
        co_await c.account.delete_(token);
    } catch (...) {
        send(F::DeleteAccountResult{SettingsFailure::of(std::current_exception())});
        co_return;
    }
    // Sent before the local cleanup, so the screen stops waiting as soon as the account is gone.
    // The steps below still run after the reducer has handled this result.
    send(F::DeleteAccountResult{});
    const QString label = QStringLiteral("delete-account");
    co_await removeProfileAndDisarm(label, c.vpn);
    co_await teardownCredentials(label, c.keychain, c.tunnelConfig, c.metrics, accountId, c.steps);
    // No condition here, unlike sign-out: with the account deleted, there is no device row left
    // for a later login to reuse.
    co_await deleteDeviceCredentialQuietly(c.keychain);
    c.steps.endSession();
    // Uses the id the reducer read before the effect began, so ending the session on the line
    // above does not matter to it.
    if (accountId)
        c.webCredential.remove(*accountId);
    else
        HalvoLog::notice(settingsLog(), QStringLiteral("delete account: no account id, Passwords not asked"));
}

// Treats an empty id like a missing one. An empty device id thus makes sign-out skip the terminate
// call, and an empty account id leads to the branches written for no account.
std::optional<QString> nonEmpty(const std::optional<QString>& value)
{
    return value && !value->isEmpty() ? value : std::nullopt;
}

// Picks the text by rethrowing the stored exception and catching it by type. The error must not be
// null, which holds for the caller: it comes from a failure made inside a catch block.
// outcomeUnknown is set on every path, to true just for AccountDeletionError.
QString deletionFailureText(std::exception_ptr error, bool& outcomeUnknown)
{
    outcomeUnknown = false;
    try {
        std::rethrow_exception(error);
    } catch (const AuthError& e) {
        // An AuthError of another kind leaves the handler here and gets the general "not deleted"
        // text at the end.
        if (e.kind() == AuthErrorCase::accountSuspended)
            return accountSuspendedText();
    } catch (const AccountDeletionError&) {
        // Kept apart from a plain failure because the account may already be gone, so the text
        // must not claim that it was not deleted.
        outcomeUnknown = true;
        //% "We could not confirm whether your account was deleted. Try again to finish."
        return qtTrId("settings.delete_account.unconfirmed");
    } catch (...) {
    }
    //% "Your account was not deleted. Check your connection and try again."
    return qtTrId("settings.delete_account.failed");
}

} // namespace

// Handles the teardown actions of the settings reducer. The return value has two kinds of nothing:
// Fx::none() means the action was handled and needs no effect, while nullopt, from the catch-all
// at the end, means it is not one of these actions. State changes happen here at once; slow work
// goes into effects that own copies of what they need.
std::optional<Fx> F::reduceTeardown(State& state, const Action& action, const Dependencies& deps)
{
    return std::visit(Overloaded{
                          [&](const ResetProfileTapped&) -> std::optional<Fx> {
                              state.isPresentingResetProfileAlert = true;
                              return Fx::none();
                          },
                          [&](const ResetProfileAlertDismissed&) -> std::optional<Fx> {
                              state.isPresentingResetProfileAlert = false;
                              return Fx::none();
                          },
                          [&](const ResetProfileConfirmed&) -> std::optional<Fx> {
                              state.isPresentingResetProfileAlert = false;
                              TeardownClients c = TeardownClients::of(deps);
                              // The lambda is not a coroutine itself: it passes its copy on by
                              // value, so the running body does not depend on how long the lambda
                              // lives.
                              return Fx::run([c](Fx::Send, std::stop_token) { return resetProfileBody(c); });
                          },
                          [&](const SignOutTapped&) -> std::optional<Fx> {
                              // When resumeSlidKeyChange() returns an effect, that takes
                              // precedence and the alert is not raised; the user has to tap again
                              // for it. The delete-account row below follows the same rule.
                              if (auto resumed = resumeSlidKeyChange(state, deps))
                                  return resumed;
                              state.isPresentingSignOutAlert = true;
                              return Fx::none();
                          },
                          [&](const SignOutAlertDismissed&) -> std::optional<Fx> {
                              state.isPresentingSignOutAlert = false;
                              return Fx::none();
                          },
                          [&](const SignOutConfirmed&) -> std::optional<Fx> {
                              state.isPresentingSignOutAlert = false;
                              // Cleared now and not on completion, because signOutBody() sends no
                              // action back when it is done.
                              state.activationKey.reset();
                              state.didCopyActivationKey = false;
                              state.rootDeviceUsage.reset();
                              // Read before the effect starts, since the effect itself ends the
                              // session.
                              const auto deviceId = nonEmpty(state.authSession.get().deviceId);
                              TeardownClients c = TeardownClients::of(deps);
                              Fx signOut = Fx::run([c, deviceId](Fx::Send, std::stop_token) {
                                               return signOutBody(c, deviceId);
                                           }).cancellable(signOutId, false);
                              // The usage request is cancelled alongside, as a late answer could
                              // fill in the rootDeviceUsage that was just reset.
                              return Fx::merge({signOut, Fx::cancel(rootDeviceUsageId)});
                          },
                          [&](const DeleteAccountRowTapped&) -> std::optional<Fx> {
                              if (auto resumed = resumeSlidKeyChange(state, deps))
                                  return resumed;
                              state.isPresentingDeleteAccount = true;
                              return Fx::none();
                          },
                          [&](const DeleteAccountScreenDismissed&) -> std::optional<Fx> {
                              // With a deferred pop pending, this dismissal counts as leaving the
                              // sign-in security screen and is handed over, so
                              // isPresentingDeleteAccount is not cleared here.
                              if (state.isSignInSecurityPopDeferred)
                                  return signInSecurityDismissed(state);
                              state.isPresentingDeleteAccount = false;
                              return Fx::none();
                          },
                          [&](const DeleteAccountTapped&) -> std::optional<Fx> {
                              state.isPresentingDeleteAccountAlert = true;
                              return Fx::none();
                          },
                          [&](const DeleteAccountAlertDismissed&) -> std::optional<Fx> {
                              state.isPresentingDeleteAccountAlert = false;
                              return Fx::none();
                          },
                          [&](const DeleteAccountConfirmed&) -> std::optional<Fx> {
                              state.isPresentingDeleteAccountAlert = false;
                              // Confirming deletes nothing yet. The flag marks the time until
                              // DeleteAccountBiometricResult arrives, and that action decides
                              // whether the deletion starts.
                              state.isAuthenticatingDeletion = true;
                              //% "Authenticate to delete your account"
                              const QString reason = qtTrId("settings.biometric.delete_account");
                              BiometricClient biometric = deps.get<BiometricClient>();
                              return Fx::run([biometric, reason](Fx::Send send, std::stop_token token) {
                                         return deletionAuthBody(biometric, reason, std::move(send), token);
                                     })
                                  .cancellable(deleteAccountAuthId, true);
                          },
                          [&](const DeleteAccountBiometricResult& a) -> std::optional<Fx> {
                              state.isAuthenticatingDeletion = false;
                              // A refused or failed check ends quietly, with no error text and the
                              // account untouched.
                              if (!a.ok)
                                  return Fx::none();
                              // The outcome of an earlier try is cleared together with its flag,
                              // so a retry does not run under an old message.
                              state.deleteAccountError.reset();
                              state.isDeleteAccountOutcomeUnknown = false;
                              state.isDeletingAccount = true;
                              // Captured while the session still exists; the metrics and the saved
                              // web credential need it after the deletion.
                              const auto accountId = nonEmpty(state.authSession.get().accountId);
                              TeardownClients c = TeardownClients::of(deps);
                              return Fx::run([c, accountId](Fx::Send send, std::stop_token token) {
                                         return accountDeletionBody(c, accountId, std::move(send), token);
                                     })
                                  .cancellable(deleteAccountId, false);
                          },
                          [&](const DeleteAccountResult& a) -> std::optional<Fx> {
                              state.isDeletingAccount = false;
                              // No failure means that the server has deleted the account, though
                              // accountDeletionBody() may still be cleaning up. The cancel below
                              // names just the usage request, so that cleanup goes on. After a
                              // failure the key and usage stay in the state, since the account may
                              // well remain.
                              if (!a.failure) {
                                  state.activationKey.reset();
                                  state.didCopyActivationKey = false;
                                  state.rootDeviceUsage.reset();
                                  return Fx::cancel(rootDeviceUsageId);
                              }
                              bool unknown = false;
                              state.deleteAccountError = deletionFailureText(a.failure->error, unknown);
                              state.isDeleteAccountOutcomeUnknown = unknown;
                              HalvoLog::error(settingsLog(), QStringLiteral("account deletion failed: %1").arg(a.failure->what));
                              return Fx::none();
                          },
                          [&](const DeleteAccountErrorDismissed&) -> std::optional<Fx> {
                              // Text and flag describe one failure and are cleared as a pair.
                              state.deleteAccountError.reset();
                              state.isDeleteAccountOutcomeUnknown = false;
                              return Fx::none();
                          },
                          [&](const auto&) -> std::optional<Fx> { return std::nullopt; },
                      },
                      action);
}

} // namespace halvo
