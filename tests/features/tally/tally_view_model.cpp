/*
 * Derives the texts and button flags a QML view shows from the tally and limit state. Each binding
 * pairs a member and its changed signal with a function of the state, while the parent builds the
 * child over a scoped part of its own store.
 */
#include "tally_view_model.h"

namespace halvo::test {

LimitViewModel::LimitViewModel(ScopedStore<LimitFeature> store, QObject* parent) : StoreViewModel(std::move(store), parent)
{
    using M = LimitViewModel;
    bind(viewValue<&M::limitText_, &M::limitTextChanged>([](const State& s) { return QStringLiteral("Limit %1").arg(s.limit); }),
         viewValue<&M::canLower_, &M::canLowerChanged>([](const State& s) { return s.limit > 0; }));
}

// The parameter has been moved into the base by the time limit_ is built, so the child is scoped
// from this->store() instead. Passing this as the QObject parent ties the child's lifetime to this
// object.
TallyViewModel::TallyViewModel(ScopedStore<TallyFeature> store, QObject* parent)
    : StoreViewModel(std::move(store), parent),
      limit_(new LimitViewModel(this->store().scope<LimitFeature>(
                                    &State::limit, [](LimitFeature::Action a) { return TallyFeature::Limit{std::move(a)}; }),
                                this))
{
    using M = TallyViewModel;
    bind(viewValue<&M::countText_, &M::countTextChanged>(
             [](const State& s) { return s.count == 1 ? QStringLiteral("1 tap") : QStringLiteral("%1 taps").arg(s.count); }),
         viewValue<&M::canIncrement_, &M::canIncrementChanged>([](const State& s) { return s.count < s.limit.limit; }),
         viewValue<&M::canDecrement_, &M::canDecrementChanged>([](const State& s) { return s.count > 0; }));
}

} // namespace halvo::test
