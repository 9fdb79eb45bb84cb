/*
 * Runs the welcome flow: signing in with a typed key, creating an account, saving the new key, the
 * intro steps and the wait after too many attempts. The reducer changes the state at once and
 * returns effects, which do the network work and report back as actions. A typed key goes through
 * loginEffect and onLoginResponse, which stores it, sets the session and starts the follow-up
 * work. A new account goes through signupEffect and onSignupResponse, which stores the key and
 * opens the save-key screen; confirming there signs in with that key. inFlight keeps a second
 * request from starting, and the cooldown end is shared state that outlasts a single screen's
 * messages.
 */
#include "features/welcome/welcome_feature.h"

#include "features/settings/key_rotation.h"

#include "models/account_key_format.h"
#include "models/auth_models.h"
#include "platform/open_url_client.h"
#include "services/auth/account_client.h"
#include "services/auth/auth_client.h"
#include "services/auth/auth_session.h"
#include "services/auth/key_change.h"
#include "services/auth/keychain_client.h"
#include "services/networking/app_config.h"
#include "services/settings/app_settings_storage.h"
#include "services/vpn/tunnel_config_client.h"
#include "services/vpn/vpn_manager_client.h"
#include "shared/halvo_log.h"
#include "shared/keychain_error.h"
#include "shared/unimplemented.h"
#include "store/clock.h"

#include <QTimeZone>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <cmath>

