/*
 * Holds the root of the app's state: one destination at a time (launching, welcome or Home),
 * beside an announcements state that outlives changes of destination. Actions enter through
 * reduce, which edits State in place and returns an Effect; what that effect sends comes back as
 * another action. Child features keep their own action types and travel wrapped in WelcomeChild,
 * HomeChild or AnnouncementsChild, which reduce unwraps and passes on. OnAppear begins the launch
 * work, and from then on the splash timer, the silent re-login and the session observer decide
 * which destination shows.
 */
#pragma once

#include "features/announcements/announcements_feature.h"
#include "features/home/home_feature.h"
#include "features/welcome/welcome_feature.h"
#include "models/auth_models.h"
#include "services/auth/auth_client.h"
#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"
#include "store/scoped_store.h"

#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <variant>

namespace halvo {

// The welcome flow's state, as the root seeds it and Home's own sign-in carries it.
using WelcomeState = WelcomeFeature::State;

struct AppFeature {
    struct Launching {
        bool operator==(const Launching&) const = default;
        friend void dumpValue(Dumper& d, const Launching&) { d.record("launching").end(); }
    };
    struct Welcome {
        WelcomeState state;
        bool operator==(const Welcome&) const = default;
        friend void dumpValue(Dumper& d, const Welcome& w) { d.record("welcome").field("state", w.state).end(); }
    };
    struct Home {
        HomeFeature::State state;
        bool operator==(const Home&) const = default;
        friend void dumpValue(Dumper& d, const Home& h) { d.record("home").field("state", h.state).end(); }
    };
    using Destination = std::variant<Launching, Welcome, Home>;

    struct State {
        Destination destination = Launching{};
        AnnouncementsFeature::State announcements;
        // Set by the first OnAppear, so a later one only refreshes the announcements and does not
        // read the keychain or start the re-login again.
        bool didStart = false;
        bool operator==(const State&) const = default;
        // Points into the variant, so the pointer is dead once destination is assigned; null while
        // another destination shows.
        const WelcomeState* welcome() const
        {
            auto* w = std::get_if<Welcome>(&destination);
            return w ? &w->state : nullptr;
        }
        const HomeFeature::State* home() const
        {
            auto* h = std::get_if<Home>(&destination);
            return h ? &h->state : nullptr;
        }
        bool isHome() const { return std::holds_alternative<Home>(destination); }
        friend void dumpValue(Dumper& d, const State& s)
        {
            d.record("AppFeature::State")
                .field("destination", s.destination)
                .field("announcements", s.announcements)
                .field("didStart", s.didStart)
                .end();
        }
    };

    // Active refreshes the announcements and, if the cached catalogue is stale, fetches the nodes;
    // background ends the announcements visit and logs the metrics; inactive changes nothing.
    enum class ScenePhase { active, inactive, background };

    struct OnAppear {
        bool operator==(const OnAppear&) const = default;
    };
    // Acts only while Launching still shows: a timer that fires after the re-login has answered
    // must not replace the Home or Welcome state already there.
    struct SplashTimerFired {
        bool operator==(const SplashTimerFired&) const = default;
    };
    struct ScenePhaseChanged {
        ScenePhase phase;
        bool operator==(const ScenePhaseChanged&) const = default;
    };
    // Success carries the sign-in; failure the error (compared by type and case in tests).
    struct SilentReLoginResponse {
        std::optional<LoginResult> result;
        std::exception_ptr error;
        // Written by hand because two exception_ptr are equal only when they refer to the same
        // exception object. Errors are compared by type name and what() text instead, and two
        // successes by their token, account, device and device status.
        bool operator==(const SilentReLoginResponse& o) const;
    };
    // Sent by the session observer for each later session value without an access token; the
    // reducer ignores it unless Home shows.
    struct AuthSessionCleared {
        bool operator==(const AuthSessionCleared&) const = default;
    };
    struct WelcomeChild {
        WelcomeFeature::Action action;
        bool operator==(const WelcomeChild&) const = default;
    };
    struct HomeChild {
        HomeFeature::Action action;
        bool operator==(const HomeChild&) const = default;
    };
    struct AnnouncementsChild {
        AnnouncementsFeature::Action action;
        bool operator==(const AnnouncementsChild&) const = default;
    };
    using Action = std::variant<OnAppear, SplashTimerFired, ScenePhaseChanged, SilentReLoginResponse, AuthSessionCleared,
                                WelcomeChild, HomeChild, AnnouncementsChild>;

    static Effect<Action> reduce(State& state, const Action& action, const Dependencies& deps);

    // Whether a Home action starts a sign-in in Home's own sign-in sheet (or the settings' one);
    // the launch re-login gives way to it.
    static bool startsEmbeddedSignIn(const HomeFeature::Action& action, const HomeFeature::State& home);
    // Home's cancel-all while Home shows, else nothing.
    static Effect<Action> cancelHomeEffects(const State& state);

    // The slices the views work on: the welcome flow and Home while they show, the announcements
    // always.
    static ScopedStore<WelcomeFeature> welcomeScope(const ScopedStore<AppFeature>& root);
    static ScopedStore<HomeFeature> homeScope(const ScopedStore<AppFeature>& root);
    // Home's settings child while Home shows and holds one: the settings window's store.
    static ScopedStore<SettingsFeature> settingsScope(const ScopedStore<AppFeature>& root);
    static ScopedStore<AnnouncementsFeature> announcementsScope(const ScopedStore<AppFeature>& root);

    // Names the raw values 0 to 3; any other keeps its number, so 7 gives "unknown(7)".
    static QString thermalStateName(int raw);
    // Used when the stored key is refused at launch, and when a session ends without a reason
    // while a key is still stored.
    static QString bannerSessionExpired();
    static QString bannerAccountDeleted();
    static QString bannerKeyRotated();

    static constexpr const char* splashTimerId = "app.splashTimer";
    // Cancelled when the session is cleared, when a sign-in starts inside Home, and when the user
    // signs out or deletes the account, so that a late answer cannot set a session behind them.
    static constexpr const char* silentReLoginId = "app.silentReLogin";
    static constexpr const char* authObserverId = "app.authObserver";
    static constexpr const char* surfaceConnectId = "app.surfaceConnect";
    static constexpr const char* nodesRefreshId = "app.nodesRefresh";
    static constexpr const char* thermalStateId = "app.thermalState";
    static constexpr const char* disarmReconcileId = "app.disarmReconcile";
    static constexpr const char* killSwitchBoundaryId = "app.killSwitchBoundary";
    static constexpr const char* rearmOnDemandId = "app.rearmOnDemand";
    // Seconds a cached catalogue stays fresh.
    static constexpr double catalogueMaximumAge = 300;
};

// Writes only the account id of a success, so the access token stays out of dumps.
void dumpValue(Dumper& d, const AppFeature::SilentReLoginResponse& r);

} // namespace halvo
