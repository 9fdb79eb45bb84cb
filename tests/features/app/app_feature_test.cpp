// The root feature on virtual time: the launch route from the keychain, the splash racing the
// silent re-login, the session's end, the welcome flow's hand-over and the foreground refreshes.
#include "features/app/app_feature.h"
#include "features/app/halvo_app_model.h"
#include "features/app/root_doubles.h"
#include "features/settings/settings_feature.h"
#include "features/welcome/shared_web_credential_client.h"
#include "platform/power_state.h"
#include "platform/vpn_preferences.h"
#include "services/auth/account_client.h"
#include "services/auth/auth_session.h"
#include "services/auth/keychain_client.h"
#include "services/metrics/connection_metrics_client.h"
#include "shared/app_group.h"
#include "shared/halvo_log.h"
#include "shared/in_memory_keychain_backend.h"
#include "shared/keychain_error.h"
#include "store/clock.h"
#include "support/file_helpers.h"
#include "support/test_store.h"
#include "support/test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;
using A = AppFeature;

namespace {

// Keychain reads the root makes; a missing optional is "throws".
struct KeychainScript {
    // The outer optional says whether the read succeeds and the inner one is what it returns. The
    // default is a read that finds no key; `.key = std::nullopt` empties the outer optional, so
    // the read throws; `.key = stored` fills both.
    std::optional<std::optional<QString>> key = std::optional<QString>();
    // True by default, so a row that gives only `.key` takes the path to the silent re-login. A
    // row that wants the save-key screen for the stored key must set this to false, or to none for
    // a failing read.
    std::optional<bool> acknowledged = true;
    std::optional<std::optional<QString>> pending = std::optional<QString>();
    // This matters once `pending` holds a key: left at false, that key counts as one the user has
    // not yet slid past, and the launch goes to the welcome flow instead of the re-login.
    std::optional<bool> pendingAcknowledged = false;
};

// Each closure keeps its own copy of the script, so the client stays valid after the table row it
// came from is gone. The four reads below are replaced; the rest of the client stays as the
// placeholder has it.
KeychainClient keychainOf(const KeychainScript& s)
{
    auto c = KeychainClient::placeholder();
    // The status is fixed so that a test can look for it in the log:
    // PendingKeyReadFailureIsLoggedWithItsStatus expects this same -25308 in the launch's line.
    const auto fail = [] { throw KeychainError::unexpectedStatus(-25308); };
    // In the failing branch `fail()` throws before the right side of the comma is evaluated. The
    // empty optional after it is there to give both branches of the conditional the same type, and
    // the three reads below use the same form.
    c.getActivationKey = [s, fail] { return s.key ? *s.key : (fail(), std::optional<QString>()); };
    c.getActivationKeyAcknowledged = [s, fail] { return s.acknowledged ? *s.acknowledged : (fail(), false); };
    c.getPendingActivationKey = [s, fail] { return s.pending ? *s.pending : (fail(), std::optional<QString>()); };
    c.getPendingActivationKeyAcknowledged = [s, fail] { return s.pendingAcknowledged ? *s.pendingAcknowledged : (fail(), false); };
    return c;
}

// The account name counts in the tests: a session set meanwhile for "acct" is a renewal of this
// one, while "acct2" is another account, and the password update is expected under "acct".
LoginResult signedIn()
{
    return {QStringLiteral("token"), QStringLiteral("acct"), QStringLiteral("dev"), QStringLiteral("active")};
}

A::SilentReLoginResponse success()
{
    return {signedIn(), nullptr};
}

// No result and a non-null error. The login double rethrows that error when its delay is over, so
// the root meets it as a thrown AuthError, just as it would from a real sign-in.
A::SilentReLoginResponse failure(const AuthError& e)
{
    return {std::nullopt, std::make_exception_ptr(e)};
}


// One clock, one set of doubles and one set of counters serve all the stores a test builds, so a
// test that loops over rows resets what it is about to check. The dependencies capture `this`,
// which means that no store may outlive the fixture.
class AppFeatureTest : public ::testing::Test {
protected:
    // The app-group directory and the session are process-wide, so both are put into a known state
    // before the test body runs. `group_` is a member and already exists when this body runs, so
    // its path can be used here.
    AppFeatureTest()
    {
        // Read before the variable is overwritten; the other way round, the destructor would
        // restore the path of a temporary directory that is about to be deleted.
        savedGroup_ = qgetenv("HALVO_APP_GROUP_DIR");
        qputenv("HALVO_APP_GROUP_DIR", group_.path().toUtf8());
        AuthSession::end(std::nullopt);
    }
    ~AppFeatureTest() override
    {
        // `qgetenv` gives a null array for a variable that was not set and an empty one for a
        // variable set to nothing. Testing for null keeps the two apart, so a variable that was
        // absent becomes absent again.
        if (savedGroup_.isNull())
            qunsetenv("HALVO_APP_GROUP_DIR");
        else
            qputenv("HALVO_APP_GROUP_DIR", savedGroup_);
    }

    // The re-login answers after `delay` with `answer`.
    Dependencies deps(const KeychainScript& keychain, Clock::Duration delay = 10s, A::SilentReLoginResponse answer = success())
    {
        // The default delay of 10 s is well past the splash, which fires at 2 s, so a test that
        // does not care about the re-login leaves it unanswered. Tests that do care pass 1 s to
        // beat the splash, or 3 s and 5 s to lose to it.
        auto d = Dependencies::testing();
        d.set(clock_.clock());
        d.set(keychainOf(keychain));
        // The second reading is the thermal state: 0 is what the launch logs as "thermal: nominal
        // (baseline)". With two functions given, the panel's showing reads the state itself;
        // ThermalEventsEachGiveALine passes four to get events instead.
        d.set(PowerState{[] { return false; }, [] { return 0; }});
        auto clock = clock_.clock();
        d.set(RootDoubles::quietMetrics([this] { ++snapshots; }));
        doubles_.install(d, clock_.clock(), folder_.path());
        d.set(RootDoubles::finishedSetup());
        // The client is taken out, changed in two places and set again, so its other members keep
        // what they had. This has to come after the doubles are installed, or an installed client
        // could replace these two.
        auto nodes = d.get<NodesClient>();
        // The age is read through `this` at the time of the call, so a test may change `cacheAge`
        // between stores, or before a later activation, without building the dependencies again.
        nodes.cacheAge = [this] { return cacheAge; };
        nodes.fetch = [this](std::stop_token token) { return fetchNodes(token); };
        d.set(nodes);
        // The launch re-login's sign-in with the stored key; a sign-in the user starts with another
        // key never answers.
        auto auth = AuthClient::placeholder();
        // An unreadable key and an absent key both become an empty optional here. No typed key
        // equals an empty optional, so with such a script no sign-in is ever answered.
        const std::optional<QString> storedKey = keychain.key.value_or(std::nullopt);
        // This lambda is itself a coroutine and uses its captures after the sleep. They live in
        // the function object and not in the coroutine's frame, so the stored AuthClient has to
        // stay alive while a sign-in is out.
        auth.login = [clock, delay, answer, storedKey, this](QString key, AuthOptions,
                                                             std::stop_token token) -> QCoro::Task<LoginResult> {
            if (key != storedKey) {
                // No test moves the clock by a day, so a sign-in with another key stays out until
                // it is cancelled. The empty result after it is needed for the coroutine's type
                // and cannot be taken for an answer.
                co_await clock.sleep(std::chrono::hours(24), token);
                co_return LoginResult{};
            }
            // Noted before the sleep, so a test can see that the re-login started without moving
            // the clock. Sign-ins with any other key have left by the branch above and are not
            // listed.
            signInKeys << key;
            co_await clock.sleep(delay, token);
            // The error comes after the same delay as a success would, so one timeline serves both
            // kinds of answer.
            if (answer.error)
                std::rethrow_exception(answer.error);
            co_return *answer.result;
        };
        d.set(auth);
        return d;
    }

    // A member coroutine rather than a capturing lambda: the frame keeps its own copy of `this`
    // and of the token, so the wait below depends on the fixture alone.
    QCoro::Task<NodesClient::List> fetchNodes(std::stop_token token)
    {
        // Counted on entry, so a fetch that is cancelled while it waits still counts. That is how
        // a test tells two fetches started from one fetch finished.
        ++fetches;
        // With no delay the clock is not touched, and the fetch finishes without anyone advancing
        // time. With one, the token can end the wait, and a fetch ended there never gets as far as
        // the failure below.
        if (nodesFetchDelay > 0s)
            co_await clock_.clock().sleep(nodesFetchDelay, token);
        if (nodesFetchFails)
            throw std::runtime_error("offline");
        co_return NodesClient::List{};
    }


    // The marker has to be set before the event that consumes it: the launch re-login's answer, or
    // an activation while Home shows. Tests set it before they build the store.
    void setSurfaceMarker() { AppGroup::setSurfaceConnectPending(true); }
    bool surfaceMarker() const { return AppGroup::isSurfaceConnectPending(); }

