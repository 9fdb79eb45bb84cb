/*
 * Moves a count between zero and a limit, and lets an embedded child reducer move the limit
 * itself. The parent hands limit actions to the child first and then fits its own count to the
 * result.
 */
#include "tally_feature.h"

#include <algorithm>

namespace halvo::test {

Effect<LimitFeature::Action> LimitFeature::reduce(State& state, const Action& action, const Dependencies&)
{
    if (std::holds_alternative<Raise>(action))
        ++state.limit;
    else if (state.limit > 0)
        --state.limit;
    return Effect<Action>::none();
}

Effect<TallyFeature::Action> TallyFeature::reduce(State& state, const Action& action, const Dependencies& deps)
{
    if (std::holds_alternative<Increment>(action)) {
        if (state.count < state.limit.limit)
            ++state.count;
    } else if (std::holds_alternative<Decrement>(action)) {
        if (state.count > 0)
            --state.count;
    } else if (auto* note = std::get_if<SetNote>(&action)) {
        state.note = note->text;
    } else if (auto* limit = std::get_if<Limit>(&action)) {
        // The child must run before the clamp below, which reads the new limit: with count 3 and
        // limit 3, a Lower gives limit 2 and then count 2.
        auto effect = LimitFeature::reduce(state.limit, limit->action, deps);
        // A lowered limit takes the count down with it.
        state.count = std::min(state.count, state.limit.limit);
        // Actions from the child's effect are wrapped in Limit, so they return through this
        // reducer and meet the clamp too.
        return effect.map<Action>([](LimitFeature::Action a) { return Action(Limit{std::move(a)}); });
    }
    return Effect<Action>::none();
}

} // namespace halvo::test
