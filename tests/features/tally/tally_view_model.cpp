#include "tally_view_model.h"

namespace halvo::test {

LimitViewModel::LimitViewModel(ScopedStore<LimitFeature> store, QObject* parent)
    : StoreViewModel(std::move(store), parent)
{
    bind(&LimitViewModel::limitText_, &LimitViewModel::limitTextChanged,
         [](const State& s) { return QStringLiteral("Limit %1").arg(s.limit); });
    bind(&LimitViewModel::canLower_, &LimitViewModel::canLowerChanged, [](const State& s) { return s.limit > 0; });
}

TallyViewModel::TallyViewModel(ScopedStore<TallyFeature> store, QObject* parent)
    : StoreViewModel(std::move(store), parent)
    , limit_(new LimitViewModel(this->store().scope<LimitFeature>(&State::limit,
                                                                  [](LimitFeature::Action a) { return TallyFeature::Limit{std::move(a)}; }),
                                this))
{
    bind(&TallyViewModel::countText_, &TallyViewModel::countTextChanged, [](const State& s) {
        return s.count == 1 ? QStringLiteral("1 tap") : QStringLiteral("%1 taps").arg(s.count);
    });
    bind(&TallyViewModel::canIncrement_, &TallyViewModel::canIncrementChanged, [](const State& s) { return s.count < s.limit.limit; });
    bind(&TallyViewModel::canDecrement_, &TallyViewModel::canDecrementChanged, [](const State& s) { return s.count > 0; });
}

} // namespace halvo::test