    QTemporaryDir group_;
    QTemporaryDir folder_;
    QByteArray savedGroup_;
    // The recorders inside are reached through pointers and shared by every store of a test, so
    // calls from an earlier row are still listed unless the row clears them.
    RootDoubles doubles_;
    TestClock clock_;
    QStringList signInKeys;
    // None stands for no cached list at all, which makes an activation fetch. Tests about other
    // things set 10, an age fresh enough to keep the catalogue refresh out of their way.
    std::optional<double> cacheAge;
    int fetches = 0;
    Clock::Duration nodesFetchDelay = 0s;
    bool nodesFetchFails = false;
    int snapshots = 0;
};

// The screen a launch is expected to show for a key that is stored but not slid past. `confirms`
// is true for the pending key of a key change and false for the account's current key.
WelcomeState saveKeyScreen(const QString& key, bool confirms)
{
    WelcomeState w;
    w.pendingKey = key;
    w.isPresentingSaveKeyModal = true;
    w.confirmsKeyChange = confirms;
    return w;
}

// The expected change of a Home action: Home's own reduce on the Home state the root holds.
std::function<void(A::State&)> homeStep(HomeFeature::Action action, const Dependencies& deps)
{
    // The step uses Home's real reducer, so the tests check that the root passes the action on and
    // not what Home makes of it. Effects are discarded since only the state is compared.
    // `std::get` throws when the expected destination is not Home, and `deps` is held by
    // reference, so it must outlive the step.
    return [action = std::move(action), &deps](A::State& s) {
        (void)HomeFeature::reduce(std::get<A::Home>(s.destination).state, action, deps);
    };
}

const QString stored = QStringLiteral("STORED");
const QString pending = QStringLiteral("PENDING");

} // namespace

// An unreadable key leads to Home, no key to the welcome flow, and an unacknowledged key to its
// save-key screen, with the pending key ahead of the stored one. An acknowledgement that cannot be
// read counts as not given, while a pending key that cannot be read is passed over. Only the rows
// that stay in the launch state sign in.
TEST_F(AppFeatureTest, LaunchRoutesByTheKeychain)
{
    const struct {
        const char* name;
        KeychainScript keychain;
        A::Destination destination;
        bool reLogin;
    } cases[] = {
        {"key unreadable", {.key = std::nullopt}, A::Home{}, false},
        {"no key", {.key = std::optional<QString>()}, A::Welcome{}, false},
        {"pending not acknowledged",
         {.key = stored, .acknowledged = false, .pending = pending},
         A::Welcome{saveKeyScreen(pending, true)},
         false},
        {"key not acknowledged", {.key = stored, .acknowledged = false}, A::Welcome{saveKeyScreen(stored, false)}, false},
        {"acknowledgement unreadable",
         {.key = stored, .acknowledged = std::nullopt},
         A::Welcome{saveKeyScreen(stored, false)},
         false},
        {"pending unreadable, key acknowledged", {.key = stored, .pending = std::nullopt}, A::Launching{}, true},
        {"pending acknowledged", {.key = stored, .pending = pending, .pendingAcknowledged = true}, A::Launching{}, true},
        {"key acknowledged", {.key = stored}, A::Launching{}, true},
    };
    // The recorder of sign-in keys belongs to the fixture, so it is emptied for each row;
    // otherwise a row that signs in would leave its key behind for the rows after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signInKeys.clear();
        TestStore<A> store({}, deps(c.keychain));
        store.send(A::OnAppear{}, [&](auto& s) {
            s.didStart = true;
            s.destination = c.destination;
        });
        // The clock has not moved yet. The check works because the login double notes the key
        // before it starts to wait, and the list would hold the key twice if the launch had
        // started two sign-ins.
        EXPECT_EQ(signInKeys, c.reLogin ? QStringList{stored} : QStringList{});
        // A second appearance starts nothing again.
        store.send(A::OnAppear{});
        store.skipInFlightEffects();
    }
}

// A failed read of the pending key is not fatal: the stored key is acknowledged, so the launch
// state stays and the re-login goes ahead. The failure shows in the log alone, which is why the
// capture is set up before the store exists.
TEST_F(AppFeatureTest, PendingKeyReadFailureIsLoggedWithItsStatus)
{
    LogCapture log;
    TestStore<A> store({}, deps({.key = stored, .pending = std::nullopt}));
    store.send(A::OnAppear{}, [](auto& s) { s.didStart = true; });
    EXPECT_TRUE(log.contains(QStringLiteral("launch: pending-key read failed, OSStatus=-25308")));
    EXPECT_TRUE(log.contains(QStringLiteral("thermal: nominal (baseline)")));
    store.skipInFlightEffects();
}

