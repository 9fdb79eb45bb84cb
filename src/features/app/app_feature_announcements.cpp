/*
 * Connects the announcements feature to the root: its reducer runs on the root's announcements
 * slice, and its effects come back wrapped as AnnouncementsChild. Launch and scene changes enter
 * through the refresh and visit-end helpers, other actions through announcementsAction, which also
 * tells Home how a fetch went.
 */
#include "app_feature_steps.h"

namespace halvo::AppSteps {

namespace {

using A = AppFeature;

Fx wrap(const Effect<AnnouncementsFeature::Action>& effect)
{
    return effect.map<A::Action>([](AnnouncementsFeature::Action a) { return A::Action(A::AnnouncementsChild{std::move(a)}); });
}

Fx reduceChild(A::State& state, const AnnouncementsFeature::Action& action, const Dependencies& deps)
{
    return wrap(AnnouncementsFeature::reduce(state.announcements, action, deps));
}

} // namespace

Fx refreshAnnouncements(A::State& state, const Dependencies& deps)
{
    return reduceChild(state, AnnouncementsFeature::Refresh{}, deps);
}

Fx endAnnouncementsVisit(A::State& state, const Dependencies& deps)
{
    return reduceChild(state, AnnouncementsFeature::VisitEnded{}, deps);
}

Fx announcementsAction(A::State& state, const AnnouncementsFeature::Action& action, const Dependencies& deps)
{
    Fx effect = reduceChild(state, action, deps);
    const auto* fetched = std::get_if<AnnouncementsFeature::Fetched>(&action);
    // Without Home the report would be dropped by homeAction, so it is not sent.
    if (!fetched || !state.isHome())
        return effect;
    // Home learns from every fetch whether the service could be reached.
    std::exception_ptr error;
    // The pointer stays null after a successful fetch, and that null is what reports success to
    // Home.
    if (const auto* failure = std::get_if<AnnouncementsError>(&fetched->result))
        error = std::make_exception_ptr(*failure);
    return Fx::merge({effect, reportControlPlaneOutcome(error)});
}

} // namespace halvo::AppSteps

namespace halvo {

// Announcements exist under each destination, so this slice is a plain reference, while Home's is
// a pointer that may be null.
ScopedStore<AnnouncementsFeature> AppFeature::announcementsScope(const ScopedStore<AppFeature>& root)
{
    return root.scope<AnnouncementsFeature>(
        [](const State& s) -> const AnnouncementsFeature::State& { return s.announcements; },
        [](AnnouncementsFeature::Action a) { return Action(AnnouncementsChild{std::move(a)}); });
}

} // namespace halvo
