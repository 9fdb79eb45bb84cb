#pragma once

#include "models/auth_models.h"
#include "platform/user_defaults.h"
#include "store/shared_value.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace halvo {

// The names of the shared values of the session and the cooldown, and of the review gate's record.
namespace SharedStorageKeys {
inline const QString authSession = QStringLiteral("authSession");
inline const QString authCooldownEnd = QStringLiteral("authCooldownEnd");
inline const QString reviewGate = QStringLiteral("reviewGate");
} // namespace SharedStorageKeys

// The process's in-memory session. Main thread only. Every set and end is told to the session's
// observers, an equal value included: an observer waiting for "ended" must hear a second end.
namespace AuthSession {

Shared<AuthSessionState> shared();

// Makes the account's analytics folder current (account id, app-group container or none); runs
// before the session is stored.
using MakeAccountCurrent = std::function<void(const QString& accountId, const std::optional<QString>& container)>;
// Replaces the analytics ledger's own operation (tests record the calls); an empty one restores it.
void setMakeAccountCurrent(MakeAccountCurrent hook);

void set(const QString& accessToken, const QString& accountId, const QString& deviceId, const QString& deviceStatus);
AuthSessionState current();
void end(std::optional<SessionEndReason> reason);
// How many times the session was ended in this process: work that outlives an end (a silent
// re-login) compares it to learn that the user or the service ended the session meanwhile.
quint64 endCount();

// The service refused the stored account key in this launch: it refused a renewal's or the launch's
// sign-in with it. Until a session is set again, renewals take the key as absent: sending it
// again would only be refused and end the session once more. Memory only: the key stays stored.
// Setting a session clears it.
void refuseStoredKey();
bool isStoredKeyRefused();
void clearStoredKeyRefusal();

} // namespace AuthSession

// The moment until which sign-up and sign-in should not be tried, in seconds since 1970, kept in
// the user defaults; -1 (or anything unreadable) when never set.
namespace AuthCooldown {

Shared<double> shared(std::shared_ptr<UserDefaults> defaults = UserDefaults::standard());
void begin(const QDateTime& until, std::shared_ptr<UserDefaults> defaults = UserDefaults::standard());

} // namespace AuthCooldown

// A user-defaults double read strictly: a number, or text that is one whole number; anything
// else reads as the value's initial one.
std::optional<double> userDefaultsDouble(const QVariant& value);

} // namespace halvo