// The splash fires at 2 s and the re-login answers at 3 s, so Home already shows when the answer
// comes. A session set in the second between decides what the answer may still do: with none, it
// sets or refuses the session; with one, that session stays.
TEST_F(AppFeatureTest, SplashFirstThenTheReLoginAnswers)
{
    const struct {
        const char* name;
        A::SilentReLoginResponse answer;
        A::Destination after;
        // The account of a session set while the re-login is out (by a renewal, or by the user
        // signing in another way), or none.
        const char* accountMeanwhile = nullptr;
        // expected
        std::optional<QString> token;
        // Also what `AuthSession::isStoredKeyRefused` has to say at the end. A refusal that
        // arrives after another sign-in does not set it, so that row expects false although the
        // answer was an invalid key.
        bool refused = false;
        bool dropped = false;  // the re-login's result is dropped
        bool reported = false; // Home hears the service reached, as after a failed re-login
    } cases[] = {
        {"success keeps home", success(), A::Home{}, nullptr, QStringLiteral("token")},
        {"invalid key goes to welcome", failure(AuthError::invalidKey()), A::Welcome{[] {
             WelcomeState w;
             w.message = A::bannerSessionExpired();
             return w;
         }()},
         nullptr, std::nullopt, true},
        // The refusal says nothing about a session the re-login did not make, nor about its key.
        {"invalid key after a sign-in meanwhile", failure(AuthError::invalidKey()), A::Home{}, "acct2", QStringLiteral("other"),
         false, false, true},
        // Nor does a success replace it: the re-login's session is dropped, and with another account
        // the launch's follow-ups with it.
        {"success after a sign-in to another account meanwhile", success(), A::Home{}, "acct2", QStringLiteral("other"), false,
         true, true},
        {"success after a renewal of the same account meanwhile", success(), A::Home{}, "acct", QStringLiteral("other"), false,
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // The session and the refusal flag are process-wide and outlast a row. Without these two
        // resets, the row with the refused key would leave the flag set, and the rows after it,
        // which expect false, would fail.
        AuthSession::end(std::nullopt);
        AuthSession::clearStoredKeyRefusal();
        TestStore<A> store({}, deps({.key = stored}, 3s, c.answer));
        store.send(A::OnAppear{}, [](auto& s) { s.didStart = true; });
        clock_.advance(2s);
        store.receive(A::SplashTimerFired{}, [](auto& s) { s.destination = A::Home{}; });
        // Set directly and not through the store, as code outside the root would do it. The token
        // "other" differs from the re-login's "token", so the check at the end shows which of the
        // two sessions survived.
        if (c.accountMeanwhile)
            AuthSession::set(QStringLiteral("other"), QString::fromLatin1(c.accountMeanwhile), QStringLiteral("dev2"),
                             QStringLiteral("active"));
        clock_.advance(1s);
        store.receive(c.answer, [&](auto& s) { s.destination = c.after; });
        // The one row without a token is the refusal, which ends the session. The welcome flow
        // shows by then, so the observer's action is expected to change no state.
        if (!c.token)
            store.receive(A::AuthSessionCleared{}); // the observer hears the end; the welcome flow ignores it
        if (c.reported) {
            // The outcome is "reached" even for a refusal, since a refusal is still an answer from
            // the service. It goes through Home's reducer, so the expected change is computed by
            // that reducer as well.
            const HomeFeature::Action outcome = HomeFeature::ControlPlaneOutcomeReported{ControlPlaneOutcome::reached};
            store.receive(A::HomeChild{outcome}, homeStep(outcome, store.dependencies));
        }
        EXPECT_EQ(AuthSession::current().accessToken, c.token);
        // A refused key is not sent again by this launch's renewals.
        EXPECT_EQ(AuthSession::isStoredKeyRefused(), c.refused);
        // The line belongs to a success that was thrown away. A refusal after a sign-in meanwhile
        // brings no session to drop, so it must not log it.
        EXPECT_EQ(log.contains(QStringLiteral("launch: another session was set during the re-login; result dropped")), c.dropped);
        store.skipInFlightEffects();
    }
}

// The answer comes at 1 s, before the splash at 2 s, and moves the launch to Home by itself.
TEST_F(AppFeatureTest, ReLoginFirstCancelsTheSplash)
{
    TestStore<A> store({}, deps({.key = stored}, 1s));
    store.send(A::OnAppear{}, [](auto& s) { s.didStart = true; });
    clock_.advance(1s);
    store.receive(success(), [](auto& s) { s.destination = A::Home{}; });
    EXPECT_EQ(AuthSession::current().accountId, QStringLiteral("acct"));
    // This takes the clock to 6 s, past the time of the splash. A timer that was still running
    // would fire here and send an action that the test does not expect.
    clock_.advance(5s);
    store.skipInFlightEffects(); // the auth observer
}

// The marker is consumed whichever way the re-login ends: a success turns it into a connect, a
// failure drops it. Left in place after a failure, it would start a connect at some later
// activation that nobody asked for.
TEST_F(AppFeatureTest, ReLoginReplaysOrDropsTheSurfaceConnect)
{
    {
        SCOPED_TRACE("success replays");
        setSurfaceMarker();
        TestStore<A> store({}, deps({.key = stored}, 1s));
        store.send(A::OnAppear{}, [](auto& s) { s.didStart = true; });
        clock_.advance(1s);
        store.receive(success(), [](auto& s) { s.destination = A::Home{}; });
        // The request must come after the answer and not before it: the session is set by then, so
        // Home can connect at once instead of asking for a sign-in.
        store.receive(A::HomeChild{HomeFeature::SurfaceConnectRequested{}},
                      homeStep(HomeFeature::SurfaceConnectRequested{}, store.dependencies));
        EXPECT_FALSE(surfaceMarker());
        // Home takes it as a tap: signed in, the connect starts.
        store.skipReceivedActions();
        // The request alone is not proof of a connect. The actions that follow from it are let
        // through first, and then both Home's state and the VPN double have to show it.
        EXPECT_EQ(store.state().home()->vpnState(), VPNState::connecting);
        EXPECT_TRUE(doubles_.vpnCalls->contains(QStringLiteral("connect")));
        store.skipInFlightEffects();
    }
    // Neither error refuses the key, so Home is shown in both rows and hears that the service was
    // reached, since an answer did come.
    const struct {
        const char* name;
        AuthError error;
        ControlPlaneOutcome outcome;
    } failures[] = {
        {"rate limited", AuthError::rateLimited(), ControlPlaneOutcome::reached},
        {"suspended", AuthError::accountSuspended(), ControlPlaneOutcome::reached},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        setSurfaceMarker();
        TestStore<A> store({}, deps({.key = stored}, 1s, failure(f.error)));
        store.send(A::OnAppear{}, [](auto& s) { s.didStart = true; });
        clock_.advance(1s);
        store.receive(failure(f.error), [](auto& s) { s.destination = A::Home{}; });
        const HomeFeature::Action outcome = HomeFeature::ControlPlaneOutcomeReported{f.outcome};
        store.receive(A::HomeChild{outcome}, homeStep(outcome, store.dependencies));
        EXPECT_FALSE(surfaceMarker());
        store.skipInFlightEffects();
    }
}

// Three things are settled at a session's end: the message, the key the user was typing, and
// whether the stored configuration goes. A rotated key always cleans up here. A deleted account
// does so only when the user is not the one deleting it, from Home or from the settings.
TEST_F(AppFeatureTest, SessionEndTakesHomeToWelcome)
{
    const struct {
        const char* name;
        std::optional<SessionEndReason> reason;
        // With no key in the keychain the welcome flow shows no message, even for a rotated key.
        // The clean-up does not depend on it and still runs in that row.
        bool keyStored;
        // None means that no sign-in is open; an empty string means one is open with nothing
        // typed. Both have to give an empty field in the welcome flow, while "TYPED" is carried
        // over.
        std::optional<QString> typed;
        std::optional<QString> message;
        QString keyInput;
        // Goes into Home's `isEndingSession`. It suppresses the clean-up for a deleted account but
        // not for a rotated key, and the table has one row for each.
        bool endingItself = false;
        const char* cleanUp = nullptr; // the end reason the clean-up logs, when it runs
        // Settings are open: the typed key is in their sign-in (when Home has no sheet), and
        // the user may be deleting the account from them.
        bool settingsSignIn = false;
        bool settingsDeleting = false;
    } cases[] = {
        {"no reason", std::nullopt, true, std::nullopt, A::bannerSessionExpired(), {}},
        {"key rotated", SessionEndReason::keyRotated, true, std::nullopt, A::bannerKeyRotated(), {}, false, "key_rotated"},
        {"key rotated while home ends the session",
         SessionEndReason::keyRotated,
         true,
         std::nullopt,
         A::bannerKeyRotated(),
         {},
         true,
         "key_rotated"},
        {"account deleted",
         SessionEndReason::accountDeleted,
         true,
         std::nullopt,
         A::bannerAccountDeleted(),
         {},
         false,
         "account_deleted"},
        {"account deleted by the user", SessionEndReason::accountDeleted, true, std::nullopt, A::bannerAccountDeleted(), {}, true},
        {"no key stored", SessionEndReason::keyRotated, false, std::nullopt, std::nullopt, {}, false, "key_rotated"},
        {"typed key carried", std::nullopt, true, QStringLiteral("TYPED"), A::bannerSessionExpired(), QStringLiteral("TYPED")},
        {"empty typed key", std::nullopt, true, QString(), A::bannerSessionExpired(), {}},
        {"typed key carried from the settings' sign-in", std::nullopt, true, QStringLiteral("TYPED"), A::bannerSessionExpired(),
         QStringLiteral("TYPED"), false, nullptr, true},
        {"account deleted while settings delete it",
         SessionEndReason::accountDeleted,
         true,
         std::nullopt,
         A::bannerAccountDeleted(),
         {},
         false,
         nullptr,
         false,
         true},
        {"key rotated while settings delete the account",
         SessionEndReason::keyRotated,
         true,
         std::nullopt,
         A::bannerKeyRotated(),
         {},
         false,
         "key_rotated",
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is shared by all rows and compared as a whole below, so a call left over from
        // the row before would make the check fail.
        doubles_.vpnCalls->clear();
        LogCapture log;
        HomeFeature::State home;
        home.isEndingSession = c.endingItself;
        if (c.settingsSignIn || c.settingsDeleting) {
            home.settings = SettingsFeature::State{};
            home.settings->isDeletingAccount = c.settingsDeleting;
        }
        if (c.typed) {
            // The reference picks the sheet to fill. Taking the one in the settings is valid
            // because the block above has created them whenever `settingsSignIn` is set.
            std::optional<WelcomeState>& sheet = c.settingsSignIn ? home.settings->login : home.login;
            sheet = WelcomeState{};
            sheet->keyInput = *c.typed;
        }
        A::State initial;
        // The launch counts as done and Home is put in place directly. No appearance is sent, so
        // no observer runs and the test sends the session's end by hand.
        initial.didStart = true;
        initial.destination = A::Home{home};
        TestStore<A> store(initial, deps({.key = c.keyStored ? std::optional<QString>(stored) : std::optional<QString>()}));
        // The reason has to be in the session before the action goes out: the action carries none,
        // yet the expected message depends on it.
        AuthSession::end(c.reason);
        store.send(A::AuthSessionCleared{}, [&](auto& s) {
            WelcomeState w;
            w.message = c.message;
            w.keyInput = c.keyInput;
            s.destination = A::Welcome{w};
        });
        // A second end finds the welcome flow and changes nothing.
        store.send(A::AuthSessionCleared{});
        // The account key stays; only the stored configuration goes.
        EXPECT_EQ(*doubles_.vpnCalls, c.cleanUp ? QStringList{QStringLiteral("invalidateStoredConfig")} : QStringList{});
        // For a row without a clean-up `cleanUp` is null, which gives an empty string in the
        // pattern, and the line is then expected to be absent.
        EXPECT_EQ(log.contains(QStringLiteral("app: session ended by the server (%1) — disarming on-demand and deleting the "
                                              "stored config, the activation key is kept (T-AUTH-38)")
                                   .arg(QString::fromUtf8(c.cleanUp))),
                  c.cleanUp != nullptr);
    }
}

// The service ends the session while a launch re-login is still out: the re-login must not
// answer into the welcome flow and replace its message.
TEST_F(AppFeatureTest, SessionEndCancelsALateReLogin)
{
    // The answer would come at 5 s with an invalid key, and that would bring the message about an
    // expired session. The account is deleted at 2 s, which leaves the cancellation three seconds
    // in which it has to hold.
    TestStore<A> store({}, deps({.key = stored}, 5s, failure(AuthError::invalidKey())));
    store.send(A::OnAppear{}, [](auto& s) { s.didStart = true; });
    clock_.advance(2s);
    store.receive(A::SplashTimerFired{}, [](auto& s) { s.destination = A::Home{}; });
    AuthSession::end(SessionEndReason::accountDeleted);
    store.receive(A::AuthSessionCleared{}, [](auto& s) {
        WelcomeState w;
        w.message = A::bannerAccountDeleted();
        s.destination = A::Welcome{w};
    });
    // Takes the clock to 7 s, past the re-login's 5 s. An answer that got through would replace
    // the message checked next.
    clock_.advance(5s);
    EXPECT_EQ(store.state().welcome()->message, A::bannerAccountDeleted());
    store.skipInFlightEffects(); // the observer and the announcements fetch
}

// The root runs the welcome flow's reducer on its state, then follows up: a sign-in the user
// started takes over from the launch re-login; a sign-in or a skip moves to home.
TEST_F(AppFeatureTest, WelcomeSignInTakesOverFromTheLaunchReLogin)
{
    using W = WelcomeFeature;
    const struct {
        const char* name;
        W::Action action;
        QString keyInput;
        // Whether the launch re-login still answers at 3 s. Only a sign-in that really starts ends
        // it: a tap with a key that is too short does not, and neither does the skip.
        bool reLoginContinues;
        bool goesHome;
        // A completed sign-in fetches the announcements once more, while a skip does not. With the
        // launch's own fetch the totals are 2 and 1.
        int announcementFetches; // after the launch's own
    } cases[] = {
        {"login tapped, key too short: nothing starts", W::LoginTapped{}, QStringLiteral("ABC"), true, false, 0},
        {"login tapped, whole key: the sign-in starts", W::LoginTapped{}, QStringLiteral("ABCD-EFGH-JKMN-PQRS"), false, false, 0},
        {"login succeeded", W::LoginSucceeded{}, {}, true, true, 1},
        {"skip", W::SkipTapped{}, {}, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthSession::end(std::nullopt); // a fresh launch
        *doubles_.fetches = 0;
        TestStore<A> store({}, deps({.key = stored}, 3s));
        store.send(A::OnAppear{}, [](auto& s) { s.didStart = true; });
        // The welcome flow shows while the re-login is out (as after a session end).
        WelcomeState w;
        w.keyInput = c.keyInput;
        // The store gives out its state as const. The state is changed in place because no action
        // leads from here to the welcome flow without also ending the launch effects that this
        // test needs to keep running. The next send then takes this state as its starting point.
        const_cast<A::State&>(store.state()).destination = A::Welcome{w};
        store.send(A::WelcomeChild{c.action}, [&](auto& s) {
            if (c.goesHome) {
                s.destination = A::Home{};
                return;
            }
            // When the root stays in the welcome flow, the expected state is what that flow's own
            // reducer makes of a copy. When it goes home, the root replaces the state as a whole
            // and nothing of it is left to compute.
            WelcomeState after = w;
            (void)W::reduce(after, c.action, store.dependencies);
            s.destination = A::Welcome{after};
        });
        EXPECT_EQ(*doubles_.fetches, 1 + c.announcementFetches);
        // Three seconds cover both timers, in this order: the splash at 2 s, which arrives outside
        // the launch state, then the re-login's answer at 3 s if it was not cancelled.
        clock_.advance(3s);
        store.receive(A::SplashTimerFired{}); // nothing to do outside the launch state
        if (c.reLoginContinues)
            store.receive(success());
        store.skipInFlightEffects();
    }
}

// A welcome action while home shows changes nothing.
TEST_F(AppFeatureTest, WelcomeActionsOutsideTheWelcomeFlowAreDropped)
{
    A::State initial;
    initial.destination = A::Home{};
    TestStore<A> store(initial, deps({}));
    // In the welcome flow this action would move to Home and fetch the announcements. Here no
    // change is given and no running effect is skipped at the end, so it must do neither.
    store.send(A::WelcomeChild{WelcomeFeature::LoginSucceeded{}});
    store.send(A::WelcomeChild{WelcomeFeature::SkipTapped{}});
}

// A list counts as fresh up to and including 300 s: 300.0 does not fetch, 300.5 does. An age that
// makes no sense, negative or not a number, counts as stale like a missing list, so a bad
// timestamp cannot hold back the refresh for good.
TEST_F(AppFeatureTest, ForegroundRefreshesAStaleCatalogue)
{
    const struct {
        const char* name;
        std::optional<double> age;
        int fetches;
    } cases[] = {
        {"300 s", 300.0, 0},           {"299 s", 299.0, 0},   {"300.5 s", 300.5, 1},
        {"no cache", std::nullopt, 1}, {"negative", -5.0, 1}, {"not a number", std::numeric_limits<double>::quiet_NaN(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cacheAge = c.age;
        fetches = 0;
        // The state is the default one and the root has not appeared, so the refresh is seen to
        // depend on the activation and the age, not on Home being shown.
        TestStore<A> store({}, deps({}));
        store.send(A::ScenePhaseChanged{A::ScenePhase::active});
        EXPECT_EQ(fetches, c.fetches);
        store.skipInFlightEffects(); // the announcements fetch
    }

    // A refresh still out when the panel shows again is cancelled, silently; a failure is logged
    // and the cache stays as it was.
    cacheAge = std::nullopt;
    fetches = 0;
    // The delay keeps the first fetch waiting long enough for the second activation to find it
    // still out. Without it the first would fail before there was anything to cancel.
    nodesFetchDelay = 1s;
    nodesFetchFails = true;
    TestStore<A> store({}, deps({}));
    LogCapture log;
    store.send(A::ScenePhaseChanged{A::ScenePhase::active});
    store.send(A::ScenePhaseChanged{A::ScenePhase::active});
    clock_.advance(1s);
    // Two fetches began, and one line is expected. The first was cancelled in its wait and never
    // reached the throw; had its cancellation been logged as a failure, the list below would hold
    // two lines.
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(log.messages(QStringLiteral("app")).filter(QStringLiteral("nodes refresh")),
              QStringList{QStringLiteral("foreground: nodes refresh failed — the cached list stays: offline")});
    store.skipInFlightEffects();
}

TEST_F(AppFeatureTest, ForegroundAndBackgroundAtHome)
{
    A::State initial;
    initial.destination = A::Home{};
    // Ten seconds is fresh, so the activation does not refresh the catalogue and the test sees
    // only what Home gets.
    cacheAge = 10;
    setSurfaceMarker();
    TestStore<A> store(initial, deps({}));
    LogCapture log;
    store.send(A::ScenePhaseChanged{A::ScenePhase::active});
    EXPECT_TRUE(log.contains(QStringLiteral("thermal: nominal"))) << "the panel showing reads the thermal state";
    // Expected without a state change. The actions after it, the replayed connect among them, are
    // let through together and judged by the state they leave.
    store.receive(A::HomeChild{HomeFeature::RefreshGeo{}});
    store.skipReceivedActions();
    EXPECT_FALSE(surfaceMarker());
    // The replayed connect reached Home: with no session and no key it asks for a sign-in first.
    EXPECT_TRUE(store.state().home()->pendingConnect);
    EXPECT_TRUE(store.state().home()->login);
    // Becoming inactive takes no snapshot; going to the background takes one. The single count
    // after both phases covers the two rules.
    store.send(A::ScenePhaseChanged{A::ScenePhase::inactive});
    store.send(A::ScenePhaseChanged{A::ScenePhase::background});
    EXPECT_EQ(snapshots, 1);
    store.skipInFlightEffects(); // the announcements fetch
}

// The first appearance checks the VPN profile once: the on-demand reconciliation, then the kill
// switch's boundary, whatever the first one did. Each outcome is only logged.
TEST_F(AppFeatureTest, FirstAppearanceReconcilesTheProfileOnce)
{
    // The three parts of the line are checked as one text, with the tail as the only variable
    // part. The failed check has a line of its own and does not use this.
    const auto boundaryLine = [](const char* tail) {
        return QStringLiteral("launch: kill switch profile carried the old local-network boundary — %1 (T-CFG-63b)")
            .arg(QString::fromUtf8(tail));
    };
    const struct {
        const char* name;
        bool disarmFails;
        // The double needs some value even when its call is to fail, so none is replaced by
        // `unchanged` further down; the failure set for the call is what counts in that row.
        std::optional<KillSwitchBoundaryCheck> boundary; // none: the check fails
        QStringList lines;
    } cases[] = {
        {"unchanged", false, KillSwitchBoundaryCheck::unchanged, {}},
        {"rewritten", false, KillSwitchBoundaryCheck::rewritten, {boundaryLine("rewritten")}},
        {"left for later", false, KillSwitchBoundaryCheck::leftForLater, {boundaryLine("tunnel up, left for later")}},
        {"check fails",
         false,
         std::nullopt,
         {QStringLiteral("launch: kill switch boundary check failed — the profile keeps what it had, the next launch checks "
                         "again: the service refused (T-CFG-63b)")}},
        {"reconciliation fails, the check still runs",
         true,
         KillSwitchBoundaryCheck::unchanged,
         {QStringLiteral(
             "launch: on-demand reconciliation failed — an unstartable profile may keep looping: the service refused")}},
    };
    const auto refused = std::make_exception_ptr(std::runtime_error("the service refused"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls and failures are shared between rows. A refusal left from an earlier row would
        // make a later one fail at a call it expects to succeed.
        doubles_.vpnCalls->clear();
        doubles_.vpnFailures->clear();
        if (c.disarmFails)
            (*doubles_.vpnFailures)[QStringLiteral("disarmOnDemandIfUnstartable")] = refused;
        if (!c.boundary)
            (*doubles_.vpnFailures)[QStringLiteral("reconcileKillSwitchBoundary")] = refused;
        *doubles_.boundary = c.boundary.value_or(KillSwitchBoundaryCheck::unchanged);
        LogCapture log;
        TestStore<A> store({}, deps({}));
        store.send(A::OnAppear{}, [&](auto& s) {
            s.didStart = true;
            s.destination = A::Welcome{};
        });
        store.send(A::OnAppear{});
        // The whole list is compared, in order. It shows that the check follows the reconciliation
        // even when that one was refused, and that the second appearance has added no calls.
        EXPECT_EQ(*doubles_.vpnCalls,
                  (QStringList{QStringLiteral("disarmOnDemandIfUnstartable"), QStringLiteral("reconcileKillSwitchBoundary")}));
        // The launch logs other lines too, such as the thermal baseline, so only the two kinds
        // under test are kept. The row for an unchanged profile then expects an empty list:
        // nothing to report, nothing logged.
        QStringList lines;
        for (const QString& line : log.messages()) {
            if (line.startsWith(QStringLiteral("launch: kill switch")) || line.startsWith(QStringLiteral("launch: on-demand")))
                lines << line;
        }
        EXPECT_EQ(lines, c.lines);
        store.skipInFlightEffects(); // the announcements fetch
    }
}

// After the launch re-login: an on-demand re-arm intent becomes a repair connect (its marker is
// the VPN layer's to clear); a suspended account's stored configuration is invalidated.
TEST_F(AppFeatureTest, ReLoginOutcomesOnTheProfile)
{
    // The loop variable hides the key constant of the same name for the length of this loop; here
    // it is a flag.
    for (bool pending : {false, true}) {
        SCOPED_TRACE(pending ? "re-arm pending" : "nothing pending");
        AuthSession::end(std::nullopt); // a fresh launch
        *doubles_.rearmPending = pending;
        LogCapture log;
        TestStore<A> store({}, deps({.key = stored}, 1s));
        store.send(A::OnAppear{}, [](auto& s) { s.didStart = true; });
        clock_.advance(1s);
        store.receive(success(), [](auto& s) { s.destination = A::Home{}; });
        if (pending)
            store.receive(A::HomeChild{HomeFeature::RearmOnDemandRequested{}});
        EXPECT_EQ(log.contains(QStringLiteral("launch: on-demand re-arm intent found — requesting a repair connect (T-CFG-53)")),
                  pending);
        // A successful re-login must leave the stored configuration alone, whether or not a re-arm
        // is pending. Only the suspended account below loses it.
        EXPECT_FALSE(doubles_.vpnCalls->contains(QStringLiteral("invalidateStoredConfig")));
        store.skipInFlightEffects();
    }
    {
        // The re-arm flag is set on purpose, so that the missing question about it comes from the
        // failure and not from having nothing to replay.
        SCOPED_TRACE("suspended, the invalidation fails");
        *doubles_.rearmPending = true;
        // The successful launches above have recorded their own calls, among them the question
        // about the re-arm. Left in the list, it would break the check that a failure does not
        // ask.
        doubles_.vpnCalls->clear();
        (*doubles_.vpnFailures)[QStringLiteral("invalidateStoredConfig")] = std::make_exception_ptr(
            VpnError::refused(VpnService::ErrorCode::configurationReadWriteFailed));
        LogCapture log;
        TestStore<A> store({}, deps({.key = stored}, 1s, failure(AuthError::accountSuspended())));
        store.send(A::OnAppear{}, [](auto& s) { s.didStart = true; });
        clock_.advance(1s);
        store.receive(failure(AuthError::accountSuspended()), [](auto& s) { s.destination = A::Home{}; });
        const HomeFeature::Action outcome = HomeFeature::ControlPlaneOutcomeReported{ControlPlaneOutcome::reached};
        store.receive(A::HomeChild{outcome}, homeStep(outcome, store.dependencies));
        EXPECT_TRUE(doubles_.vpnCalls->contains(QStringLiteral("invalidateStoredConfig")));
        EXPECT_FALSE(doubles_.vpnCalls->contains(QStringLiteral("isOnDemandRearmPending"))) << "no replay after a failure";
        EXPECT_TRUE(log.contains(
            QStringLiteral("launch: silent re-login — account suspended, invalidating the stored config (T-AUTH-41b)")));
        // A refused invalidation ends in the log. Home has already been shown and keeps showing,
        // since the state expected after the answer is the same as for any failure that does not
        // refuse the key.
        EXPECT_TRUE(log.contains(QStringLiteral("launch: stored-config invalidation failed — NEVPNErrorDomain 5; the next "
                                                "Connect's 403 retries it (T-AUTH-41b)")));
        store.skipInFlightEffects();
    }
}

// After a launch re-login, a key change the user slid past but never saw confirmed is confirmed
// once more: Home's settings hear the outcome, and a new key reaches the passwords a second later.
TEST_F(AppFeatureTest, ReLoginRepeatsAnUnconfirmedKeyChange)
{
    using S = SettingsFeature;
    using O = KeyChangeConfirmOutcome;
    // Used twice: as the line one row waits for, and as the line that no row may have before the
    // second is over.
    const auto noAccount = QStringLiteral("change key: no account in the session, Passwords not asked");
    const struct {
        const char* name;
        // Three cases in one field: none for no pending key, false for one that is stored but not
        // slid past, true for one that was slid past. Only the last can lead to a confirm.
        std::optional<bool> pendingSlid; // none: no pending key
        bool pendingUnreadable = false;
        std::exception_ptr confirmError = nullptr;
        // The session ends while the confirm is in its 500 ms wait. The confirm is not cancelled
        // by that, so its outcome still arrives, but there is no account left to store a password
        // for.
        bool sessionEndsDuringConfirm = false;
        std::optional<O> outcome; // none: no confirm is sent
        QStringList calls;
        QString line;
    } cases[] = {
        {"no pending key", std::nullopt},
        {"pending key not slid past", false},
        {"pending key unreadable",
         true,
         true,
         nullptr,
         false,
         std::nullopt,
         {},
         QStringLiteral("launch: pending-key read failed before the confirm repeat: ")},
        {"confirmed", true, false, nullptr, false, O::confirmed, {"confirm PENDING", "update acct PENDING"}},
        {"no verdict",
         true,
         false,
         std::make_exception_ptr(std::runtime_error("offline")),
         false,
         O::unconfirmed,
         {"confirm PENDING"}},
        {"confirmed after the session ended", true, false, nullptr, true, O::confirmed, {"confirm PENDING"}, noAccount},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthSession::end(std::nullopt);
        // This test needs a keychain that can be written to: the confirm makes the pending key the
        // current one, and the last check reads that back. The scripted client has fixed answers
        // and could not show it.
        auto backend = std::make_shared<InMemoryKeychainBackend>();
        const auto keychain = KeychainClient::over([backend] { return backend; }, QStringLiteral("app.halvo.shared"),
                                                   QStringLiteral("TEAM.app.halvo.shared"));
        keychain.setActivationKey(stored);
        keychain.setActivationKeyAcknowledged();
        // A pending key the user has not slid past sends the launch to the welcome flow, so it
        // comes while the re-login is out.
        const auto storePending = [&] {
            // Dereferencing `pendingSlid` is valid because both callers have compared it with true
            // or false first, and an empty optional equals neither.
            keychain.setPendingActivationKey(pending);
            if (*c.pendingSlid)
                keychain.setPendingActivationKeyAcknowledged();
        };
        if (c.pendingSlid == true)
            storePending();
        auto calls = std::make_shared<QStringList>();
        // The script still matters although its keychain is replaced on the next line: the login
        // double takes the key it answers to from here.
        auto d = deps({.key = stored}, 1s);
        d.set(keychain);
        auto account = AccountClient::placeholder();
        auto clock = clock_.clock();
        account.confirmKeyChange =
            [calls, clock, error = c.confirmError](QString key, std::stop_token token) -> QCoro::Task<KeyChangeConfirmation> {
            // Noted before the wait, so a confirm that fails is listed as well. The row with no
            // verdict expects "confirm PENDING" and no update after it.
            calls->append(QStringLiteral("confirm ") + key);
            co_await clock.sleep(500ms, token);
            if (error)
                std::rethrow_exception(error);
            co_return KeyChangeConfirmation{};
        };
        d.set(account);
        auto web = SharedWebCredentialClient::placeholder();
        web.update = [calls](const QString& id, const QString& key) { calls->append(QStringLiteral("update ") + id + u' ' + key); };
        d.set(web);

        LogCapture log;
        TestStore<A> store({}, d);
        store.send(A::OnAppear{}, [](auto& s) { s.didStart = true; });
        if (c.pendingSlid == false)
            storePending();
        // Set only after the launch has made its own reads, so the launch route is the normal one
        // and the failure meets the second read, the one before the confirm.
        if (c.pendingUnreadable)
            backend->setStatus(InMemoryKeychainBackend::Operation::copyData, QStringLiteral("activation_key_pending"), -25308);
        clock_.advance(1s);
        store.receive(success(), [](auto& s) { s.destination = A::Home{}; });
        // Lets the confirm start and reach its wait. Only then does ending the session below fall
        // in the middle of it.
        drainEvents();
        if (c.sessionEndsDuringConfirm) {
            AuthSession::end(std::nullopt);
            store.receive(A::AuthSessionCleared{}, [](auto& s) {
                WelcomeState w;
                w.message = A::bannerSessionExpired();
                s.destination = A::Welcome{w};
            });
        }
        // The re-login answered at 1 s and the confirm takes 500 ms, so the outcome is due at 1.5
        // s.
        clock_.advance(500ms);
        if (c.outcome) {
            const HomeFeature::Action finished = HomeFeature::Settings{S::KeyChangeConfirmFinished{*c.outcome}};
            if (c.sessionEndsDuringConfirm)
                store.receive(A::HomeChild{finished}); // the welcome flow shows: nothing to tell
            else
                store.receive(A::HomeChild{finished}, homeStep(finished, store.dependencies));
            EXPECT_TRUE(
                log.contains(QStringLiteral("launch: a slid-for key change is unconfirmed — repeating confirm (T-AUTH-44)")));
        }
        // The password update waits a full second after the outcome. At 999 ms neither the update
        // nor the line about the missing account may be there; the last millisecond, at 2.5 s,
        // brings whichever of them is due.
        clock_.advance(999ms);
        EXPECT_FALSE(calls->contains(QStringLiteral("update acct PENDING")));
        EXPECT_FALSE(log.contains(noAccount));
        clock_.advance(1ms);
        EXPECT_EQ(*calls, c.calls);
        if (!c.line.isEmpty()) {
            const QStringList lines = log.messages();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(c.line); }))
                << lines.join(u'\n').toStdString();
        }
        // A confirmed change made the pending key current.
        EXPECT_EQ(keychain.getActivationKey(), c.outcome == O::confirmed ? pending : stored);
        store.skipInFlightEffects();
    }
    AuthSession::end(std::nullopt);
}

namespace {

// One English title is enough for the announcement to be listed; the tests count the list or ask
// whether it is empty.
Announcement notice(const char* id)
{
    Announcement a;
    a.id = QString::fromUtf8(id);
    a.source = AnnouncementSource::inline_;
    a.title = LocalizedTexts{{QStringLiteral("en"), QStringLiteral("Maintenance tonight")}};
    return a;
}

} // namespace

// The announcements run beside every destination; home alone hears from each fetch whether the
// service was reached.
TEST_F(AppFeatureTest, AnnouncementFetchesTellHomeWhetherTheServiceWasReached)
{
    const struct {
        const char* name;
        A::Destination destination;
        RootDoubles::FetchResult result;
        std::optional<ControlPlaneOutcome> outcome;
    } cases[] = {
        {"launching", A::Launching{}, AnnouncementsSnapshot{{notice("a")}, false}, std::nullopt},
        {"welcome, unreachable", A::Welcome{}, AnnouncementsError::unreachable(), std::nullopt},
        {"home", A::Home{}, AnnouncementsSnapshot{{notice("a")}, false}, ControlPlaneOutcome::reached},
        {"home, unreachable", A::Home{}, AnnouncementsError::unreachable(), ControlPlaneOutcome::unreachable},
        {"home, unreadable answer", A::Home{}, AnnouncementsError::decode(), ControlPlaneOutcome::reached},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        A::State initial;
        // With the start already done, the appearance runs no launch route and no re-login. The
        // destination stays as the row set it, and what remains is the fetch.
        initial.didStart = true;
        initial.destination = c.destination;
        // One result is queued for the one fetch each row makes. A result left over would be
        // handed to the next row.
        doubles_.announcements->push_back(c.result);
        TestStore<A> store(initial, deps({}));
        store.send(A::OnAppear{});
        clock_.advance(1s);
        // Matched by type, as the action is built from the row's result and not written out. The
        // visit turns either alternative, a snapshot or an error, into the action the child gets,
        // and the child's own reducer gives the expected state.
        store.receive<A::AnnouncementsChild>([&](auto& s) {
            const auto fetched = std::visit([](const auto& r) { return AnnouncementsFeature::Fetched{r}; }, c.result);
            (void)AnnouncementsFeature::reduce(s.announcements, fetched, store.dependencies);
        });
        if (std::holds_alternative<AnnouncementsSnapshot>(c.result)) {
            EXPECT_EQ(store.state().announcements.items.size(), 1u) << "the root carries the child's state";
        }
        // Only the rows at Home expect an outcome. An answer that cannot be decoded counts as
        // reached, since something did answer; only the unreachable error counts against the
        // service.
        if (c.outcome) {
            const HomeFeature::Action outcome = HomeFeature::ControlPlaneOutcomeReported{*c.outcome};
            store.receive(A::HomeChild{outcome}, homeStep(outcome, store.dependencies));
        }
        if (std::holds_alternative<A::Home>(c.destination)) {
            // Hiding the panel ends the visit: nothing counted stays counted.
            store.send(A::ScenePhaseChanged{A::ScenePhase::background}, [](auto& s) { s.announcements.countedThisVisit.clear(); });
        }
    }
}

// A fetch on every appearance and activation, after a sign-in and after the launch re-login,
// unless that re-login's key was refused.
TEST_F(AppFeatureTest, AnnouncementsRefreshAfterTheReLoginUnlessTheKeyWasRefused)
{
    const struct {
        const char* name;
        A::SilentReLoginResponse answer;
        A::Destination after;
        int fetches;
    } cases[] = {
        {"success", success(), A::Home{}, 2},
        {"rate limited", failure(AuthError::rateLimited()), A::Home{}, 2},
        {"key refused", failure(AuthError::invalidKey()), A::Welcome{[] {
             WelcomeState w;
             w.message = A::bannerSessionExpired();
             return w;
         }()},
         1},
    };
    // Fresh enough that the activation near the end does not also refresh the catalogue.
    cacheAge = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *doubles_.fetches = 0;
        AuthSession::end(std::nullopt);
        TestStore<A> store({}, deps({.key = stored}, 1s, c.answer));
        store.send(A::OnAppear{}, [](auto& s) { s.didStart = true; });
        clock_.advance(1s);
        store.receive(c.answer, [&](auto& s) { s.destination = c.after; });
        store.skipReceivedActions();
        // The first appearance fetches once, and the re-login's answer once more, which makes 2.
        // After a refused key the second one is left out and the count stays at 1.
        EXPECT_EQ(*doubles_.fetches, c.fetches);
        store.send(A::OnAppear{});
        store.send(A::ScenePhaseChanged{A::ScenePhase::active});
        store.skipReceivedActions();
        // One more for the appearance and one for the activation, in every row: these do not
        // depend on how the re-login ended or on which screen shows.
        EXPECT_EQ(*doubles_.fetches, c.fetches + 2);
        store.skipInFlightEffects();
    }
}

// Where the kernel sends thermal events, each gives a line (the same state twice gives two) and
// the panel's showing reads nothing; the watch ends with the effect.
TEST_F(AppFeatureTest, ThermalEventsEachGiveALine)
{
    auto level = std::make_shared<int>(0);
    auto listener = std::make_shared<std::function<void()>>();
    // A weak pointer, so the test can watch the handle without keeping it alive. A shared one
    // would hold the subscription open and the last check could never succeed.
    std::weak_ptr<void> watch;
    auto d = deps({});
    d.set(PowerState{[] { return false; }, [level] { return *level; },
                     [listener, &watch](std::function<void()> onEvent) {
                         *listener = std::move(onEvent);
                         // The handle stands for the subscription: it holds nothing, and only its
                         // lifetime matters. Whoever drops the last reference ends the watch.
                         auto handle = std::make_shared<int>(0);
                         watch = handle;
                         return std::shared_ptr<void>(handle);
                     },
                     [] { return true; }});
    A::State initial;
    initial.destination = A::Home{};
    cacheAge = 10;
    LogCapture log;
    TestStore<A> store(initial, d);
    store.send(A::OnAppear{}, [](auto& s) { s.didStart = true; });
    *level = 2;
    (*listener)();
    (*listener)();
    // The two calls to the listener only announce the events; the lines appear once the pending
    // work has run.
    drainEvents();
    store.send(A::ScenePhaseChanged{A::ScenePhase::active});
    store.skipReceivedActions();
    // The list is complete: one baseline from the launch and one line for each of the two events.
    // The activation just before has added none, because events are available here.
    EXPECT_EQ(log.messages(QStringLiteral("metrics")),
              (QStringList{QStringLiteral("thermal: nominal (baseline)"), QStringLiteral("thermal: serious"),
                           QStringLiteral("thermal: serious")}));
    EXPECT_FALSE(watch.expired());
    store.skipInFlightEffects();
    // With the effect ended nobody holds the handle any more. If the effect left a copy behind,
    // the kernel watch would outlive the root.
    EXPECT_TRUE(watch.expired());
}

// A value outside 0 to 3 keeps its number in the name, below the range as well as above it, so an
// unexpected reading can still be recognised in the log.
TEST(AppFeatureTexts, ThermalStateNames)
{
    const std::pair<int, const char*> cases[] = {{0, "nominal"},  {1, "fair"},       {2, "serious"},
                                                 {3, "critical"}, {7, "unknown(7)"}, {-1, "unknown(-1)"}};
    for (const auto& [raw, name] : cases)
        EXPECT_EQ(A::thermalStateName(raw), QString::fromUtf8(name)) << raw;
}

TEST(PowerStateReading, KernelZonesByTripType)
{
    QTemporaryDir root;
    // Writes one zone in the layout the kernel uses under its thermal directory: a temperature in
    // thousandths of a degree, and a type and a temperature for each trip point, numbered from 0.
    const auto zone = [&](int n, const char* temp, std::vector<std::pair<const char*, const char*>> trips) {
        const QString dir = root.filePath(QStringLiteral("thermal_zone%1").arg(n));
        QDir().mkpath(dir);
        writeFile(dir + QStringLiteral("/temp"), temp);
        for (size_t i = 0; i < trips.size(); ++i) {
            writeFile(dir + QStringLiteral("/trip_point_%1_type").arg(i), trips[i].first);
            writeFile(dir + QStringLiteral("/trip_point_%1_temp").arg(i), trips[i].second);
        }
    };
    // One object serves the whole test. It looks at the directory on every call, so each zone
    // written below counts at the next reading.
    const auto state = PowerState::reading(root.path());
    EXPECT_EQ(state.thermalState(), 0) << "no zones";
    // At 50000 the active trip at 60000 is not reached. The critical trip at 0 would be, and would
    // give the highest state, if a temperature of 0 were not taken as switched off.
    zone(0, "50000\n", {{"active", "60000"}, {"critical", "0"}});
    EXPECT_EQ(state.thermalState(), 0) << "below every trip; a disabled trip does not count";
    // 65000 has passed the active trip at 60000 but not the passive one at 80000, so the state is
    // 1. The first zone still reads 0, and the higher zone decides.
    zone(1, "65000\n", {{"active", "60000"}, {"passive", "80000"}});
    EXPECT_EQ(state.thermalState(), 1);
    zone(2, "90000\n", {{"hot", "85000"}});
    EXPECT_EQ(state.thermalState(), 2);
    // Any number from 1000 up would reach this critical trip and raise the state to 3. The text is
    // no number, so the zone adds nothing and the 2 comes from the zone before it.
    zone(3, "garbage", {{"critical", "1000"}});
    EXPECT_EQ(state.thermalState(), 2) << "an unreadable zone is nominal";
}

// The model's sends when the panel shows or hides and when home arrives.
TEST_F(AppFeatureTest, ModelSendsInOrder)
{
    // The actions are built once and compared whole, so a wrong flag or a wrong order fails just
    // as a missing action does.
    const auto visibility = [](bool v) {
        return A::Action(A::HomeChild{HomeFeature::ServerSelector{ServerSelectorFeature::WindowVisibilityChanged{v}}});
    };
    const A::Action homeAppears = A::HomeChild{HomeFeature::OnAppear{}};
    const A::Action selectorAppears = A::HomeChild{HomeFeature::ServerSelector{ServerSelectorFeature::OnAppear{}}};
    const auto phase = [](A::ScenePhase p) { return A::Action(A::ScenePhaseChanged{p}); };
    cacheAge = 10;

    {
        SCOPED_TRACE("launching: the phase only, the root before the set-up");
        HalvoAppModel model(deps({}));
        std::vector<A::Action> sent;
        model.setActionTap([&](const A::Action& a) { sent.push_back(a); });
        QStringList stores;
        // Both observers write into one list, which shows their order: for each change of phase
        // the root's store is told first and the set-up's second. The returned objects are kept
        // for as long as the observation is needed.
        const Observation root = ScopedStore<A>(model.store()).observe([&](const A::State&) { stores << QStringLiteral("root"); });
        const Observation setup = ScopedStore<MacSetupFeature>(model.setupStore()).observe([&](const MacSetupFeature::State&) {
            stores << QStringLiteral("set-up");
        });
        model.scenePhaseChanged(true);
        model.scenePhaseChanged(false);
        // Without Home there is nobody to hear about visibility, so the phases are the only
        // actions.
        EXPECT_TRUE((sent == std::vector<A::Action>{phase(A::ScenePhase::active), phase(A::ScenePhase::background)}));
        EXPECT_EQ(stores, (QStringList{QStringLiteral("root"), QStringLiteral("set-up"), QStringLiteral("root"),
                                       QStringLiteral("set-up")}));
    }
    for (bool panelVisible : {false, true}) {
        SCOPED_TRACE(panelVisible ? "home arrives, panel shown" : "home arrives, panel hidden");
        // An unreadable key routes straight home.
        HalvoAppModel model(deps({.key = std::nullopt}));
        std::vector<A::Action> sent;
        // Set before the start, so the model knows it when Home arrives. A hidden panel has to be
        // told to Home before Home's own start-up, while for a shown one nothing needs saying.
        model.setPanelVisible(panelVisible);
        model.setActionTap([&](const A::Action& a) { sent.push_back(a); });
        model.start();
        drainEvents();
        std::vector<A::Action> expected{A::OnAppear{}};
        if (!panelVisible)
            expected.push_back(visibility(false));
        expected.push_back(homeAppears);
        expected.push_back(selectorAppears);
        EXPECT_TRUE(sent == expected);
        // An assertion and not an expectation, because the next line dereferences the state.
        ASSERT_TRUE(model.homeStore().state());
        EXPECT_TRUE(model.homeStore().state()->didAppear) << "Home ran its own start-up";

        sent.clear();
        model.scenePhaseChanged(true);
        model.scenePhaseChanged(false);
        drainEvents();
        // Showing sends the phase, the visibility and another appearance of the selector; hiding
        // sends the phase and the visibility alone. The list is the same whichever way the panel
        // was when Home arrived.
        EXPECT_TRUE((sent
                     == std::vector<A::Action>{phase(A::ScenePhase::active), visibility(true), selectorAppears,
                                               phase(A::ScenePhase::background), visibility(false)}));
    }
}

// What starts a sign-in inside Home, for which the launch re-login gives way.
TEST(AppFeatureHome, EmbeddedSignInStarts)
{
    using W = WelcomeFeature;
    const auto sheet = [](WelcomeInFlight inFlight) {
        WelcomeState w;
        w.inFlight = inFlight;
        return std::optional<WelcomeState>(w);
    };
    const struct {
        const char* name;
        HomeFeature::Action action;
        std::optional<WelcomeState> login;
        // A tap on sign-in counts only when the sheet is signing in, so one that the sheet turned
        // down, or one during the creation of an account, ends nothing. Confirming the saved key
        // counts whatever is in flight, provided the sheet exists.
        bool starts;
    } cases[] = {
        {"login tapped, nothing in flight", HomeFeature::Login{W::LoginTapped{}}, sheet(WelcomeInFlight::none), false},
        {"login tapped, creating an account", HomeFeature::Login{W::LoginTapped{}}, sheet(WelcomeInFlight::createAccount), false},
        {"login tapped, signing in", HomeFeature::Login{W::LoginTapped{}}, sheet(WelcomeInFlight::login), true},
        {"save key confirmed", HomeFeature::Login{W::SaveKeyConfirmed{}}, sheet(WelcomeInFlight::none), true},
        {"no sheet", HomeFeature::Login{W::SaveKeyConfirmed{}}, std::nullopt, false},
        {"settings' sign-out", HomeFeature::Settings{SettingsFeature::SignOutConfirmed{}}, sheet(WelcomeInFlight::login), false},
    };
    for (const auto& c : cases) {
        HomeFeature::State home;
        home.login = c.login;
        EXPECT_EQ(A::startsEmbeddedSignIn(c.action, home), c.starts) << c.name;
    }
    // The same test on the settings' own sign-in, which Home's sheet does not stand in for.
    const auto inSettings = [](W::Action a) { return HomeFeature::Action(HomeFeature::Settings{SettingsFeature::Login{a}}); };
    const struct {
        const char* name;
        HomeFeature::Action action;
        std::optional<WelcomeState> settingsLogin;
        bool withSettings;
        std::optional<WelcomeState> homeLogin;
        bool starts;
    } settingsCases[] = {
        {"login tapped, nothing in flight", inSettings(W::LoginTapped{}), sheet(WelcomeInFlight::none), true, std::nullopt, false},
        {"login tapped, signing in", inSettings(W::LoginTapped{}), sheet(WelcomeInFlight::login), true, std::nullopt, true},
        {"save key confirmed", inSettings(W::SaveKeyConfirmed{}), sheet(WelcomeInFlight::createAccount), true, std::nullopt, true},
        {"settings without a sign-in", inSettings(W::SaveKeyConfirmed{}), std::nullopt, true, std::nullopt, false},
        {"no settings, Home's sheet signing in", inSettings(W::SaveKeyConfirmed{}), std::nullopt, false,
         sheet(WelcomeInFlight::login), false},
        {"Home's sheet action, only the settings sign in", HomeFeature::Login{W::SaveKeyConfirmed{}}, sheet(WelcomeInFlight::login),
         true, std::nullopt, false},
    };
    for (const auto& c : settingsCases) {
        HomeFeature::State home;
        home.login = c.homeLogin;
        // `settingsLogin` is used only when the settings are open. The row without settings has
        // Home's sheet signing in instead, to show that the one is never taken for the other.
        if (c.withSettings) {
            home.settings = SettingsFeature::State{};
            home.settings->login = c.settingsLogin;
        }
        EXPECT_EQ(A::startsEmbeddedSignIn(c.action, home), c.starts) << "settings: " << c.name;
    }
}

// Home actions while the launch re-login is out: a sign-in started in Home's sheet, a sign-out or
// a completed deletion end it; anything else lets it answer.
TEST_F(AppFeatureTest, HomeActionsThatEndTheLaunchReLogin)
{
    using S = SettingsFeature;
    const struct {
        const char* name;
        HomeFeature::Action action;
        // Gives Home a sheet with a complete key. Without the sheet the same tap has nothing to
        // act on, and the re-login goes on.
        bool sheet;
        bool reLoginContinues;
        bool settingsSheet = false; // the sign-in is the settings' own
    } cases[] = {
        {"sheet: login tapped with a whole key", HomeFeature::Login{WelcomeFeature::LoginTapped{}}, true, false},
        {"no sheet: login tapped", HomeFeature::Login{WelcomeFeature::LoginTapped{}}, false, true},
        {"settings' sign-in: login tapped with a whole key", HomeFeature::Settings{S::Login{WelcomeFeature::LoginTapped{}}}, false,
         false, true},
        {"deletion succeeded, settings closed", HomeFeature::Settings{S::DeleteAccountResult{}}, false, false},
        {"deletion failed", HomeFeature::Settings{S::DeleteAccountResult{SettingsFailure{nullptr, QStringLiteral("refused")}}},
         false, true},
        {"tab selected", HomeFeature::TabSelected{HomeTab::route}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthSession::end(std::nullopt);
        TestStore<A> store({}, deps({.key = stored}, 3s));
        store.send(A::OnAppear{}, [](auto& s) { s.didStart = true; });
        HomeFeature::State home;
        if (c.sheet) {
            home.login = WelcomeState{};
            home.login->keyInput = QStringLiteral("ABCD-EFGH-JKMN-PQRS");
        }
        if (c.settingsSheet) {
            home.settings = S::State{};
            home.settings->login = WelcomeState{};
            home.settings->login->keyInput = QStringLiteral("ABCD-EFGH-JKMN-PQRS");
        }
        // Done at time 0, before the splash could have shown a Home of its own, so the action
        // finds the sheets already open and the launch re-login still out.
        const_cast<A::State&>(store.state()).destination = A::Home{home};
        store.send(A::HomeChild{c.action}, homeStep(c.action, store.dependencies));
        clock_.advance(3s);
        store.skipReceivedActions();
        // The session is the evidence. The sign-in started from a sheet uses another key and is
        // never answered, so a token can only come from the launch re-login.
        EXPECT_EQ(AuthSession::current().accessToken.has_value(), c.reLoginContinues);
        store.skipInFlightEffects();
    }
}

// A sign-in completed inside Home, in its own sheet or in the settings' sign-in, refreshes the
// announcements and starts the session observer again, which then sees the next session end.
TEST_F(AppFeatureTest, SignInInsideHomeRestartsTheSessionObserver)
{
    using W = WelcomeFeature;
    for (const bool inSettings : {false, true}) {
        SCOPED_TRACE(inSettings ? "the settings' sign-in" : "Home's sheet");
        *doubles_.fetches = 0;
        AuthSession::end(std::nullopt);
        HomeFeature::State home;
        if (inSettings) {
            home.settings = SettingsFeature::State{};
            home.settings->login = WelcomeState{};
        } else {
            home.login = WelcomeState{};
        }
        A::State initial;
        // No appearance is sent in this test, so the launch has started no observer. The one that
        // hears the session's end further down was started by the sign-in.
        initial.didStart = true;
        initial.destination = A::Home{home};
        TestStore<A> store(initial, deps({}));
        const HomeFeature::Action succeeded = inSettings ? HomeFeature::Action(
                                                  HomeFeature::Settings{SettingsFeature::Login{W::LoginSucceeded{}}})
                                                         : HomeFeature::Action(HomeFeature::Login{W::LoginSucceeded{}});
        store.send(A::HomeChild{succeeded}, homeStep(succeeded, store.dependencies));
        // The fetch comes from the sign-in alone, as nothing else in this row asks for one.
        EXPECT_EQ(*doubles_.fetches, 1);
        // A session must exist before it can be ended, and the action has to follow from that end.
        // No key is stored in this row, so the welcome flow comes without a message.
        AuthSession::set(QStringLiteral("token"), QStringLiteral("acct"), QStringLiteral("dev"), QStringLiteral("active"));
        AuthSession::end(std::nullopt);
        store.receive(A::AuthSessionCleared{}, [](auto& s) { s.destination = A::Welcome{}; });
        store.skipInFlightEffects();
    }
}

// Home's own effects end whenever the root leaves Home, and only then; a session's end also
// closes the sheets over Home through Home's reducer, which ends theirs.
TEST_F(AppFeatureTest, LeavingHomeCancelsItsEffects)
{
    const struct {
        const char* name;
        // A function and not a finished action, because ending the session is part of it. Done
        // while the table is built, it would have ended the session before Home had started.
        std::function<A::Action()> leave;
        bool leavesHome;
        bool closesSheets = false;
        bool signedIn = true;
    } cases[] = {
        {"session ended",
         [] {
             AuthSession::end(std::nullopt);
             return A::Action(A::AuthSessionCleared{});
         },
         true, true},
        {"key rotated elsewhere",
         [] {
             AuthSession::end(SessionEndReason::keyRotated);
             return A::Action(A::AuthSessionCleared{});
         },
         true, true},
        // Home shown by the splash while the re-login is out, with no session yet.
        {"launch re-login refused the key", [] { return A::Action(failure(AuthError::invalidKey())); }, true, false, false},
        {"launch re-login rate limited", [] { return A::Action(failure(AuthError::rateLimited())); }, false},
    };
    cacheAge = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        A::State initial;
        initial.didStart = true;
        initial.destination = A::Home{};
        // A Home whose start-up runs: the VPN status and settings follow for as long as it shows.
        if (c.signedIn)
            AuthSession::set(QStringLiteral("token"), QStringLiteral("acct"), QStringLiteral("dev"), QStringLiteral("active"));
        else
            AuthSession::end(std::nullopt);
        // A plain store and not the test store: Home's start-up sends many actions that do not
        // matter here. Only the list of running effects and the final screen are looked at.
        Store<A> store(initial, deps({.key = stored}));
        store.send(A::HomeChild{HomeFeature::OnAppear{}});
        // The network configuration follows the settings while it shows; settings are open too.
        store.send(A::HomeChild{HomeFeature::NetworkConfigurationTapped{}});
        store.send(A::HomeChild{HomeFeature::NetworkConfiguration{NetworkConfigurationFeature::OnAppear{}}});
        store.send(A::HomeChild{HomeFeature::SettingsTapped{}});
        drainEvents();
        // Home's own list of effects does not cover the network sheet, so its sync is added by
        // hand. Effects of the root itself are filtered out below.
        std::vector<std::string> ids = HomeFeature::cancelIdList();
        ids.push_back(NetworkConfigurationFeature::connectivitySyncId);
        const auto running = [&store, &ids] {
            QStringList home;
            for (const std::string& id : store.runningEffectIds()) {
                if (std::find(ids.begin(), ids.end(), id) != ids.end())
                    home << QString::fromStdString(id);
            }
            // Sorted so that the comparison does not depend on the order in which the effects
            // started.
            home.sort();
            return home;
        };
        // Checked before leaving and as an assertion: if these effects were not running now,
        // finding them gone afterwards would prove nothing.
        ASSERT_EQ(running(),
                  (QStringList{QString::fromUtf8(HomeFeature::accountObserverId), QString::fromUtf8(HomeFeature::appSettingsSyncId),
                               QString::fromUtf8(HomeFeature::vpnStatusObserverId),
                               QString::fromUtf8(NetworkConfigurationFeature::connectivitySyncId)}));
        store.send(c.leave());
        drainEvents();
        EXPECT_EQ(store.state().isHome(), !c.leavesHome);
        const QStringList left = running();
        const QString sheetSync = QString::fromUtf8(NetworkConfigurationFeature::connectivitySyncId);
        EXPECT_EQ(left.contains(QString::fromUtf8(HomeFeature::vpnStatusObserverId)), !c.leavesHome);
        EXPECT_EQ(left.contains(QString::fromUtf8(HomeFeature::appSettingsSyncId)), !c.leavesHome);
        EXPECT_EQ(left.contains(QString::fromUtf8(HomeFeature::accountObserverId)), !c.leavesHome);
        if (c.closesSheets) {
            EXPECT_FALSE(left.contains(sheetSync));
        } else if (!c.leavesHome) {
            EXPECT_TRUE(left.contains(sheetSync));
        }
    }
}

// What the root sets on Home's state: the key rotation after a sign-in that voided a key change,
// and whether an announcement shows when the review moment comes.
TEST_F(AppFeatureTest, RootFillsInHomeState)
{
    for (const bool voided : {false, true}) {
        SCOPED_TRACE(voided ? "key change voided" : "no key change");
        WelcomeState w;
        w.didVoidKeyChange = voided;
        A::State initial;
        initial.destination = A::Welcome{w};
        TestStore<A> store(initial, deps({}));
        store.send(A::WelcomeChild{WelcomeFeature::LoginSucceeded{}}, [&](auto& s) {
            HomeFeature::State home;
            // The root makes the new Home and is the one that knows what the sign-in voided, so it
            // has to pass this on. Without a voided change the field stays empty and Home starts
            // with its default state.
            if (voided)
                home.keyRotation = KeyRotationAttempt{false, KeyRotationFailure{KeyRotationFailure::Kind::notChanged, 0}};
            s.destination = A::Home{home};
        });
        store.skipInFlightEffects();
    }
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "an announcement listed" : "no announcement");
        A::State initial;
        initial.destination = A::Home{};
        if (listed)
            initial.announcements.items = {AnnouncementContent{notice("a"), QStringLiteral("Maintenance tonight"), {}}};
        TestStore<A> store(initial, deps({}));
        // Home does not hold the announcements itself, so the root looks at the list and hands the
        // answer over with the action. The expected flag is simply whether the list has an item.
        store.send(A::HomeChild{HomeFeature::ReviewMomentElapsed{}},
                   [&](auto& s) { std::get<A::Home>(s.destination).state.isAnnouncementShowing = listed; });
        store.skipInFlightEffects();
    }
}

// Home's sign-in sheet keeps the first screen's cooldown: a cooldown begun there holds in the sheet.
TEST_F(AppFeatureTest, HomeSignInSheetSharesTheProcessCooldown)
{
    A::State initial;
    initial.destination = A::Home{};
    TestStore<A> store(initial, deps({}));
    // With no session and no key the tap opens the sign-in and remembers the connect. The sheet
    // therefore exists before any cooldown begins.
    store.send(A::HomeChild{HomeFeature::Button{ButtonFeature::ButtonTapped{}}}, [](auto& s) {
        auto& home = std::get<A::Home>(s.destination).state;
        home.pendingConnect = true;
        home.login = WelcomeState{};
        home.login->mode = WelcomeMode::loginGate;
    });
    const QDateTime now(QDate(2026, 3, 10), QTime(9, 0), QTimeZone::utc());
    // Begun in the same settings store that the root's dependencies use, and for 60 s from a fixed
    // time. The sheet was opened earlier, so it can know of the cooldown only by looking at the
    // shared state when asked.
    AuthCooldown::begin(now.addSecs(60), store.dependencies.get<AppStorage>().defaults);
    EXPECT_TRUE(store.state().home()->login->isCoolingDown(now));
    store.skipInFlightEffects();
}
