/*
 * Turns a pending account key into the current one and puts failed changes into words for the user
 * and the log. readPendingKey sorts what the keychain holds into four kinds, from which callers
 * decide whether to show the key or confirm it, and writeSlideMarker records that the user has
 * moved past it. confirmKeyChange reads the key afresh, calls the operation it was given and
 * reports an outcome. Only an accepted confirm adopts the key and only a refused one deletes it;
 * after other errors it stays pending. The keychain is the state these steps share.
 */
#include "features/settings/key_rotation.h"

#include "models/auth_models.h"
#include "services/auth/account_client.h"
#include "services/auth/key_change.h"
#include "shared/cancellation.h"
#include "shared/halvo_log.h"
#include "shared/keychain_error.h"

#include <cmath>
#include <limits>

namespace halvo {

namespace {

QString keyChangeLine(const char* text)
{
    return QString::fromUtf8(text);
}

// Whole hours, at least one; clamped while still a double, since a Retry-After of up to 2^63 s
// does not fit an int.
int hoursToWait(double seconds)
{
    // Rounds up so the wait shown is not too short: 3601 s gives 2 hours and 7200 s also gives 2,
    // while 0 s gives 0 and is raised to 1 below.
    const double hours = std::ceil(seconds / 3600.0);
    // Written as a negated less-than so that NaN, for which every such comparison is false, also
    // takes this branch instead of reaching the int conversion, which would be undefined.
    if (!(hours < double(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    return hours < 1.0 ? 1 : int(hours);
}

} // namespace

// Only changedTooRecently has a title of its own; the other kinds share one and differ in their
// message.
QString KeyRotationFailure::title() const
{
    if (kind == KeyRotationFailureCase::changedTooRecently) {
        //% "Key Changed Recently"
        return qtTrId("settings.change_key.too_soon.title");
    }
    //% "Key Not Changed"
    return qtTrId("settings.change_key.not_changed.title");
}

QString KeyRotationFailure::message() const
{
    switch (kind) {
    case KeyRotationFailureCase::changedTooRecently:
        //: The number of hours until the key can be changed again; give plural forms.
        //% "Your account key was changed less than 12 hours ago. You can change it again in %n hours. Your current key still works."
        return qtTrId("settings.change_key.too_soon.message", hours);
    case KeyRotationFailureCase::notChanged:
        //% "Your current key still works. Try again."
        return qtTrId("settings.change_key.not_changed.message");
    case KeyRotationFailureCase::rateLimited:
        //% "Your key was changed too many times recently. Your current key still works. Try again later."
        return qtTrId("settings.change_key.rate_limited.message");
    case KeyRotationFailureCase::accountSuspended: return accountSuspendedText();
    }
    // Reached only if kind holds a value outside the enumerators, since each of them returns
    // above.
    return {};
}

QString accountSuspendedText()
{
    //: Shown when the service reports the account suspended: on signing in, on Home, and in Settings (a key change or a deletion).
    //% "This account is suspended. Contact support."
    return qtTrId("welcome.message.account_suspended");
}

// Ends an attempt without losing a failure the user has yet to see: {true, nullopt} becomes
// nullopt, and {true, notChanged} becomes {false, notChanged}.
std::optional<KeyRotationAttempt> KeyRotationAttempt::settled(const std::optional<KeyRotationAttempt>& attempt)
{
    if (!attempt || !attempt->untold)
        return std::nullopt;
    return KeyRotationAttempt{false, attempt->untold};
}

// Rethrows the pointer because that is how its type can be examined. The error must not be null,
// as std::rethrow_exception requires; callers here pass std::current_exception() from inside a
// handler.
QString keychainStatusText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const KeychainError& e) {
        return QStringLiteral("OSStatus=%1").arg(e.status());
    } catch (...) {
        return QStringLiteral("OSStatus unavailable");
    }
}

QString errorDescription(std::exception_ptr error)
{
    // Tested first because rethrowing a null pointer is undefined.
    if (!error)
        return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

const QLoggingCategory& SettingsKeyChange::log()
{
    return HalvoLog::category("settings");
}

const char* SettingsKeyChange::outcomeName(KeyChangeConfirmOutcome outcome)
{
    switch (outcome) {
    case KeyChangeConfirmOutcome::confirmed: return "confirmed";
    case KeyChangeConfirmOutcome::voided: return "voided";
    case KeyChangeConfirmOutcome::unconfirmed: return "unconfirmed";
    case KeyChangeConfirmOutcome::accountSuspended: return "accountSuspended";
    case KeyChangeConfirmOutcome::sessionEnded: return "sessionEnded";
    case KeyChangeConfirmOutcome::nothingPending: return "nothingPending";
    }
    return "unknown";
}

// Sorts the error by type. A handler that finds no matching kind does not return, so control
// leaves the try block and reaches notChanged at the end, as it does for unknown types. Nullopt is
// returned only for an expired session.
std::optional<KeyRotationFailure> SettingsKeyChange::keyRotationFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthError& e) {
        if (e.kind() == AuthErrorCase::sessionExpired)
            return std::nullopt;
        if (e.kind() == AuthErrorCase::accountSuspended)
            return KeyRotationFailure::accountSuspended();
    } catch (const KeyRotationError& e) {
        if (e.kind() == KeyRotationErrorCase::changedTooRecently) {
            const auto retryAfter = e.payload();
            // Without a wait time there are no hours to show, so the alert falls back to the
            // wording that says to try later. With 5400 s the user is told 2 hours.
            if (!retryAfter)
                return KeyRotationFailure::rateLimited();
            return KeyRotationFailure::changedTooRecently(hoursToWait(*retryAfter));
        }
        if (e.kind() == KeyRotationErrorCase::rateLimited)
            return KeyRotationFailure::rateLimited();
    } catch (const KeyRotationPreLoginError& e) {
        if (e.kind() == KeyRotationPreLoginErrorCase::loginRateLimited)
            return KeyRotationFailure::rateLimited();
    } catch (...) {
    }
    return KeyRotationFailure::notChanged();
}

// Reads the key and then its acknowledged mark, directly on the calling thread. If either read
// throws, the answer is unreadable, even when the key itself was found, so a key whose mark is
// unknown is not handed out for display.
PendingKeyRead SettingsKeyChange::readPendingKey(const KeychainClient& keychain)
{
    const auto failed = [](std::exception_ptr e) {
        HalvoLog::error(log(), QStringLiteral("change key: pending-key read failed, %1").arg(keychainStatusText(e)));
        return PendingKeyRead{PendingKeyRead::Kind::unreadable, {}};
    };
    std::optional<QString> key;
    try {
        key = keychain.getPendingActivationKey();
    } catch (...) {
        return failed(std::current_exception());
    }
    // A default PendingKeyRead has kind none.
    if (!key)
        return {};
    try {
        // The key is left out here because confirmKeyChange reads it from the keychain itself.
        if (keychain.getPendingActivationKeyAcknowledged())
            return {PendingKeyRead::Kind::acknowledged, {}};
    } catch (...) {
        return failed(std::current_exception());
    }
    return {PendingKeyRead::Kind::unacknowledged, *key};
}

void SettingsKeyChange::writeSlideMarker(const KeychainClient& keychain, const QLoggingCategory& category)
{
    try {
        keychain.setPendingActivationKeyAcknowledged();
    } catch (...) {
        HalvoLog::error(
            category,
            QStringLiteral("change key: slide marker write failed, %1").arg(keychainStatusText(std::current_exception())));
    }
}

// Reads the pending key, sends it to the service and changes the keychain according to the answer.
// The operation, client and token are taken by value so that the coroutine frame owns them; the
// category is a plain pointer and must outlive the task.
QCoro::Task<KeyChangeConfirmResult> SettingsKeyChange::confirmKeyChange(ConfirmOperation confirm, KeychainClient keychain,
                                                                        const QLoggingCategory* category, std::stop_token token)
{
    std::optional<QString> pending;
    try {
        std::function<std::optional<QString>()> read = keychain.getPendingActivationKey;
        pending = co_await onKeychainWorker(read);
    } catch (...) {
        HalvoLog::error(*category, QStringLiteral("change key: confirm not sent — pending-key read failed, %1")
                                       .arg(keychainStatusText(std::current_exception())));
        co_return KeyChangeConfirmResult{KeyChangeConfirmOutcome::unconfirmed, std::nullopt};
    }
    // Nothing is sent to the service when no key is pending.
    if (!pending)
        co_return KeyChangeConfirmResult{KeyChangeConfirmOutcome::nothingPending, std::nullopt};
    const QString key = *pending;

    // The exception is stored and sorted out later because C++ does not allow co_await inside a
    // catch handler, and the refused case has to await a keychain delete.
    std::exception_ptr failure;
    try {
        co_await confirm(key, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        try {
            // The service has accepted the key by now, but it counts as confirmed only once it is
            // also current in the keychain. If this throws, the outcome is unconfirmed and no key
            // is returned, so confirmBody skips the credential update.
            co_await KeyChange::adoptPendingKey(key, keychain, keyChangeLine("change key"));
        } catch (...) {
            HalvoLog::error(*category, QStringLiteral("change key: confirmed, but the pending key could not be made current: %1")
                                           .arg(errorDescription(std::current_exception())));
            co_return KeyChangeConfirmResult{KeyChangeConfirmOutcome::unconfirmed, std::nullopt};
        }
        co_return KeyChangeConfirmResult{KeyChangeConfirmOutcome::confirmed, key};
    }

    // Set only by ReauthenticationError, the one answer that voids the change. An expired session
    // or a suspended account returns from its handler with the pending key untouched, and anything
    // else falls through to the no-verdict case at the end.
    bool refused = false;
    try {
        std::rethrow_exception(failure);
    } catch (const ReauthenticationError&) {
        refused = true;
    } catch (const AuthError& e) {
        if (e.kind() == AuthErrorCase::sessionExpired)
            co_return KeyChangeConfirmResult{KeyChangeConfirmOutcome::sessionEnded, std::nullopt};
        if (e.kind() == AuthErrorCase::accountSuspended)
            co_return KeyChangeConfirmResult{KeyChangeConfirmOutcome::accountSuspended, std::nullopt};
    } catch (...) {
    }
    if (refused) {
        // On the keychain worker like every other call here: a locked keyring must not hold the interface.
        std::exception_ptr removal;
        try {
            std::function<void()> remove = keychain.deletePendingActivationKey;
            co_await onKeychainWorker(remove);
        } catch (...) {
            removal = std::current_exception();
        }
        if (removal)
            HalvoLog::error(*category,
                            QStringLiteral("change key: void change — pending-key delete failed, %1; the next confirm retries it")
                                .arg(keychainStatusText(removal)));
        // Reported even when the delete failed, because the outcome follows the service's answer
        // and not the state of the keychain.
        co_return KeyChangeConfirmResult{KeyChangeConfirmOutcome::voided, std::nullopt};
    }
    HalvoLog::notice(
        *category, QStringLiteral("change key: confirm got no verdict (%1) — the pending key is kept and confirm is repeated later")
                       .arg(errorDescription(failure)));
    co_return KeyChangeConfirmResult{KeyChangeConfirmOutcome::unconfirmed, std::nullopt};
}

} // namespace halvo
