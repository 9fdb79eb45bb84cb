// Account & Security: the device-owner check, the key read, the copies and the scrub.
#include "features/settings/settings_effects.h"
#include "models/account_key_format.h"
#include "platform/pasteboard.h"
#include "services/auth/biometric_client.h"
#include "services/auth/keychain_client.h"
#include "shared/halvo_log.h"
#include "store/overloaded.h"

namespace halvo {

namespace settings_effects {

namespace {

// Arguments are taken by value because the coroutine outlives the lambda that starts it, so they
// have to live in its own frame.
QCoro::Task<void> sleepThenSend(Clock clock, F::Action action, std::chrono::seconds after, Fx::Send send, std::stop_token token)
{
    co_await clock.sleep(after, token);
    // A stop requested during the wait drops the action. Otherwise the timer of an earlier copy
    // could clear the flag that a newer copy has just set.
    if (!token.stop_requested())
        send(std::move(action));
}

} // namespace

// Wraps the wait in an effect registered under id, which is the handle for cancelling it. The
// reducers set their "copied" flag first and return this effect, whose action clears the flag
// again.
Fx confirmationTimer(const Clock& clock, F::Action action, const std::string& id, std::chrono::seconds after)
{
    return Fx::run([clock, action, after](Fx::Send send, std::stop_token token) {
               return sleepThenSend(clock, action, after, std::move(send), token);
           })
        .cancellable(id, true);
}

} // namespace settings_effects

namespace {

using namespace settings_effects;

QCoro::Task<void> authenticate(BiometricClient biometric, QString reason, Fx::Send send, std::stop_token token)
{
    const bool ok = co_await biometric.authenticate(reason, token);
    // Once a stop is requested the answer is dropped, even a positive one, so an abandoned prompt
    // cannot open the screen.
    if (!token.stop_requested())
        send(F::SignInSecurityAuthResult{ok});
}

QCoro::Task<void> readKey(KeychainClient keychain, Fx::Send send, std::stop_token token)
{
    // Stays empty if the read throws, so a failed read and a missing key reach the reducer as the
    // same action, and CopyKeyTapped then does nothing.
    std::optional<QString> key;
    try {
        // Only the read function is passed to the worker, not the whole client.
        std::function<std::optional<QString>()> read = keychain.getActivationKey;
        key = co_await onKeychainWorker(read);
    } catch (...) {
        // An unreadable key shows as none.
    }
    if (!token.stop_requested())
        send(F::ActivationKeyLoaded{key});
}

const QLoggingCategory& settingsLog()
{
    return HalvoLog::category("settings");
}

} // namespace

// Returns nullopt for an action that has no handler here, through the generic last lambda.
// Fx::none() is different: the action was handled and there is nothing to run.
std::optional<Fx> F::reduceAccess(State& state, const Action& action, const Dependencies& deps)
{
    return std::visit(
        Overloaded{
            [&](const SignInSecurityTapped&) -> std::optional<Fx> {
                //% "Authenticate to view your account credentials"
                const QString reason = qtTrId("settings.biometric.view_credentials");
                BiometricClient biometric = deps.get<BiometricClient>();
                return Fx::run([biometric, reason](Fx::Send send, std::stop_token token) {
                           return authenticate(biometric, reason, std::move(send), token);
                       })
                    .cancellable(signInSecurityAuthId, true);
            },
            [&](const SignInSecurityAuthResult& a) -> std::optional<Fx> {
                // A failed check changes nothing; it does not reset the flag to false.
                if (a.ok)
                    state.isPresentingSignInSecurity = true;
                return Fx::none();
            },
            [&](const SignInSecurityAppeared&) -> std::optional<Fx> {
                // While a pop is deferred the screen may still appear, but it must not load the
                // key and devices again after they were cleared.
                if (!state.isPresentingSignInSecurity || state.isSignInSecurityPopDeferred)
                    return Fx::none();
                // A failure already on display is kept; an untold one from the rotation is taken
                // over only when there is none.
                if (!state.keyRotationFailure && state.keyRotation && state.keyRotation->untold)
                    state.keyRotationFailure = state.keyRotation->untold;
                Fx pending = pendingKeyCheck(state, deps);
                // Set here because devicesFetchEffect does not touch the state; DevicesLoaded
                // clears it.
                state.isLoadingDevices = true;
                KeychainClient keychain = deps.get<KeychainClient>();
                // This effect gets no cancellation id, so the ActivationKeyLoaded handler has to
                // check for itself whether the key is still wanted.
                Fx key = Fx::run(
                    [keychain](Fx::Send send, std::stop_token token) { return readKey(keychain, std::move(send), token); });
                return Fx::merge({key, devicesFetchEffect(deps), pending});
            },
            [&](const ActivationKeyLoaded& a) -> std::optional<Fx> {
                // A read can finish after the screen was dismissed or its data cleared. Storing
                // the key then would undo the scrub.
                if (state.isPresentingSignInSecurity && !state.isSignInSecurityPopDeferred)
                    state.activationKey = a.key;
                return Fx::none();
            },
            [&](const CopyKeyTapped&) -> std::optional<Fx> {
                if (!state.activationKey)
                    return Fx::none();
                deps.get<Pasteboard>().copyConcealed(*state.activationKey);
                state.didCopyActivationKey = true;
                return confirmationTimer(deps.get<Clock>(), KeyCopyConfirmationExpired{}, keyCopyConfirmationId);
            },
            [&](const KeyCopyConfirmationExpired&) -> std::optional<Fx> {
                state.didCopyActivationKey = false;
                return Fx::none();
            },
            [&](const AccountIDTapped&) -> std::optional<Fx> {
                const auto accountId = state.authSession.get().accountId;
                // A missing or empty id leaves the pasteboard as it was and shows no confirmation.
                if (!accountId || accountId->isEmpty())
                    return Fx::none();
                deps.get<Pasteboard>().copy(AccountKeyFormat::formatPrefixedCode(*accountId));
                state.didCopyAccountID = true;
                return confirmationTimer(deps.get<Clock>(), AccountIDCopyConfirmationExpired{}, accountIDCopyConfirmationId);
            },
            [&](const AccountIDCopyConfirmationExpired&) -> std::optional<Fx> {
                state.didCopyAccountID = false;
                return Fx::none();
            },
            [&](const SignInSecurityDisappeared&) -> std::optional<Fx> {
                // The full dismissal runs only if account deletion is not presented and no rotated
                // key is held. In either of those cases only the security data is cleared.
                if (!state.isPresentingDeleteAccount && !state.rotatedKey)
                    return signInSecurityDismissed(state);
                return clearAccountSecurityData(state);
            },
            [&](const SignInSecurityDismissed&) -> std::optional<Fx> { return signInSecurityDismissed(state); },
            [&](const SignInSecurityDeactivated& a) -> std::optional<Fx> {
                const QString reason = rawValue(a.reason);
                // Deletion counts as in flight during its own authentication as well as during the
                // request. It is tested before the key change, so if both are running the log
                // names the deletion.
                if (state.isPresentingDeleteAccount && (state.isAuthenticatingDeletion || state.isDeletingAccount)) {
                    HalvoLog::notice(settingsLog(),
                                     QStringLiteral("sign-in & security: pop deferred on %1 — deletion in flight").arg(reason));
                    state.isSignInSecurityPopDeferred = true;
                    return clearAccountSecurityData(state);
                }
                if (state.isPresentingSignInSecurity && (KeyRotationAttempt::inFlight(state.keyRotation) || state.rotatedKey)) {
                    HalvoLog::notice(settingsLog(),
                                     QStringLiteral("sign-in & security: pop deferred on %1 — key change in flight").arg(reason));
                    // The flag stays set after the data is cleared and makes
                    // SignInSecurityAppeared and ActivationKeyLoaded ignore their work, so the key
                    // does not come back.
                    state.isSignInSecurityPopDeferred = true;
                    return clearAccountSecurityData(state);
                }
                HalvoLog::notice(settingsLog(), QStringLiteral("sign-in & security: scrubbed on %1").arg(reason));
                return signInSecurityDismissed(state);
            },
            [&](const auto&) -> std::optional<Fx> { return std::nullopt; },
        },
        action);
}

} // namespace halvo
