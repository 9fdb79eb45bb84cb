#pragma once

#include "features/welcome/welcome_feature.h"
#include "models/account_models.h"
#include "services/auth/keychain_client.h"
#include "shared/error_base.h"
#include "store/dump.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>

namespace halvo {

enum class KeyRotationFailureCase { changedTooRecently, notChanged, rateLimited, accountSuspended };

// What the key-change failure alert shows.
struct KeyRotationFailure {
    using Kind = KeyRotationFailureCase;
    KeyRotationFailureCase kind = KeyRotationFailureCase::notChanged;
    int hours = 0; // changedTooRecently only

    static KeyRotationFailure changedTooRecently(int hours) { return {KeyRotationFailureCase::changedTooRecently, hours}; }
    static KeyRotationFailure notChanged() { return {KeyRotationFailureCase::notChanged, 0}; }
    static KeyRotationFailure rateLimited() { return {KeyRotationFailureCase::rateLimited, 0}; }
    static KeyRotationFailure accountSuspended() { return {KeyRotationFailureCase::accountSuspended, 0}; }

    QString title() const;
    QString message() const;

    bool operator==(const KeyRotationFailure&) const = default;
    friend void dumpValue(Dumper& d, const KeyRotationFailure& f)
    {
        d.record("KeyRotationFailure").field("kind", f.kind).field("hours", f.hours).end();
    }
};

// One key change that is running, or whose failure the user has not been told yet.
struct KeyRotationAttempt {
    bool isInFlight = false;
    std::optional<KeyRotationFailure> untold;

    // Nothing left to run or tell: gone; otherwise kept, no longer in flight.
    static std::optional<KeyRotationAttempt> settled(const std::optional<KeyRotationAttempt>& attempt);
    static bool inFlight(const std::optional<KeyRotationAttempt>& attempt) { return attempt && attempt->isInFlight; }

    bool operator==(const KeyRotationAttempt&) const = default;
    friend void dumpValue(Dumper& d, const KeyRotationAttempt& a)
    {
        d.record("KeyRotationAttempt").field("isInFlight", a.isInFlight).field("untold", a.untold).end();
    }
};

enum class KeyRotationPreLoginErrorCase { loginRateLimited, loginFailed };

// The fresh sign-in before a key change did not go through.
class KeyRotationPreLoginError : public ErrorBase<KeyRotationPreLoginError, KeyRotationPreLoginErrorCase> {
public:
    using ErrorBase::ErrorBase;
    static constexpr const char* typeName = "KeyRotationPreLoginError";
    static constexpr CaseName<Case> caseNames[] = {{Case::loginRateLimited, "loginRateLimited"},
                                                   {Case::loginFailed, "loginFailed"}};
    static KeyRotationPreLoginError loginRateLimited() { return KeyRotationPreLoginError(Case::loginRateLimited); }
    static KeyRotationPreLoginError loginFailed() { return KeyRotationPreLoginError(Case::loginFailed); }
};

// The pending key as the keychain holds it.
struct PendingKeyRead {
    enum class Kind { none, unacknowledged, acknowledged, unreadable };
    Kind kind = Kind::none;
    QString key; // unacknowledged only
    bool operator==(const PendingKeyRead&) const = default;
};

// The key-change routines other features share; they need no view.
struct SettingsKeyChange {
    using ConfirmOperation = std::function<QCoro::Task<KeyChangeConfirmation>(QString key, std::stop_token token)>;

    // Confirms the stored pending key with the service and makes it current. Never throws; the
    // new key comes back only when confirmed. Logs to `log` (a category that lives for the process).
    static QCoro::Task<KeyChangeConfirmResult> confirmKeyChange(ConfirmOperation confirm, KeychainClient keychain,
                                                                const QLoggingCategory* log, std::stop_token token = {});
    // Records that the user slid past the pending key; a failure is only logged.
    static void writeSlideMarker(const KeychainClient& keychain, const QLoggingCategory& log);
    // The alert for a failed key change; none when the failure is told elsewhere.
    static std::optional<KeyRotationFailure> keyRotationFailure(std::exception_ptr error);
    static PendingKeyRead readPendingKey(const KeychainClient& keychain);

    static const char* outcomeName(KeyChangeConfirmOutcome outcome);
    static const QLoggingCategory& log();
};

// "OSStatus=<n>" for a keychain error, "OSStatus unavailable" for anything else.
QString keychainStatusText(std::exception_ptr error);
// "This account is suspended. Contact support.": what every screen says of a suspended account.
QString accountSuspendedText();
// The error's description for a log line.
QString errorDescription(std::exception_ptr error);

} // namespace halvo