namespace halvo {

namespace {

using AccountKeyFormat::crockfordNormalize;
using AccountKeyFormat::normalizeAndGroup;

const QLoggingCategory& welcomeLog()
{
    return HalvoLog::category("welcome");
}

using F = WelcomeFeature;
using Action = F::Action;
using State = F::State;
using Fx = Effect<Action>;

// "OSStatus=%d" when the error carries a keychain status, else "OSStatus unavailable".
QString statusText(std::exception_ptr error)
{
    // Rethrowing is the way to get at the type inside an exception_ptr; the pointer must not be
    // null here.
    try {
        std::rethrow_exception(error);
    } catch (const KeychainError& e) {
        return QStringLiteral("OSStatus=%1").arg(e.payload());
    } catch (...) {
    }
    return QStringLiteral("OSStatus unavailable");
}

// Gives the exception's own text for the log and for WelcomeFailure; something thrown that is not
// a std::exception has none and gets a fixed phrase.
QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("an unknown error");
}

// The kind of an authentication error, or none for other errors such as a network or keychain
// failure. Comparing the empty result with a kind gives false, so those errors fall through to the
// general messages.
std::optional<AuthErrorCase> authCase(const WelcomeFailure& failure)
{
    try {
        std::rethrow_exception(failure.error);
    } catch (const AuthError& e) {
        return e.kind();
    } catch (...) {
    }
    return std::nullopt;
}

// A stored end that is not a finite number counts as none.
double validEnd(double end)
{
    // NaN compares false with everything, so it would slip past the "end <= 0" tests and be
    // converted to a date. Mapping it to -1.0, the value for no cooldown, lets the callers test
    // the sign alone.
    return std::isfinite(end) ? end : -1.0;
}

QDateTime dateOf(double secondsSince1970)
{
    // The stored end is in seconds and Qt wants milliseconds: 1.5 becomes 1500, and a fraction of
    // a millisecond is cut off.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(secondsSince1970 * 1000.0), Qt::UTC);
}

namespace Texts {
QString invalidKey()
{
    //% "Invalid account key"
    return qtTrId("welcome.message.invalid_key");
}
QString keychainWriteFailed()
{
    //% "Couldn't save your account key. Try again"
    return qtTrId("welcome.message.keychain_write_failed");
}
QString creationFailed()
{
    //% "Check your network connection"
    return qtTrId("welcome.message.creation_failed");
}
QString tooManyAttempts()
{
    //% "Too many attempts. Try again later"
    return qtTrId("welcome.message.too_many_attempts");
}
QString loginFailed()
{
    //% "Couldn't sign in. Try again later"
    return qtTrId("welcome.message.login_failed");
}
QString signInFailed()
{
    //% "Couldn't sign in. Try again"
    return qtTrId("welcome.message.sign_in_failed");
}
QString accountSuspended()
{
    return accountSuspendedText();
}
} // namespace Texts

// --- effects ---

Fx cooldownTimerEffect(const QDateTime& end, const Dependencies& deps)
{
    // An end 30 seconds ahead gives 30000 ms; an end already past gives 0 instead of a negative
    // wait, so CooldownExpired follows without delay.
    const qint64 ms = std::max<qint64>(0, deps.get<Date>().now().msecsTo(end));
    Clock clock = deps.get<Clock>();
    return Fx::run([clock, ms](Fx::Send send, std::stop_token token) -> QCoro::Task<void> {
               try {
                   co_await clock.sleep(std::chrono::milliseconds(ms), token);
               } catch (const CancellationError&) {
               }
               // Dropped when the timer was cancelled.
               send(F::CooldownExpired{});
           })
        .cancellable(F::cooldownId, true);
}

// Signs in with the key and reports the outcome as one LoginResponse. The key travels in the
// response, so onLoginResponse stores exactly the key that was sent.
Fx loginEffect(const QString& key, const Dependencies& deps)
{
    AuthClient auth = deps.get<AuthClient>();
    return Fx::run([auth, key](Fx::Send send, std::stop_token token) -> QCoro::Task<void> {
               // The failure is only an initial value: both paths that reach the send replace it.
               F::LoginResponse response{WelcomeFailure{}, key};
               try {
                   LoginResult r = co_await auth.login(key, AuthOptions{}, token);
                   response.result = WelcomeLoginSuccess{r.accessToken, r.accountId, r.deviceId, r.deviceStatus};
               } catch (const CancellationError&) {
                   // Cancellation is not a failed sign-in, so it leaves without a response and no
                   // message is shown.
                   throw;
               } catch (...) {
                   response.result = WelcomeFailure::of(std::current_exception());
               }
               send(std::move(response));
           })
        .cancellable(F::loginId, true);
}

// Waits a second, then calls `store`; a cancelled wait calls nothing.
QCoro::Task<void> afterASecond(Clock clock, std::stop_token token, std::function<void()> store)
{
    co_await clock.sleep(std::chrono::seconds(1), token);
    store();
}

void setSession(const WelcomeLoginSuccess& s)
{
    AuthSession::set(s.accessToken, s.accountId, s.deviceId, s.deviceStatus);
}

// Follows a successful sign-in with two independent effects: a request that only logs its failure,
// and the cleanup that leads to LoginSucceeded. accountId is set only for a typed key; without it
// nothing is saved to the password store, because a new account's key was already offered by the
// save-key screen.
Fx postLoginEffect(std::optional<QString> accountId, QString displayKey, const Dependencies& deps)
{
    AccountClient account = deps.get<AccountClient>();
    TunnelConfigClient tunnelConfig = deps.get<TunnelConfigClient>();
    VPNManagerClient vpnManager = deps.get<VPNManagerClient>();
    Clock clock = deps.get<Clock>();
    SharedWebCredentialClient web = deps.get<SharedWebCredentialClient>();
    // Keeps the session's slot in use; the account itself is not needed here.
    auto partA = Fx::run([account](Fx::Send, std::stop_token token) -> QCoro::Task<void> {
        try {
            co_await account.me(token);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            HalvoLog::error(welcomeLog(),
                            QStringLiteral("login: post-login accounts/me failed — the session may lose its slot after 24 h "
                                           "unused (RES-09): %1")
                                .arg(describe(std::current_exception())));
        }
    });
    // Clears what a previous key left, then finishes the sign-in.
    auto partB = Fx::run(
        [tunnelConfig, vpnManager, clock, web, accountId, displayKey](Fx::Send send, std::stop_token token) -> QCoro::Task<void> {
            // The cleanup comes before LoginSucceeded, so the flow doesn't close while the
            // previous key's cached configuration is still there. A failed disarm is logged and
            // does not hold up the sign-in.
            co_await tunnelConfig.clearCache();
            try {
                co_await vpnManager.disarmOnDemand();
            } catch (const CancellationError&) {
                throw;
            } catch (...) {
                HalvoLog::error(welcomeLog(),
                                QStringLiteral("login: on-demand disarm failed — a profile installed for a previous key may "
                                               "enter the T-CFG-52 restart loop: %1")
                                    .arg(describe(std::current_exception())));
            }
            // Sent before the one-second wait, so the screens close at once and the save to the
            // password store comes after.
            send(F::LoginSucceeded{});
            if (!accountId)
                co_return;
            const QString account = *accountId;
            // Named, not a temporary inside co_await (g++ 12 destroys such a temporary twice).
            const std::function<void()> save = [web, account, displayKey] { web.updateAfterLogin(account, displayKey); };
            co_await afterASecond(clock, token, save);
        });
    return Fx::merge({partA, partB});
}

// Tells a read that failed from a read that found nothing; both have an empty value, but
// signupEffect treats them differently.
struct Reading {
    bool failed = false;
    std::optional<QString> value;
    bool operator==(const Reading&) const = default;
};

Reading readCredential(const KeychainClient& keychain)
{
    try {
        return {false, keychain.getDeviceCredential()};
    } catch (...) {
        return {true, std::nullopt};
    }
}

bool readAnonymous(const KeychainClient& keychain)
{
    try {
        return keychain.isDeviceCredentialAnonymous();
    } catch (...) {
        // An unreadable mark counts as not anonymous. Before a signup this leads to deleting the
        // credential, and afterwards it gives no reason to keep one.
        return false;
    }
}

// Creates an account, taking care of the device credential around the request when
// signupCarriesDeviceCredential is on. Before it, a credential not known to be anonymous is
// deleted; after it, the credential is read again to decide whether it may stay. The decision goes
// into SignupResponse, and onSignupResponse carries it out.
Fx signupEffect(const QString& idempotencyKey, const Dependencies& deps)
{
    AuthClient auth = deps.get<AuthClient>();
    KeychainClient keychain = deps.get<KeychainClient>();
    return Fx::run([auth, keychain, idempotencyKey](Fx::Send send, std::stop_token token) -> QCoro::Task<void> {
               const bool carries = F::signupCarriesDeviceCredential;
               Reading first;
               if (carries) {
                   if (!readAnonymous(keychain)) {
                       const Reading present = readCredential(keychain);
                       // A failed read counts as a credential being present, since there may be
                       // one that can't be seen. Only a read that succeeds and finds nothing skips
                       // the deletion.
                       if (present.failed || present.value) {
                           try {
                               keychain.deleteDeviceCredential();
                           } catch (...) {
                               HalvoLog::error(welcomeLog(),
                                               QStringLiteral("signup: device credential delete failed, %1 — not sending")
                                                   .arg(statusText(std::current_exception())));
                               // Without the deletion no signup is sent. This action takes the
                               // place of SignupResponse and clears inFlight, so the user can try
                               // again.
                               send(F::SignupCredentialDeleteFailed{});
                               co_return;
                           }
                           HalvoLog::notice(welcomeLog(),
                                            QStringLiteral("signup: deleted a device credential that may have ridden in "
                                                           "a login, before the request"));
                       }
                   }
                   // Read after the possible deletion, so that it shows what is stored just as the
                   // request goes out.
                   first = readCredential(keychain);
               }
               // Keeping the credential has to be earned: the flag stays false unless the check
               // after the request sets it.
               F::SignupResponse response{WelcomeFailure{}, false};
               try {
                   SignupResult r = co_await auth.signup(idempotencyKey, AuthOptions{}, token);
                   response.result = WelcomeSignupSuccess{r.accountId, r.activationKey};
               } catch (const CancellationError&) {
                   throw;
               } catch (...) {
                   response.result = WelcomeFailure::of(std::current_exception());
               }
               if (carries) {
                   const Reading second = readCredential(keychain);
                   const bool anonymous = readAnonymous(keychain);
                   // With both reads good, the credential is kept if it is new, has changed or is
                   // marked anonymous. Nothing before and "B" after is kept, and so is "A" before
                   // and "B" after; "A" both times is kept only with the mark. If a read failed,
                   // or the second value is missing or empty, the mark alone decides.
                   if (!first.failed && !second.failed && second.value && !second.value->isEmpty())
                       response.keepDeviceCredential = !first.value || *first.value != *second.value || anonymous;
                   else
                       response.keepDeviceCredential = anonymous;
               }
               send(std::move(response));
           })
        .cancellable(F::signupId, true);
}

// Finishes a key change from the save-key screen: reads the stored key, signs in with it, confirms
// the change and then saves the new key to the password store. A failure before the confirmation
// comes back as a LoginResponse and uses the sign-in messages; from then on the outcome comes back
// as KeyChangeSlideFinished.
Fx keyChangeSlideEffect(const Dependencies& deps)
{
    AuthClient auth = deps.get<AuthClient>();
    KeychainClient keychain = deps.get<KeychainClient>();
    SettingsKeyChange::ConfirmOperation confirm = deps.get<AccountClient>().confirmKeyChange;
    Clock clock = deps.get<Clock>();
    SharedWebCredentialClient web = deps.get<SharedWebCredentialClient>();
    return Fx::run([auth, keychain, confirm, clock, web](Fx::Send send, std::stop_token token) -> QCoro::Task<void> {
        std::optional<QString> key;
        try {
            key = keychain.getActivationKey();
        } catch (...) {
            // The key is left empty because onLoginResponse reads it only after a success.
            send(F::LoginResponse{WelcomeFailure::of(std::current_exception()), QString()});
            co_return;
        }
        // No stored key is reported as an invalid key, which makes onLoginResponse close the
        // save-key screen while a key change is being confirmed.
        if (!key) {
            send(F::LoginResponse{WelcomeFailure::of(std::make_exception_ptr(AuthError::invalidKey())), QString()});
            co_return;
        }
        // The service may already have made the pending key current: the routine then signs in
        // with it and adopts it.
        WelcomeLoginSuccess session;
        try {
            const KeyChange::StoredKeySignIn signedIn = co_await KeyChange::signInWithStoredKey(
                *key, auth.login, keychain, QStringLiteral("save-key slide"), AuthOptions{}, token);
            const LoginResult& r = signedIn.result;
            session = WelcomeLoginSuccess{r.accessToken, r.accountId, r.deviceId, r.deviceStatus};
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            send(F::LoginResponse{WelcomeFailure::of(std::current_exception()), QString()});
            co_return;
        }
        // The session is set before the confirmation and stays set whatever its outcome.
        setSession(session);
        const KeyChangeConfirmResult result = co_await SettingsKeyChange::confirmKeyChange(confirm, keychain, &welcomeLog(), token);
        send(F::KeyChangeSlideFinished{result.outcome});
        // Only a confirmed change that also brings the new key updates the password store; with
        // another outcome the saved entry is left alone.
        if (result.outcome != KeyChangeConfirmOutcome::confirmed || !result.newKey)
            co_return;
        const QString account = session.accountId, newKey = *result.newKey;
        const std::function<void()> save = [web, account, newKey] { web.update(account, newKey); };
        co_await afterASecond(clock, token, save);
    });
}

// Offers a new account's key to the password store one second after the save-key screen appears.
// It sends no action, so the flow goes on in the same way whatever comes of the offer.
Fx offerToPasswordsEffect(const QString& accountId, const QString& key, const Dependencies& deps)
{
    Clock clock = deps.get<Clock>();
    SharedWebCredentialClient web = deps.get<SharedWebCredentialClient>();
    return Fx::run([clock, web, accountId, key](Fx::Send, std::stop_token token) -> QCoro::Task<void> {
        const std::function<void()> save = [web, accountId, key] { web.offer(accountId, key); };
        co_await afterASecond(clock, token, save);
    });
}

Fx openLinkEffect(const QUrl& url, const Dependencies& deps)
{
    OpenURLClient opener = deps.get<OpenURLClient>();
    return Fx::run([opener, url](Fx::Send, std::stop_token) -> QCoro::Task<void> {
        opener.open(url);
        co_return;
    });
}

// Records that the user has the current key. A failed write is only logged, so it doesn't stop the
// sign-in that follows.
void writeKeyAcknowledgement(const KeychainClient& keychain)
{
    try {
        keychain.setActivationKeyAcknowledged();
    } catch (...) {
        HalvoLog::error(welcomeLog(),
                        QStringLiteral("save-key: acknowledgement write failed, %1").arg(statusText(std::current_exception())));
    }
}

// --- shared steps ---

bool busy(const State& s)
{
    // One gate for both kinds of request: a login in flight also blocks creating an account, and
    // the other way round.
    return s.inFlight != WelcomeInFlight::none;
}

// Answers a tap during the cooldown without sending a request. It shows the message again, which
// may have been dismissed, and starts a timer to the stored end so that CooldownExpired clears it.
Fx cooldownRefusal(State& s, const QDateTime& now, const Dependencies& deps)
{
    s.message = Texts::tooManyAttempts();
    if (auto end = s.cooldownEndDate(now))
        return cooldownTimerEffect(*end, deps);
    return Fx::none();
}

Fx startSignIn(State& s, const Dependencies& deps)
{
    // The field holds the grouped form, so the key is normalized again before it is sent.
    // LoginTapped has already checked that this gives 16 characters.
    const QString key = crockfordNormalize(s.keyInput);
    s.inFlight = WelcomeInFlight::login;
    s.message.reset();
    return loginEffect(key, deps);
}

Fx startAccountCreation(State& s, const Dependencies& deps)
{
    s.inFlight = WelcomeInFlight::createAccount;
    s.message.reset();
    // The idempotency key is made once and used again for each retry until the account's key is
    // stored. If the answer to the first request was lost, the retry carries the same key and can
    // be recognized as the same signup.
    if (!s.signupIdempotencyKey)
        s.signupIdempotencyKey = deps.get<UuidGenerator>().next();
    return signupEffect(*s.signupIdempotencyKey, deps);
}

void resetCooldown(State& s)
{
    // -1.0 means no cooldown; validEnd gives the same value for an unusable number.
    s.cooldownEnd.set(-1.0);
}

// A throttled response: the message, and a timer to the stored end however near it is.
Fx rateLimited(State& s, const Dependencies& deps)
{
    s.message = Texts::tooManyAttempts();
    // Unlike cooldownRefusal, this doesn't ask whether the end is still ahead. An end that has
    // just passed gives a timer of 0 ms, which clears the message and the stored end through
    // CooldownExpired; with no stored end the message stays without a timer.
    const double end = validEnd(s.cooldownEnd.get());
    if (end > 0)
        return cooldownTimerEffect(dateOf(end), deps);
    return Fx::none();
}

// Handles sign-in answers from the login screen and from the save-key screen. The inFlight value
// tells them apart: login means a typed key that must still be stored, createAccount means a key
// that is in the keychain already.
Fx onLoginResponse(State& s, const F::LoginResponse& a, const Dependencies& deps)
{
    const WelcomeInFlight prior = s.inFlight;
    // Cleared before any return, so the buttons work again after each outcome; the old value is
    // kept in prior because the steps below depend on it.
    s.inFlight = WelcomeInFlight::none;
    if (const auto* ok = std::get_if<WelcomeLoginSuccess>(&a.result)) {
        std::optional<QString> accountId;
        QString displayKey;
        if (prior == WelcomeInFlight::login) {
            const KeychainClient& keychain = deps.get<KeychainClient>();
            try {
                // Both steps must succeed before the session is set. If either throws, the sign-in
                // ends with a message and without a session, although the service accepted the
                // key.
                keychain.deletePendingActivationKey();
                keychain.setActivationKey(a.key);
            } catch (...) {
                HalvoLog::error(welcomeLog(),
                                QStringLiteral("login: account key not stored, %1").arg(statusText(std::current_exception())));
                s.message = Texts::keychainWriteFailed();
                return Fx::none();
            }
            // A typed key is one the user already has, so it is marked as acknowledged without
            // going through the save-key screen.
            writeKeyAcknowledgement(keychain);
            accountId = ok->accountId;
            displayKey = normalizeAndGroup(a.key);
        }
        setSession(*ok);
        return postLoginEffect(accountId, displayKey, deps);
    }
    const auto& failure = std::get<WelcomeFailure>(a.result);
    const auto kind = authCase(failure);
    // Checked first, because throttling needs the cooldown timer as well as a message, whichever
    // screen the request came from.
    if (kind == AuthErrorCase::rateLimited)
        return rateLimited(s, deps);
    if (kind == AuthErrorCase::accountSuspended) {
        s.message = Texts::accountSuspended();
    } else if (s.confirmsKeyChange && kind == AuthErrorCase::invalidKey) {
        // The key behind a key change was refused, so sliding again can't help: the screen closes
        // and the message shows on the screen beneath.
        s.isPresentingSaveKeyModal = false;
        s.pendingKey.clear();
        s.confirmsKeyChange = false;
        s.message = Texts::invalidKey();
    } else if (prior == WelcomeInFlight::createAccount) {
        // A failed sign-in from the save-key screen leaves that screen and its key in place for
        // another try. An invalid key gets this text too, since the user typed no key that could
        // be corrected.
        s.message = Texts::signInFailed();
    } else if (kind == AuthErrorCase::invalidKey) {
        s.message = Texts::invalidKey();
    } else {
        s.message = Texts::loginFailed();
    }
    return Fx::none();
}

// Stores a new account's key and opens the save-key screen. The session isn't set here; that waits
// for the user's confirmation and the sign-in it starts. After a failed request the idempotency
// key stays for the retry.
Fx onSignupResponse(State& s, const F::SignupResponse& a, const Dependencies& deps)
{
    s.inFlight = WelcomeInFlight::none;
    if (const auto* failure = std::get_if<WelcomeFailure>(&a.result)) {
        if (authCase(*failure) == AuthErrorCase::rateLimited)
            return rateLimited(s, deps);
        s.message = Texts::creationFailed();
        return Fx::none();
    }
    const auto& ok = std::get<WelcomeSignupSuccess>(a.result);
    const KeychainClient& keychain = deps.get<KeychainClient>();
    try {
        if (!a.keepDeviceCredential)
            keychain.deleteDeviceCredential();
        // The old acknowledgement goes before the new key is written. If a later step fails, the
        // new key can't be left with a mark that belonged to the previous one.
        keychain.deleteActivationKeyAcknowledged();
        keychain.deletePendingActivationKey();
        keychain.setActivationKey(ok.activationKey);
    } catch (...) {
        HalvoLog::error(welcomeLog(),
                        QStringLiteral("signup: new account key not stored, %1").arg(statusText(std::current_exception())));
        s.message = Texts::keychainWriteFailed();
        return Fx::none();
    }
    // Dropped only now that the key is stored. After a failed keychain write it is still there, so
    // a retry repeats the same signup instead of asking for another account.
    s.signupIdempotencyKey.reset();
    s.pendingKey = ok.activationKey;
    // Meant for one use: SaveKeyScreenAppeared takes it for the password store offer and clears
    // it.
    s.pendingAccountID = ok.accountId;
    s.isPresentingSaveKeyModal = true;
    return Fx::none();
}

// Clears only what the screen shows and needs. The key itself stays in the keychain, so dismissing
// the screen doesn't lose the account.
void closeSaveKey(State& s)
{
    s.isPresentingSaveKeyModal = false;
    s.pendingKey.clear();
    s.pendingAccountID.reset();
    s.confirmsKeyChange = false;
}

void markIntroSeen(State& s)
{
    s.appSettings.update([](AppSettings& settings) { settings.onboardingIntroSeen = true; });
}

} // namespace

