/*
 * Tries the stored account key and, on a refusal, the pending key kept in the keychain, which it
 * then promotes to current. The sign-in itself is a callable handed in, and each keychain step
 * runs through the worker, awaited before the next one starts. The promotion changes the keychain
 * in a fixed order, so the pending key is not removed before it has been written as the current
 * one.
 */
#include "services/auth/key_change.h"

#include "models/auth_models.h"
#include "models/keychain_error.h"
#include "services/auth/auth_log.h"

namespace halvo::KeyChange {

namespace {

const QLoggingCategory& log()
{
    return HalvoLog::auth();
}

// The line for a failed keychain call: with the status of a KeychainError, "unavailable" otherwise.
QString keychainLine(const std::exception_ptr& failure, const QString& context, const QString& what)
{
    try {
        std::rethrow_exception(failure);
    } catch (const KeychainError& e) {
        // The two-argument arg() fills %1 and %2 in one pass, so a "%" sequence inside the context
        // is not expanded again.
        return QStringLiteral("auth: %1 — %2, OSStatus=%3").arg(context, what).arg(e.status());
    } catch (...) {
        return QStringLiteral("auth: %1 — %2, OSStatus unavailable").arg(context, what);
    }
}

QString describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

QCoro::Task<StoredKeySignIn> signInWithStoredKey(QString storedKey, SignIn signIn, KeychainClient keychain, QString context,
                                                 AuthOptions options, std::stop_token token)
{
    // g++ 12 mishandles a co_await inside a braced initialiser: the result is taken first.
    std::optional<LoginResult> accepted;
    // Falls through with `accepted` empty on invalidKey alone; a transport failure or another
    // AuthError leaves here and the pending key is not tried.
    try {
        accepted = co_await signIn(storedKey, options, token);
    } catch (const AuthError& e) {
        if (e.kind() != AuthError::Case::invalidKey)
            throw;
    }
    if (accepted)
        co_return StoredKeySignIn{*accepted, storedKey};

    std::optional<QString> pending;
    std::exception_ptr readFailure;
    try {
        pending = co_await onKeychainWorker(keychain.getPendingActivationKey);
    } catch (...) {
        readFailure = std::current_exception();
    }
    // The caller gets the same invalidKey as for a plain refusal; that the keychain failed shows
    // in the log line alone.
    if (readFailure) {
        HalvoLog::error(log(), keychainLine(readFailure, context, QStringLiteral("current key refused; pending-key read failed")));
        throw AuthError::invalidKey();
    }
    // With "A" stored and "A" pending, a second attempt would repeat the request just refused.
    if (!pending || pending->isEmpty() || *pending == storedKey)
        throw AuthError::invalidKey();

    HalvoLog::notice(log(), QStringLiteral("auth: %1 — current key refused while a key change is pending; signing in "
                                           "with the pending key (T-AUTH-44 rule 6)")
                                .arg(context));
    // A failure here propagates before adoption starts, so both keys stay in the keychain as they
    // were.
    const LoginResult result = co_await signIn(*pending, options, token);

    std::exception_ptr adoptFailure;
    try {
        co_await adoptPendingKey(*pending, keychain, context);
    } catch (...) {
        adoptFailure = std::current_exception();
    }
    if (adoptFailure)
        HalvoLog::error(log(), QStringLiteral("auth: %1 — signed in with the pending key, which could not be made "
                                              "current; the next sign-in retries (%2)")
                                   .arg(context, describe(adoptFailure)));
    // The pending key is returned even when adoption failed, because it is the one the service
    // accepted.
    co_return StoredKeySignIn{result, *pending};
}

QCoro::Task<void> adoptPendingKey(QString pendingKey, KeychainClient keychain, QString context)
{
    std::exception_ptr readFailure;
    try {
        co_await onKeychainWorker(keychain.getActivationKey);
    } catch (...) {
        readFailure = std::current_exception();
    }
    if (readFailure)
        HalvoLog::error(log(), keychainLine(readFailure, context, QStringLiteral("replaced-key read failed")));

    // Dropped before the write: if a later step fails, the new key must not inherit the old key's
    // acknowledgement.
    co_await onKeychainWorker(keychain.deleteActivationKeyAcknowledged);
    // onKeychainWorker deduces its result type from a std::function, which a bare lambda would not
    // match.
    const std::function<void()> write = [set = keychain.setActivationKey, pendingKey] { set(pendingKey); };
    co_await onKeychainWorker(write);
    co_await onKeychainWorker(keychain.deletePendingActivationKey);
    HalvoLog::notice(log(), QStringLiteral("auth: %1 — the pending key is now the current key").arg(context));

    // The new key is already current and the pending one gone, so a failure here does not undo the
    // adoption.
    std::exception_ptr ackFailure;
    try {
        co_await onKeychainWorker(keychain.setActivationKeyAcknowledged);
    } catch (...) {
        ackFailure = std::current_exception();
    }
    if (ackFailure)
        HalvoLog::error(log(), keychainLine(ackFailure, context, QStringLiteral("acknowledgement write failed")));
}

} // namespace halvo::KeyChange
