/*
 * Holds the data side of a screen flow for logging in with a key, creating an account and changing
 * a key. The reducer takes a State by reference together with one Action, and returns further work
 * as an Effect over the same Action type. Request results travel in LoginResponse and
 * SignupResponse, each holding either a success struct or a WelcomeFailure. Types here define
 * equality so that states and actions can be compared, and several define dumpValue to control
 * what is printed about them. Settings and the cooldown end sit behind Shared handles, while the
 * other State fields are plain values.
 */
#pragma once

#include "features/welcome/shared_web_credential_client.h"
#include "models/app_settings.h"
#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"
#include "store/shared_value.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <variant>

namespace halvo {

enum class WelcomeMode { firstRun, loginGate };
// One enum instead of two flags, so a login and an account creation cannot both be marked as
// running.
enum class WelcomeInFlight { none, login, createAccount };
enum class WelcomeIntroStep { analytics, routing };

// How the confirmation of a pending key change from the save-key screen ended.
enum class KeyChangeConfirmOutcome { confirmed, voided, unconfirmed, accountSuspended, sessionEnded, nothingPending };

// A failure carried in an action: the error as thrown, compared by its description.
struct WelcomeFailure {
    std::exception_ptr error;
    QString what;

    static WelcomeFailure of(std::exception_ptr error);
    // Two exception_ptr values are equal only when they refer to the same exception object, so a
    // separately thrown copy of an error would never match. Comparing the text avoids that, but
    // errors of different types with the same text count as equal.
    bool operator==(const WelcomeFailure& other) const { return what == other.what; }
    friend void dumpValue(Dumper& d, const WelcomeFailure& f)
    {
        d.record(QStringLiteral("WelcomeFailure")).field("what", f.what).end();
    }
};

// Four QStrings in a row: a positional initialiser with two of them swapped still compiles, so
// keep to this order or name the fields.
struct WelcomeLoginSuccess {
    QString accessToken;
    QString accountId;
    QString deviceId;
    QString deviceStatus;
    bool operator==(const WelcomeLoginSuccess&) const = default;
    // Values that differ only in deviceId, deviceStatus or the token's text print alike, although
    // == tells them apart.
    friend void dumpValue(Dumper& d, const WelcomeLoginSuccess& s)
    {
        // The token is a secret: a test failure prints only whether there was one.
        d.record(QStringLiteral("WelcomeLoginSuccess"))
            .field("hasToken", !s.accessToken.isEmpty())
            .field("accountId", s.accountId)
            .end();
    }
};

struct WelcomeSignupSuccess {
    QString accountId;
    QString activationKey;
    bool operator==(const WelcomeSignupSuccess&) const = default;
    // The activation key is left out of the output, so two values that differ only in it are
    // unequal but print the same.
    friend void dumpValue(Dumper& d, const WelcomeSignupSuccess& s)
    {
        d.record(QStringLiteral("WelcomeSignupSuccess")).field("accountId", s.accountId).end();
    }
};

struct KeyChangeConfirmResult {
    // Starts as nothingPending with no key, so a result that is never filled in does not read as
    // confirmed.
    KeyChangeConfirmOutcome outcome = KeyChangeConfirmOutcome::nothingPending;
    std::optional<QString> newKey; // only for confirmed
};

// The idempotency keys of account creation.
struct UuidGenerator {
    std::function<QString()> next; // 36 characters, upper case

    static UuidGenerator liveValue();
    static UuidGenerator placeholder();
    // "00000000-0000-0000-0000-000000000001", "...02", ... (tests)
    static UuidGenerator incrementing();
};

// Has only nested types and static members, so an instance would carry nothing; what changes lives
// in the State given to reduce.
struct WelcomeFeature {
    struct State {
        WelcomeMode mode = WelcomeMode::firstRun;
        QString keyInput;
        WelcomeInFlight inFlight = WelcomeInFlight::none;
        std::optional<QString> message;
        bool isPresentingLogin = false;
        WelcomeIntroStep intro = WelcomeIntroStep::analytics;
        // A State built with no arguments gets handles of its own here and for cooldownEnd. Code
        // that must see the process's settings and cooldown has to start from shared().
        Shared<AppSettings> appSettings = freshSettings();
        bool isPresentingSaveKeyModal = false;
        QString pendingKey;
        // Optional, unlike pendingKey, so a missing id stays distinct from an empty one.
        std::optional<QString> pendingAccountID;
        bool confirmsKeyChange = false;
        bool didVoidKeyChange = false;
        bool isPresentingOverwriteKeyConfirm = false;
        std::optional<QUrl> pendingHelpURL;
        // Kept in State so that it can outlast a single attempt: a request repeated under the same
        // key can be recognised as the same request.
        std::optional<QString> signupIdempotencyKey;
        Shared<double> cooldownEnd = freshCooldown();