WelcomeFailure WelcomeFailure::of(std::exception_ptr error)
{
    // The exception is kept so that authCase can find its kind later; the text is taken from it
    // now. The pointer must not be null, because describe rethrows it.
    return {error, describe(error)};
}

// --- state ---

WelcomeFeature::State WelcomeFeature::State::shared(const Dependencies& deps)
{
    State s;
    // Ties the state to the app's stored settings and the common cooldown, in contrast to the
    // in-memory values made by the two functions below.
    s.appSettings = AppSettingsStorage::key(deps);
    s.cooldownEnd = AuthCooldown::shared();
    return s;
}

Shared<AppSettings> WelcomeFeature::State::freshSettings()
{
    // Each call gets a name of its own, "welcome.settings.1", then "welcome.settings.2", so two
    // states never share settings by accident. The counter is atomic because calls may come from
    // different threads.
    static std::atomic<int> counter{0};
    return Shared<AppSettings>::inMemory(QStringLiteral("welcome.settings.%1").arg(++counter), AppSettings{});
}

Shared<double> WelcomeFeature::State::freshCooldown()
{
    static std::atomic<int> counter{0};
    // Starts at -1.0, so a fresh state has no cooldown.
    return Shared<double>::inMemory(QStringLiteral("welcome.cooldown.%1").arg(++counter), -1.0);
}

