/*
 * Repeats the confirm of a key change that the user acknowledged but that is still pending, after
 * a launch re-login has succeeded. The keychain is read first; only a pending, acknowledged key
 * leads to the confirm call. Its outcome goes to Home's settings as an action, and a new key is
 * then offered to the shared web credentials.
 */
#include "app_feature_steps.h"

#include "features/settings/key_rotation.h"
#include "features/settings/settings_feature.h"
#include "features/welcome/shared_web_credential_client.h"
#include "services/auth/account_client.h"
#include "services/auth/auth_session.h"
#include "services/auth/keychain_client.h"
#include "shared/halvo_log.h"
#include "store/clock.h"

#include <chrono>

namespace halvo::AppSteps {

namespace {

using A = AppFeature;

const QLoggingCategory& appLog()
{
    return HalvoLog::app();
}

// Whether a key change the user slid past still waits for its confirm; a read failure is logged
// and counts as no.
QCoro::Task<bool> slidForChangePending(KeychainClient keychain)
{
    std::exception_ptr failure;
    try {
        const std::optional<QString> key = co_await onKeychainWorker(keychain.getPendingActivationKey);
        if (!key)
            co_return false;
        // An unacknowledged pending key gives false here: launch shows that one in the save-key
        // modal, and it must not be confirmed before the user has seen it.
        const bool acknowledged = co_await onKeychainWorker(keychain.getPendingActivationKeyAcknowledged);
        co_return acknowledged;
    } catch (...) {
        failure = std::current_exception();
    }
    HalvoLog::error(appLog(),
                    QStringLiteral("launch: pending-key read failed before the confirm repeat: %1").arg(errorDescription(failure)));
    co_return false;
}

// One confirm per successful re-login; Home's settings hear the outcome, and a key that took
// effect reaches the desktop's passwords a second later.
QCoro::Task<void> repeatConfirm(SettingsKeyChange::ConfirmOperation confirm, KeychainClient keychain, Clock clock,
                                SharedWebCredentialClient webCredential, Fx::Send send, std::stop_token token)
{
    const bool pending = co_await slidForChangePending(keychain);
    if (!pending)
        co_return;
    HalvoLog::notice(appLog(), QStringLiteral("launch: a slid-for key change is unconfirmed — repeating confirm (T-AUTH-44)"));
    const KeyChangeConfirmResult result = co_await SettingsKeyChange::confirmKeyChange(confirm, keychain, &appLog(), token);
    // Read before the pause, so a session change during that second cannot pair the new key with
    // another account.
    const std::optional<QString> accountId = AuthSession::current().accountId;
    const HomeFeature::Action finished = HomeFeature::Settings{SettingsFeature::KeyChangeConfirmFinished{result.outcome}};
    send(A::HomeChild{finished});
    if (!result.newKey)
        co_return;
    try {
        co_await clock.sleep(std::chrono::seconds(1), token);
    } catch (const CancellationError&) {
        // Cancellation here skips only the password update; the confirm is done and its outcome
        // already sent.
        co_return;
    }
    if (accountId && !accountId->isEmpty())
        webCredential.update(*accountId, *result.newKey);
    else
        HalvoLog::notice(appLog(), QStringLiteral("change key: no account in the session, Passwords not asked"));
}

} // namespace

Fx confirmRepeatEffect(const Dependencies& deps)
{
    SettingsKeyChange::ConfirmOperation confirm = deps.get<AccountClient>().confirmKeyChange;
    KeychainClient keychain = deps.get<KeychainClient>();
    Clock clock = deps.get<Clock>();
    SharedWebCredentialClient webCredential = deps.get<SharedWebCredentialClient>();
    // The clients are captured by value, so the effect does not need deps to outlive this call.
    // The lambda passes them on as parameters, which the coroutine copies into its own frame;
    // captures of a coroutine lambda would live only as long as the lambda object.
    return Fx::run([confirm, keychain, clock, webCredential](Fx::Send send, std::stop_token token) {
        return repeatConfirm(confirm, keychain, clock, webCredential, std::move(send), token);
    });
}

} // namespace halvo::AppSteps
