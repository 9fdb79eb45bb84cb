#pragma once

// The root reducer's steps that live in files of their own: the welcome flow and announcements
// composed into the root, and the launch and session-end work on the VPN profile.
#include "app_feature.h"

#include <exception>

namespace halvo::AppSteps {

using Fx = Effect<AppFeature::Action>;

// A welcome flow from its initial values, on the process's settings and sign-in cooldown.
WelcomeState freshWelcome(const Dependencies& deps);
// Home from its initial values, on the process's settings file.
HomeFeature::State freshHome(const Dependencies& deps);
Fx authObserverEffect();
// Sends Home an action at once.
Fx sendHome(HomeFeature::Action action);
// Home learns whether the service answered a call that failed with `error`.
Fx reportControlPlaneOutcome(const std::exception_ptr& error);

Fx welcomeAction(AppFeature::State& state, const WelcomeFeature::Action& action, const Dependencies& deps);
Fx homeAction(AppFeature::State& state, const HomeFeature::Action& action, const Dependencies& deps);
// Home's reduce step on a Home state, its effect wrapped for the root.
Fx reduceHome(HomeFeature::State& home, const HomeFeature::Action& action, const Dependencies& deps);

// The announcements run beside every destination.
Fx refreshAnnouncements(AppFeature::State& state, const Dependencies& deps);
Fx endAnnouncementsVisit(AppFeature::State& state, const Dependencies& deps);
Fx announcementsAction(AppFeature::State& state, const AnnouncementsFeature::Action& action, const Dependencies& deps);

// Launch work on the VPN profile, once per process: the on-demand reconciliation, then the kill
// switch's boundary check.
Fx profileReconciliation(const Dependencies& deps);
Fx rearmOnDemandEffect(const Dependencies& deps);
Fx suspendedInvalidationEffect(const Dependencies& deps);
// After a launch re-login: the confirm of a key change the user slid past, once; not cancellable.
Fx confirmRepeatEffect(const Dependencies& deps);
// The service ended the session: the stored configuration goes, the account key stays.
Fx serverEndedSessionEffect(SessionEndReason reason, const Dependencies& deps);

} // namespace halvo::AppSteps