// The end of a cooldown that is still running. A stored -1.0, an unusable number and an end that
// is past or equal to now all give none, so a cooldown is over at the very moment of its end.
std::optional<QDateTime> WelcomeFeature::State::cooldownEndDate(const QDateTime& now) const
{
    const double end = validEnd(cooldownEnd.get());
    if (end <= 0)
        return std::nullopt;
    const QDateTime date = dateOf(end);
    if (date > now)
        return date;
    return std::nullopt;
}

std::optional<WelcomeIntroStep> WelcomeFeature::State::activeIntroStep() const
{
    // The intro field keeps its last step even when no intro is shown; this check of the mode and
    // the stored flag decides whether it counts.
    if (mode == WelcomeMode::firstRun && !appSettings.get().onboardingIntroSeen)
        return intro;
    return std::nullopt;
}

bool WelcomeFeature::State::operator==(const State& o) const
{
    // The shared settings and cooldown are compared by their current values, so two states with
    // separate storage can be equal. A new field has to be added here, or changes to it won't be
    // seen as a difference.
    return mode == o.mode && keyInput == o.keyInput && inFlight == o.inFlight && message == o.message
        && isPresentingLogin == o.isPresentingLogin && intro == o.intro && appSettings.get() == o.appSettings.get()
        && isPresentingSaveKeyModal == o.isPresentingSaveKeyModal && pendingKey == o.pendingKey
        && pendingAccountID == o.pendingAccountID && confirmsKeyChange == o.confirmsKeyChange
        && didVoidKeyChange == o.didVoidKeyChange && isPresentingOverwriteKeyConfirm == o.isPresentingOverwriteKeyConfirm
        && pendingHelpURL == o.pendingHelpURL && signupIdempotencyKey == o.signupIdempotencyKey
        && cooldownEnd.get() == o.cooldownEnd.get();
}

