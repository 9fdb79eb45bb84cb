/*
 * Keeps the session, the count of its ends and the refused-key flag in process memory, and the end
 * of the cooldown in the user defaults. Setting a session clears the refusal, while ending one
 * raises the count and leaves the refusal in place. The count and the flag are plain statics
 * without a lock, so they rely on being used from one thread.
 */
#include "services/auth/auth_session.h"

#include "shared/analytics_ledger.h"
#include "shared/app_group.h"
#include "services/auth/auth_log.h"

#include <cmath>

namespace halvo {

namespace {

AuthSession::MakeAccountCurrent& hook()
{
    static AuthSession::MakeAccountCurrent h;
    return h;
}

quint64& ends()
{
    static quint64 count = 0;
    return count;
}

bool& keyRefused()
{
    static bool refused = false;
    return refused;
}

} // namespace

namespace AuthSession {

Shared<AuthSessionState> shared()
{
    // Held for the process's life: an in-memory value lives only while someone holds it.
    static const Shared<AuthSessionState> session = Shared<AuthSessionState>::inMemory(
        SharedStorageKeys::authSession, AuthSessionState(), Shared<AuthSessionState>::Publishing::everySet);
    return session;
}

void setMakeAccountCurrent(MakeAccountCurrent h)
{
    hook() = std::move(h);
}

void set(const QString& accessToken, const QString& accountId, const QString& deviceId, const QString& deviceStatus)
{
    HalvoLog::notice(HalvoLog::auth(), QStringLiteral("auth: session set"));
    // Both the refusal and the session change only below, so a throw from here leaves them as they
    // were.
    if (hook())
        hook()(accountId, AppGroup::containerURL());
    else
        AnalyticsLedger::makeAccountCurrent(accountId, AppGroup::containerURL());
    keyRefused() = false;
    shared().set(AuthSessionState{accessToken, accountId, deviceId, deviceStatus, std::nullopt});
}

AuthSessionState current()
{
    return shared().get();
}

void end(std::optional<SessionEndReason> reason)
{
    // Raised before the state is published, so an observer that hears of the end already reads the
    // new count.
    ++ends();
    // Starts from an empty state, so the token and ids are dropped and only the reason remains.
    AuthSessionState ended;
    ended.endReason = reason;
    shared().set(std::move(ended));
}

quint64 endCount()
{
    return ends();
}

void refuseStoredKey()
{
    // Keeps repeated refusals from logging the notice again.
    if (keyRefused())
        return;
    keyRefused() = true;
    HalvoLog::notice(
        HalvoLog::auth(),
        QStringLiteral("auth: the service refused the stored account key — renewals leave it unused until the next sign-in"));
}

bool isStoredKeyRefused()
{
    return keyRefused();
}

void clearStoredKeyRefusal()
{
    keyRefused() = false;
}

} // namespace AuthSession

std::optional<double> userDefaultsDouble(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return value.toDouble();
    case QMetaType::QString: {
        // The INI file keeps numbers as text.
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(number))
            return number;
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

namespace AuthCooldown {

Shared<double> shared(std::shared_ptr<UserDefaults> defaults)
{
    return Shared<double>::userDefaults(SharedStorageKeys::authCooldownEnd, -1.0, std::move(defaults), userDefaultsDouble);
}

void begin(const QDateTime& until, std::shared_ptr<UserDefaults> defaults)
{
    // Dividing by 1000.0 keeps the milliseconds as a fraction: 1500 ms becomes 1.5.
    shared(std::move(defaults)).set(double(until.toMSecsSinceEpoch()) / 1000.0);
}

} // namespace AuthCooldown

} // namespace halvo
