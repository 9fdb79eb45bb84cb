/*
 * Binds the root state to the two texts QML reads, the destination's name and the welcome banner.
 */
#include "app_view_model.h"

namespace halvo {

AppViewModel::AppViewModel(ScopedStore<AppFeature> store, QObject* parent) : StoreViewModel(std::move(store), parent)
{
    using M = AppViewModel;
    // A destination that is neither home nor welcome reads as "launching", so a new one must be
    // named here.
    bind(viewValue<&M::destination_, &M::destinationChanged>([](const State& s) {
             if (s.isHome())
                 return QStringLiteral("home");
             return s.welcome() ? QStringLiteral("welcome") : QStringLiteral("launching");
         }),
         viewValue<&M::welcomeMessage_, &M::welcomeMessageChanged>(
             [](const State& s) { return s.welcome() ? s.welcome()->message.value_or(QString()) : QString(); }));
}

} // namespace halvo