void dumpValue(Dumper& d, const WelcomeFeature::State& s)
{
    // Only the intro flag is written out of the settings, while the comparison above covers them
    // whole; two states can therefore differ and still dump the same.
    d.record(QStringLiteral("WelcomeFeature::State"))
        .field("mode", s.mode)
        .field("keyInput", s.keyInput)
        .field("inFlight", s.inFlight)
        .field("message", s.message)
        .field("isPresentingLogin", s.isPresentingLogin)
        .field("intro", s.intro)
        .field("onboardingIntroSeen", s.appSettings.get().onboardingIntroSeen)
        .field("isPresentingSaveKeyModal", s.isPresentingSaveKeyModal)
        .field("pendingKey", s.pendingKey)
        .field("pendingAccountID", s.pendingAccountID)
        .field("confirmsKeyChange", s.confirmsKeyChange)
        .field("didVoidKeyChange", s.didVoidKeyChange)
        .field("isPresentingOverwriteKeyConfirm", s.isPresentingOverwriteKeyConfirm)
        .field("pendingHelpURL", s.pendingHelpURL)
        .field("signupIdempotencyKey", s.signupIdempotencyKey)
        .field("cooldownEnd", s.cooldownEnd.get())
        .end();
}

// --- reducer ---

Effect<WelcomeFeature::Action> WelcomeFeature::reduce(State& s, const Action& action, const Dependencies& deps)
{
    // The time comes from the dependencies and is read at each use, so tests can control it.
    const auto now = [&deps] { return deps.get<Date>().now(); };
    return std::visit(
        [&](const auto& a) -> Fx {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, KeyInputChanged>) {
                // The field is frozen during a request, so what it shows still matches the key
                // being checked.
                if (busy(s))
                    return Fx::none();
                const QString grouped = normalizeAndGroup(a.text);
                // Text that groups to the same key, for instance with a dash removed, is no edit
                // and leaves the message standing.
                if (grouped == s.keyInput)
                    return Fx::none();
                s.keyInput = grouped;
                // A real edit clears an old error, but the message about too many attempts has to
                // last until the cooldown ends.
                if (!s.isCoolingDown(now()))
                    s.message.reset();
            } else if constexpr (std::is_same_v<A, LoginTapped>) {
                if (busy(s))
                    return Fx::none();
                // The cooldown is checked before the key's length, so a throttled user sees the
                // reason for the refusal and not a complaint about the key.
                if (s.isCoolingDown(now()))
                    return cooldownRefusal(s, now(), deps);
                if (crockfordNormalize(s.keyInput).size() == 16)
                    return startSignIn(s, deps);
                s.message = Texts::invalidKey();
            } else if constexpr (std::is_same_v<A, CreateAccountTapped>) {
                if (busy(s))
                    return Fx::none();
                if (s.isCoolingDown(now()))
                    return cooldownRefusal(s, now(), deps);
                // Starts as true, so that a keychain read that throws leads to the overwrite
                // question. Only a read that definitely finds no key goes straight to creating an
                // account, which would replace it.
                bool stored = true;
                try {
                    stored = deps.get<KeychainClient>().getActivationKey().has_value();
                } catch (...) {
                }
                if (!stored)
                    return startAccountCreation(s, deps);
                s.isPresentingOverwriteKeyConfirm = true;
            } else if constexpr (std::is_same_v<A, OverwriteKeyConfirmed>) {
                s.isPresentingOverwriteKeyConfirm = false;
                if (busy(s))
                    return Fx::none();
                // Checked again because a cooldown may have started while the alert was open; the
                // answer to the alert doesn't override it.
                if (s.isCoolingDown(now()))
                    return cooldownRefusal(s, now(), deps);
                return startAccountCreation(s, deps);
            } else if constexpr (std::is_same_v<A, OverwriteKeyConfirmDismissed>) {
                s.isPresentingOverwriteKeyConfirm = false;
            } else if constexpr (std::is_same_v<A, OpenLoginTapped>) {
                s.isPresentingLogin = true;
            } else if constexpr (std::is_same_v<A, LoginViewDismissed>) {
                // Leaving the login screen drops the typed key and its message, so neither turns
                // up on the first screen or at the next visit.
                s.isPresentingLogin = false;
                s.keyInput.clear();
                s.message.reset();
            } else if constexpr (std::is_same_v<A, LoginResponse>) {
                return onLoginResponse(s, a, deps);
            } else if constexpr (std::is_same_v<A, SignupResponse>) {
                return onSignupResponse(s, a, deps);
            } else if constexpr (std::is_same_v<A, SaveKeyScreenAppeared>) {
                if (!s.pendingAccountID)
                    return Fx::none();
                const QString account = *s.pendingAccountID;
                // Cleared before the effect starts, so the screen appearing a second time makes no
                // second offer. pendingKey stays, since the screen still shows it and the sign-in
                // needs it.
                s.pendingAccountID.reset();
                return offerToPasswordsEffect(account, s.pendingKey, deps);
            } else if constexpr (std::is_same_v<A, SaveKeyConfirmed>) {
                if (busy(s))
                    return Fx::none();
                if (s.confirmsKeyChange) {
                    // The marker is written before the effect begins, so it is on record even if
                    // the app ends during the requests.
                    SettingsKeyChange::writeSlideMarker(deps.get<KeychainClient>(), welcomeLog());
                    // createAccount is used for a key change as well: onLoginResponse then knows
                    // that the key wasn't typed and doesn't store it again.
                    s.inFlight = WelcomeInFlight::createAccount;
                    s.message.reset();
                    return keyChangeSlideEffect(deps);
                }
                // The user has confirmed saving the key, and that stays true if the sign-in fails;
                // hence the write comes before the request.
                writeKeyAcknowledgement(deps.get<KeychainClient>());
                s.inFlight = WelcomeInFlight::createAccount;
                s.message.reset();
                return loginEffect(s.pendingKey, deps);
            } else if constexpr (std::is_same_v<A, KeyChangeSlideFinished>) {
                s.inFlight = WelcomeInFlight::none;
                // Without a valid session the flow can't go on to home, so the screen closes with
                // the invalid key message and LoginSucceeded isn't sent.
                if (a.outcome == KeyChangeConfirmOutcome::sessionEnded) {
                    s.isPresentingSaveKeyModal = false;
                    s.pendingKey.clear();
                    s.confirmsKeyChange = false;
                    s.message = Texts::invalidKey();
                    return Fx::none();
                }
                // Every other outcome counts as signed in, since the session was set before the
                // confirmation. The flag notes a voided change and outlasts closeSaveKey, which
                // doesn't touch it.
                s.didVoidKeyChange = a.outcome == KeyChangeConfirmOutcome::voided;
                return Fx::send(LoginSucceeded{});
            } else if constexpr (std::is_same_v<A, SaveKeyDismissed>) {
                closeSaveKey(s);
            } else if constexpr (std::is_same_v<A, LoginSucceeded>) {
                // Closes both pushed screens, as the sign-in may have come from either of them.
                closeSaveKey(s);
                s.isPresentingLogin = false;
            } else if constexpr (std::is_same_v<A, SignupCredentialDeleteFailed>) {
                s.inFlight = WelcomeInFlight::none;
                s.message = Texts::keychainWriteFailed();
            } else if constexpr (std::is_same_v<A, OnAppear>) {
                // Takes up a cooldown from an earlier screen or run. No end does nothing, an end
                // ahead brings back the message and a new timer, and an end already past is erased
                // so that it isn't looked at again.
                const double end = validEnd(s.cooldownEnd.get());
                if (end <= 0)
                    return Fx::none();
                if (auto date = s.cooldownEndDate(now())) {
                    s.message = Texts::tooManyAttempts();
                    return cooldownTimerEffect(*date, deps);
                }
                resetCooldown(s);
            } else if constexpr (std::is_same_v<A, CooldownExpired>) {
                // The stored end is cleared along with the message, so the next appearance finds
                // no cooldown.
                resetCooldown(s);
                s.message.reset();
            } else if constexpr (std::is_same_v<A, MessageDismissed>) {
                s.message.reset();
            } else if constexpr (std::is_same_v<A, TermsLinkTapped>) {
                return openLinkEffect(AppConfig::termsURL(), deps);
            } else if constexpr (std::is_same_v<A, PrivacyLinkTapped>) {
                return openLinkEffect(AppConfig::privacyURL(), deps);
            } else if constexpr (std::is_same_v<A, HelpURLDismissed>) {
                s.pendingHelpURL.reset();
            } else if constexpr (std::is_same_v<A, IntroContinueTapped>) {
                // Continue goes from analytics to routing, and from routing it marks the intro as
                // seen, after which activeIntroStep gives none. With no active step a late tap
                // changes nothing.
                const auto step = s.activeIntroStep();
                if (step == WelcomeIntroStep::analytics)
                    s.intro = WelcomeIntroStep::routing;
                else if (step == WelcomeIntroStep::routing)
                    markIntroSeen(s);
            } else if constexpr (std::is_same_v<A, IntroSkipTapped>) {
                // Skipping ends the whole intro from either step, not just the step on show.
                if (s.activeIntroStep())
                    markIntroSeen(s);
            } else if constexpr (std::is_same_v<A, SkipTapped>) {
                // The root feature moves to home.
            }
            // Reached by the branches that only changed the state, or had nothing to do, and so
            // need no effect.
            return Fx::none();
        },
        action);
}

// --- clients ---

UuidGenerator UuidGenerator::liveValue()
{
    // Upper case without braces, 36 characters in all; Qt's default form would be in lower case
    // with braces.
    return {[] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }};
}

UuidGenerator UuidGenerator::placeholder()
{
    return {unimplemented<QString()>("UuidGenerator", "next")};
}

UuidGenerator UuidGenerator::incrementing()
{
    auto counter = std::make_shared<int>(0);
    // Predictable values for tests: the first is 00000000-0000-0000-0000-000000000001. The counter
    // is shared by copies of the generator, so a copy carries on the sequence instead of repeating
    // it.
    return {[counter] { return QStringLiteral("00000000-0000-0000-0000-%1").arg(++*counter, 12, 10, QLatin1Char('0')); }};
}

} // namespace halvo
