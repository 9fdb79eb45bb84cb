// The account-key change: confirmation alert, prepare, the save-key screen, confirm.
#include "features/settings/settings_effects.h"
#include "services/auth/account_client.h"
#include "services/auth/auth_client.h"
#include "services/auth/auth_session.h"
#include "services/auth/key_change.h"
#include "services/auth/keychain_client.h"
#include "features/welcome/shared_web_credential_client.h"
#include "shared/halvo_log.h"
#include "store/clock.h"
#include "store/overloaded.h"

namespace halvo {

namespace {

using F = SettingsFeature;
using Fx = F::Fx;

const QLoggingCategory& settingsLog()
{
    return HalvoLog::category("settings");
}

// Reads the stored key, signs in with it and returns the key the sign-in reports. Failures leave
// as exceptions: a failed read, a missing key and most sign-in errors become loginFailed, a rate
// limit gets its own case, and a suspended account or a cancellation passes through unchanged.
// keyRotationFailure later relies on these types to choose the alert.
QCoro::Task<QString> freshLoginBeforeKeyChange(KeychainClient keychain, AuthClient auth, std::stop_token token)
{
    std::optional<QString> key;
    try {
        std::function<std::optional<QString>()> read = keychain.getActivationKey;
        key = co_await onKeychainWorker(read);
    } catch (...) {
        HalvoLog::error(settingsLog(), QStringLiteral("change key: fresh login not run — key read failed, %1")
                                           .arg(keychainStatusText(std::current_exception())));
        throw KeyRotationPreLoginError::loginFailed();
    }
    if (!key) {
        HalvoLog::error(settingsLog(), QStringLiteral("change key: fresh login not run — no stored key"));
        throw KeyRotationPreLoginError::loginFailed();
    }
    KeyChange::StoredKeySignIn signedIn;
    try {
        KeyChange::SignIn signIn = auth.login;
        signedIn = co_await KeyChange::signInWithStoredKey(*key, signIn, keychain, QStringLiteral("change key"), AuthOptions{},
                                                           token);
    } catch (const AuthError& e) {
        // Kept as an AuthError because keyRotationFailure maps that kind to the suspended alert;
        // as loginFailed it would end up as notChanged.
        if (e.kind() == AuthErrorCase::accountSuspended)
            throw;
        if (e.kind() == AuthErrorCase::rateLimited)
            throw KeyRotationPreLoginError::loginRateLimited();
        // An expired session is converted here too. Left as an AuthError it would make
        // keyRotationFailure return nullopt, and the user would see no alert.
        throw KeyRotationPreLoginError::loginFailed();
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        throw KeyRotationPreLoginError::loginFailed();
    }
    const LoginResult& r = signedIn.result;
    // The new session is in place before prepareBody goes on to prepareKeyChange, and it stays in
    // place if that call then fails.
    AuthSession::set(r.accessToken, r.accountId, r.deviceId, r.deviceStatus);
    HalvoLog::notice(settingsLog(), QStringLiteral("change key: session renewed before the change"));
    co_return signedIn.key;
}

// Runs the sign-in, the prepare call and the keychain write in that order and folds success or
// failure into one KeyChangePrepared. The new key is reported only after its write has succeeded,
// so the user is not asked to save a key that the keychain failed to store.
QCoro::Task<void> prepareBody(KeychainClient keychain, AuthClient auth, AccountClient account, Fx::Send send, std::stop_token token)
{
    // Only a starting value: the success path and the catch each replace the result before it is
    // sent.
    F::KeyChangePrepared prepared{SettingsFailure{}};
    try {
        const QString current = co_await freshLoginBeforeKeyChange(keychain, auth, token);
        const KeyChangePreparation preparation = co_await account.prepareKeyChange(current, token);
        const QString newKey = preparation.activationKey;
        // The client and the key are captured by value, so the closure owns what it needs while it
        // waits for and runs on the worker.
        std::function<void()> store = [keychain, newKey] { keychain.setPendingActivationKey(newKey); };
        co_await onKeychainWorker(store);
        HalvoLog::notice(settingsLog(),
                         QStringLiteral("change key: prepared — the pending key is stored, the current key still works"));
        prepared.result = newKey;
    } catch (...) {
        prepared.result = SettingsFailure::of(std::current_exception());
    }
    // A stopped effect reports nothing. If the pending key was already written it stays in the
    // keychain, where pendingKeyCheck can find it later.
    if (!token.stop_requested())
        send(std::move(prepared));
}

// Confirms the pending key, reports the outcome, and only then hands a confirmed key to the web
// credential client. The parameters are taken by value because the coroutine frame must own them
// across its suspensions.
QCoro::Task<void> confirmBody(SettingsKeyChange::ConfirmOperation confirm, KeychainClient keychain, Clock clock,
                              SharedWebCredentialClient webCredential, Shared<AuthSessionState> session, Fx::Send send,
                              std::stop_token token)
{
    const KeyChangeConfirmResult result = co_await SettingsKeyChange::confirmKeyChange(confirm, keychain, &settingsLog(), token);
    // Taken before the one-second wait, so the credential update uses the account seen right after
    // the confirm even if the session changes meanwhile.
    const auto accountId = session.get().accountId;
    // Stopping here drops only the report and the credential update; what confirmKeyChange has
    // already done to the keychain stands.
    if (token.stop_requested())
        co_return;
    send(F::KeyChangeConfirmFinished{result.outcome});
    // confirmKeyChange returns a key only with the confirmed outcome, so the other outcomes end
    // here.
    if (!result.newKey)
        co_return;
    // The wait follows the send, so the feature can settle the attempt without being held up by
    // it.
    co_await clock.sleep(std::chrono::seconds(1), token);
    if (accountId && !accountId->isEmpty())
        webCredential.update(*accountId, *result.newKey);
    else
        HalvoLog::notice(settingsLog(), QStringLiteral("change key: no account in the session, Passwords not asked"));
}

} // namespace

// Nullopt means the number is unknown, which is not the same as zero: the list is loading, failed
// to load or is empty. With the current device, one other active device and one other inactive
// device the result is 1.
std::optional<int> F::State::otherActiveConnectionCount() const
{
    if (isLoadingDevices || devicesError || devices.empty())
        return std::nullopt;
    int count = 0;
    // Each comparison is a bool that adds 0 or 1.
    for (const auto& d : devices)
        count += !d.isCurrent && d.status == QStringLiteral("active");
    return count;
}

QString F::State::changeKeyAlertMessage() const
{
    // Three wordings follow from this: an unknown count warns about other devices without a
    // number, zero leaves them out, and a positive count is passed on to pick the plural form.
    const auto others = otherActiveConnectionCount();
    if (!others) {
        //% "Your current key stops working and you get a new one to save. This device stays signed in. Your other devices will be signed out and disconnected."
        return qtTrId("settings.change_key.alert_message.others_unknown");
    }
    if (*others == 0) {
        //% "Your current key stops working and you get a new one to save. This device stays signed in."
        return qtTrId("settings.change_key.alert_message");
    }
    //: The number of the account's other active connections; give plural forms.
    //% "Your current key stops working and you get a new one to save. This device stays signed in. %n other active connections will be signed out and disconnected."
    return qtTrId("settings.change_key.alert_message.others", *others);
}

// Starts the confirm of whatever key is pending. The attempt is marked in flight before the effect
// runs, so further calls return no effect until KeyChangeConfirmFinished settles it.
Fx F::keyChangeConfirmEffect(State& state, const Dependencies& deps)
{
    if (KeyRotationAttempt::inFlight(state.keyRotation))
        return Fx::none();
    // A failure not yet told is carried into the new attempt. With untold set to notChanged this
    // gives {true, notChanged}, which settles back to {false, notChanged}; with nothing untold,
    // settling removes the attempt altogether.
    state.keyRotation = KeyRotationAttempt{true, state.keyRotation ? state.keyRotation->untold : std::nullopt};
    state.keyRotationFailure.reset();
    SettingsKeyChange::ConfirmOperation confirm = deps.get<AccountClient>().confirmKeyChange;
    KeychainClient keychain = deps.get<KeychainClient>();
    Clock clock = deps.get<Clock>();
    SharedWebCredentialClient webCredential = deps.get<SharedWebCredentialClient>();
    Shared<AuthSessionState> session = state.authSession;
    // Captures copies, because state and deps are references that must not be used once this
    // function has returned. The lambda is not a coroutine itself; it passes the copies into
    // confirmBody, whose frame then owns them.
    return Fx::run([confirm, keychain, clock, webCredential, session](Fx::Send send, std::stop_token token) {
        return confirmBody(confirm, keychain, clock, webCredential, session, std::move(send), token);
    });
}

// Same guard and marking as keyChangeConfirmEffect, so a prepare and a confirm cannot overlap.
// KeyChangePrepared ends this attempt.
Fx F::keyChangePrepareEffect(State& state, const Dependencies& deps)
{
    if (KeyRotationAttempt::inFlight(state.keyRotation))
        return Fx::none();
    state.keyRotation = KeyRotationAttempt{true, state.keyRotation ? state.keyRotation->untold : std::nullopt};
    state.keyRotationFailure.reset();
    KeychainClient keychain = deps.get<KeychainClient>();
    AuthClient auth = deps.get<AuthClient>();
    AccountClient account = deps.get<AccountClient>();
    return Fx::run([keychain, auth, account](Fx::Send send, std::stop_token token) {
        return prepareBody(keychain, auth, account, std::move(send), token);
    });
}

// Picks up a key left pending by an earlier change. It holds back while an attempt runs or a new
// key is already held in state, and an unreadable keychain is left alone here, unlike in
// resumeSlidKeyChange.
Fx F::pendingKeyCheck(State& state, const Dependencies& deps)
{
    if (KeyRotationAttempt::inFlight(state.keyRotation) || state.rotatedKey)
        return Fx::none();
    const PendingKeyRead read = readPendingKey(deps.get<KeychainClient>());
    switch (read.kind) {
    case PendingKeyRead::Kind::none:
    case PendingKeyRead::Kind::unreadable: return Fx::none();
    // The user has already slid past this key, so it is confirmed without being shown again.
    case PendingKeyRead::Kind::acknowledged: return keyChangeConfirmEffect(state, deps);
    case PendingKeyRead::Kind::unacknowledged: return Fx::send(PendingKeyLoaded{read.key});
    }
    return Fx::none();
}

// Nullopt says there is no slid change to resume: no key is pending, or the user has not
// acknowledged it. Fx::none() instead means an attempt is already running and nothing more needs
// starting.
std::optional<Fx> F::resumeSlidKeyChange(State& state, const Dependencies& deps)
{
    if (KeyRotationAttempt::inFlight(state.keyRotation))
        return Fx::none();
    const PendingKeyRead read = readPendingKey(deps.get<KeychainClient>());
    // An unreadable keychain also goes to the confirm, which reads the key again off this thread
    // and ends as unconfirmed if that read fails too.
    if (read.kind == PendingKeyRead::Kind::acknowledged || read.kind == PendingKeyRead::Kind::unreadable)
        return keyChangeConfirmEffect(state, deps);
    return std::nullopt;
}

// Handles the key-change actions. The generic lambda at the end matches every other action and
// returns nullopt, which tells the caller the action was not handled, while Fx::none() means
// handled with nothing to run.
std::optional<Fx> F::reduceKeyChange(State& state, const Action& action, const Dependencies& deps)
{
    return std::visit(
        Overloaded{
            [&](const ChangeKeyTapped&) -> std::optional<Fx> {
                // The keychain is consulted first, so a new change is offered only when none is
                // pending; otherwise the pending key is shown or confirmed.
                const PendingKeyRead read = readPendingKey(deps.get<KeychainClient>());
                switch (read.kind) {
                case PendingKeyRead::Kind::none: state.isPresentingChangeKeyAlert = true; return Fx::none();
                case PendingKeyRead::Kind::unacknowledged:
                    if (state.isPresentingSignInSecurity && !state.isSignInSecurityPopDeferred)
                        state.rotatedKey = read.key;
                    return Fx::none();
                case PendingKeyRead::Kind::acknowledged:
                case PendingKeyRead::Kind::unreadable: return keyChangeConfirmEffect(state, deps);
                }
                return Fx::none();
            },
            [&](const ChangeKeyAlertDismissed&) -> std::optional<Fx> {
                state.isPresentingChangeKeyAlert = false;
                return Fx::none();
            },
            [&](const ChangeKeyConfirmed&) -> std::optional<Fx> {
                state.isPresentingChangeKeyAlert = false;
                // A confirmation that arrives after the pane has closed starts nothing.
                if (!state.isPresentingSignInSecurity)
                    return Fx::none();
                return keyChangePrepareEffect(state, deps);
            },
            [&](const KeyChangePrepared& a) -> std::optional<Fx> {
                // Settled before the result is examined, so success and failure both lift the
                // in-flight guard.
                state.keyRotation = KeyRotationAttempt::settled(state.keyRotation);
                if (const auto* key = std::get_if<QString>(&a.result)) {
                    if (state.isPresentingSignInSecurity)
                        state.rotatedKey = *key;
                    else
                        HalvoLog::notice(settingsLog(),
                                         QStringLiteral("change key: prepared after Account & Security closed — the "
                                                        "pending key waits for the next launch or Account & Security"));
                    return Fx::none();
                }
                const auto& failure = std::get<SettingsFailure>(a.result);
                // Nullopt for an expired session, in which case no alert is set and only the log
                // line records the failure.
                state.keyRotationFailure = keyRotationFailure(failure.error);
                HalvoLog::error(settingsLog(), QStringLiteral("change key: prepare failed: %1").arg(failure.what));
                return Fx::none();
            },
            [&](const RotatedKeySaved&) -> std::optional<Fx> {
                // Ignores a repeated slide while the confirm is running.
                if (!state.rotatedKey || KeyRotationAttempt::inFlight(state.keyRotation))
                    return Fx::none();
                // Must come before the confirm: if that gets no verdict or the app quits, the next
                // read finds the key acknowledged and repeats the confirm without showing it
                // again.
                writeSlideMarker(deps.get<KeychainClient>(), settingsLog());
                return keyChangeConfirmEffect(state, deps);
            },
            [&](const KeyChangeConfirmFinished& a) -> std::optional<Fx> {
                // Cleared for every outcome. A key that is still unconfirmed remains in the
                // keychain, not in this state.
                state.rotatedKey.reset();
                switch (a.outcome) {
                case KeyChangeConfirmOutcome::voided:
                    // Stored as untold as well, since a new attempt resets keyRotationFailure but
                    // carries untold along until the user dismisses the alert.
                    state.keyRotation = KeyRotationAttempt{false, KeyRotationFailure::notChanged()};
                    state.keyRotationFailure = KeyRotationFailure::notChanged();
                    break;
                case KeyChangeConfirmOutcome::accountSuspended:
                    state.keyRotation = KeyRotationAttempt::settled(state.keyRotation);
                    state.keyRotationFailure = KeyRotationFailure::accountSuspended();
                    break;
                default: state.keyRotation = KeyRotationAttempt::settled(state.keyRotation); break;
                }
                HalvoLog::notice(settingsLog(),
                                 QStringLiteral("change key: confirm — %1").arg(QLatin1String(outcomeName(a.outcome))));
                if (state.isSignInSecurityPopDeferred)
                    return signInSecurityDismissed(state);
                return Fx::none();
            },
            [&](const PendingKeyLoaded& a) -> std::optional<Fx> {
                // Checked again because the state may have changed between pendingKeyCheck sending
                // this action and its arrival.
                if (a.key && state.isPresentingSignInSecurity && !state.isSignInSecurityPopDeferred
                    && !KeyRotationAttempt::inFlight(state.keyRotation) && !state.rotatedKey)
                    state.rotatedKey = a.key;
                return Fx::none();
            },
            [&](const KeyRotationFailureDismissed&) -> std::optional<Fx> {
                state.keyRotationFailure.reset();
                // With untold cleared, settled() returns nullopt and the attempt is dropped, now
                // that its failure has been told.
                if (state.keyRotation && state.keyRotation->untold) {
                    state.keyRotation->untold.reset();
                    state.keyRotation = KeyRotationAttempt::settled(state.keyRotation);
                }
                if (state.isSignInSecurityPopDeferred)
                    return signInSecurityDismissed(state);
                return Fx::none();
            },
            [&](const RotatedKeyScreenDismissed&) -> std::optional<Fx> {
                state.rotatedKey.reset();
                // Back from the new key with a close owed: carry it out now, as the end of the change
                // would; the pane locks and the pending key waits for the next visit. A deletion in
                // flight keeps its own close.
                const bool deleting = state.isPresentingDeleteAccount
                                   && (state.isAuthenticatingDeletion || state.isDeletingAccount);
                if (state.isSignInSecurityPopDeferred && !deleting)
                    return signInSecurityDismissed(state);
                return Fx::none();
            },
            [&](const auto&) -> std::optional<Fx> { return std::nullopt; },
        },
        action);
}

} // namespace halvo