        // A state on the process's settings file and cooldown (the application's welcome states).
        static State shared(const Dependencies& deps);
        // Handles of their own, in memory (tests, previews).
        static Shared<AppSettings> freshSettings();
        static Shared<double> freshCooldown();

        // The cooldown's end while it lies after `now`.
        std::optional<QDateTime> cooldownEndDate(const QDateTime& now) const;
        // The answer holds only for the given now: an end at 12:00:30 counts as cooling down at
        // 12:00:00 but no longer at 12:00:30.
        bool isCoolingDown(const QDateTime& now) const { return cooldownEndDate(now).has_value(); }
        std::optional<WelcomeIntroStep> activeIntroStep() const;

        bool operator==(const State& o) const;
        friend void dumpValue(Dumper& d, const State& s);
    };

    // Actions with a payload.
    struct KeyInputChanged {
        QString text;
        bool operator==(const KeyInputChanged&) const = default;
    };
    struct LoginResponse {
        // A default-made response holds the first alternative, a success with empty strings, so
        // set the result explicitly.
        std::variant<WelcomeLoginSuccess, WelcomeFailure> result;
        // Travels with the result, so it can be read from the action even if keyInput has changed
        // since.
        QString key;
        bool operator==(const LoginResponse&) const = default;
    };
    struct SignupResponse {
        std::variant<WelcomeSignupSuccess, WelcomeFailure> result;
        bool keepDeviceCredential = false;
        bool operator==(const SignupResponse&) const = default;
    };
    struct KeyChangeSlideFinished {
        // Has no default, and empty braces would yield confirmed, the first enumerator; pass the
        // outcome every time.
        KeyChangeConfirmOutcome outcome;
        bool operator==(const KeyChangeSlideFinished&) const = default;
    };
// Makes one empty type per event. Values of the same type are always equal, so two such actions
// match exactly when the variant holds the same alternative.
#define HALVO_WELCOME_EVENT(Name)                                                                                                  \
    struct Name {                                                                                                                  \
        bool operator==(const Name&) const = default;                                                                              \
    }
    // A new event needs a line here and an entry in the Action variant; without the entry it does
    // not convert to an Action.
    HALVO_WELCOME_EVENT(OnAppear);
    HALVO_WELCOME_EVENT(LoginTapped);
    HALVO_WELCOME_EVENT(CreateAccountTapped);
    HALVO_WELCOME_EVENT(OverwriteKeyConfirmed);
    HALVO_WELCOME_EVENT(OverwriteKeyConfirmDismissed);
    HALVO_WELCOME_EVENT(OpenLoginTapped);
    HALVO_WELCOME_EVENT(LoginViewDismissed);
    HALVO_WELCOME_EVENT(TermsLinkTapped);
    HALVO_WELCOME_EVENT(PrivacyLinkTapped);
    HALVO_WELCOME_EVENT(HelpURLDismissed);
    HALVO_WELCOME_EVENT(SignupCredentialDeleteFailed);
    HALVO_WELCOME_EVENT(SaveKeyConfirmed);
    HALVO_WELCOME_EVENT(SaveKeyDismissed);
    HALVO_WELCOME_EVENT(SaveKeyScreenAppeared);
    HALVO_WELCOME_EVENT(LoginSucceeded);
    HALVO_WELCOME_EVENT(SkipTapped);
    HALVO_WELCOME_EVENT(IntroContinueTapped);
    HALVO_WELCOME_EVENT(IntroSkipTapped);
    HALVO_WELCOME_EVENT(CooldownExpired);
    HALVO_WELCOME_EVENT(MessageDismissed);
#undef HALVO_WELCOME_EVENT

    using Action = std::variant<
        KeyInputChanged, LoginResponse, SignupResponse, KeyChangeSlideFinished, OnAppear, LoginTapped, CreateAccountTapped,
        OverwriteKeyConfirmed, OverwriteKeyConfirmDismissed, OpenLoginTapped, LoginViewDismissed, TermsLinkTapped,
        PrivacyLinkTapped, HelpURLDismissed, SignupCredentialDeleteFailed, SaveKeyConfirmed, SaveKeyDismissed,
        SaveKeyScreenAppeared, LoginSucceeded, SkipTapped, IntroContinueTapped, IntroSkipTapped, CooldownExpired, MessageDismissed>;

    // Account creation sends the device credential stored here (always true in this system).
    static constexpr bool signupCarriesDeviceCredential = true;

    static Effect<Action> reduce(State& state, const Action& action, const Dependencies& deps);

    // Cancel ids.
    static inline const std::string cooldownId = "welcome.cooldown";
    // The three ids must stay different so that each piece of work can be cancelled on its own.
    static inline const std::string loginId = "welcome.login";
    static inline const std::string signupId = "welcome.signup";
};

} // namespace halvo
