/*
 * Turns Home's state into the values QML shows, and QML's calls into Home's actions. The
 * constructor ties each cached member and its change signal to a function of the state. The
 * invokable methods do not touch those members: they only send an action, so what the user sees
 * changes through the bindings once the state has changed. The static text functions depend on
 * their argument alone, apart from the translation in use.
 */
#include "home_view_model.h"

#include "features/home/ip_display.h"

namespace halvo {

// The store parameter is moved into the base class first, so the analytics scope has to be taken
// from this->store() and not from the parameter, which is already moved from. The analytics view
// model gets this object as its parent.
HomeViewModel::HomeViewModel(ScopedStore<HomeFeature> store, QObject* parent)
    : StoreViewModel(std::move(store), parent),
      analytics_(new AnalyticsViewModel(
          this->store().scope<AnalyticsFeature>(&HomeFeature::State::analytics,
                                                [](AnalyticsFeature::Action a) { return HomeFeature::Analytics{std::move(a)}; }),
          this))
{
    using M = HomeViewModel;
    using S = HomeFeature::State;
    // Each entry names a member, its signal and the function that computes it. Texts are bound
    // separately from the numbers they come from: 65 elapsed seconds gives 65 in one member and
    // "01:05" in another. Enums become int for QML, so their numeric order is part of what QML
    // relies on. The title function is written halvo::buttonTitle because the plain name would
    // find this class's getter.
    bind(viewValue<&M::vpnState_, &M::vpnStateChanged>([](const S& s) { return static_cast<int>(s.button.vpnState); }),
         viewValue<&M::buttonTitle_, &M::buttonTitleChanged>([](const S& s) { return halvo::buttonTitle(s.button.vpnState); }),
         viewValue<&M::buttonAccessibilityValue_, &M::buttonAccessibilityValueChanged>(
             [](const S& s) { return accessibilityValue(s.button.vpnState); }),
         viewValue<&M::networkStatus_, &M::networkStatusChanged>(
             [](const S& s) { return static_cast<int>(s.networkStatus.status); }),
         viewValue<&M::networkStatusText_, &M::networkStatusTextChanged>(
             [](const S& s) { return networkStatusTextFor(s.networkStatus.status); }),
         viewValue<&M::elapsedSeconds_, &M::elapsedSecondsChanged>(
             [](const S& s) { return static_cast<qint64>(s.networkStatus.elapsedSeconds); }),
         viewValue<&M::elapsedText_, &M::elapsedTextChanged>(
             [](const S& s) { return elapsedTextFor(s.networkStatus.elapsedSeconds); }),
         viewValue<&M::connectionError_, &M::connectionErrorChanged>(
             [](const S& s) { return s.networkStatus.connectionError.value_or(QString()); }),
         viewValue<&M::hasConnectionError_, &M::hasConnectionErrorChanged>(
             [](const S& s) { return s.networkStatus.connectionError.has_value(); }),
         viewValue<&M::connectionErrorIcon_, &M::connectionErrorIconChanged>(
             [](const S& s) -> const QString& { return s.networkStatus.connectionErrorIcon; }),
         viewValue<&M::isKillSwitchLockout_, &M::isKillSwitchLockoutChanged>(
             [](const S& s) { return s.networkStatus.isKillSwitchLockout; }),
         viewValue<&M::displayLocation_, &M::displayLocationChanged>(&S::displayLocation),
         viewValue<&M::displayIP_, &M::displayIPChanged>(&S::displayIP),
         viewValue<&M::displayIPText_, &M::displayIPTextChanged>([](const S& s) { return IPDisplay::format(s.displayIP); }),
         viewValue<&M::isDisplayIPPlaceholder_, &M::isDisplayIPPlaceholderChanged>(
             [](const S& s) { return s.displayIP == HomeFeature::placeholderIP(); }),
         viewValue<&M::isServerSelectorDisabled_, &M::isServerSelectorDisabledChanged>(&S::isServerSelectorDisabled),
         viewValue<&M::selectedTab_, &M::selectedTabChanged>([](const S& s) { return static_cast<int>(s.selectedTab); }),
         viewValue<&M::isAwaitingVPNPermission_, &M::isAwaitingVPNPermissionChanged>(&S::isAwaitingVPNPermission),
         viewValue<&M::isLoginPresented_, &M::isLoginPresentedChanged>([](const S& s) { return s.login.has_value(); }),
         viewValue<&M::isSettingsPresented_, &M::isSettingsPresentedChanged>([](const S& s) { return s.settings.has_value(); }),
         viewValue<&M::isNetworkConfigurationPresented_, &M::isNetworkConfigurationPresentedChanged>(
             [](const S& s) { return s.networkConfiguration.has_value(); }));
}

// The specially marked comments before a qtTrId call are read by Qt's translation tools as the
// translator's note and the source text, so they have to stay next to the call.
QString HomeViewModel::killSwitchTurnOffTitle()
{
    //: The red button of the kill-switch lockout notice (on Home and on the panel's no-connection banner): turns the kill switch off to restore internet. Very short.
    //% "Turn off"
    return qtTrId("home.error.kill_switch_turn_off");
}

// Hours appear only when there are any, and without padding: 3725 gives "1:02:05", 65 gives
// "01:05".
QString HomeViewModel::elapsedTextFor(qint64 seconds)
{
    // A negative count is shown as "00:00"; otherwise the divisions below would give negative
    // parts.
    const qint64 s = std::max<qint64>(seconds, 0);
    // For 3725: 3725 / 3600 is 1 hour, the remaining 125 / 60 is 2 minutes, and 3725 % 60 is 5
    // seconds.
    const qint64 hours = s / 3600, minutes = (s % 3600) / 60, rest = s % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
}

QString HomeViewModel::networkStatusTextFor(NetworkStatusState status)
{
    // There is no default case, so a compiler can warn when a new status is not handled. The
    // unprotected case leaves the switch and shares the final return, which also covers a value
    // outside the enum.
    switch (status) {
    case NetworkStatusState::initialising:
        //: Status card while a connection is being set up.
        //% "Connecting"
        return qtTrId("home.status.initialising");
    case NetworkStatusState::protected_:
        //: Status card while the connection is up.
        //% "Protected"
        return qtTrId("home.status.protected");
    case NetworkStatusState::noSignal:
        //: Status card while the tunnel is up but the service does not answer.
        //% "No signal"
        return qtTrId("home.status.no_signal");
    case NetworkStatusState::unprotected: break;
    }
    //: Status card while there is no connection.
    //% "Not protected"
    return qtTrId("home.status.unprotected");
}

void HomeViewModel::onAppear()
{
    send(HomeFeature::OnAppear{});
}
void HomeViewModel::buttonTapped()
{
    // The button's own action is wrapped in Home's, so it passes through Home's reducer like the
    // others.
    send(HomeFeature::Button{ButtonFeature::ButtonTapped{}});
}
void HomeViewModel::clearConnectionError()
{
    send(HomeFeature::NetworkStatus{NetworkStatusFeature::ClearConnectionError{}});
}
void HomeViewModel::killSwitchEscapeTapped()
{
    send(HomeFeature::KillSwitchEscapeTapped{});
}
void HomeViewModel::settingsTapped()
{
    send(HomeFeature::SettingsTapped{});
}
void HomeViewModel::settingsDismissed()
{
    send(HomeFeature::SettingsDismissed{});
}
void HomeViewModel::networkConfigurationTapped()
{
    send(HomeFeature::NetworkConfigurationTapped{});
}
void HomeViewModel::networkConfigurationDismissed()
{
    send(HomeFeature::NetworkConfigurationDismissed{});
}
void HomeViewModel::loginDismissed()
{
    send(HomeFeature::LoginDismissed{});
}
void HomeViewModel::tabSelected(int tab)
{
    // Only 1 selects the route tab; another number falls back to the connection tab.
    send(HomeFeature::TabSelected{tab == 1 ? HomeTab::route : HomeTab::connection});
}
void HomeViewModel::routingModeSelected(int mode)
{
    // The number comes from QML unchecked by type. Values outside 0 to 2, such as -1 or 3, are
    // dropped before the cast and send nothing.
    if (mode < 0 || mode > 2)
        return;
    send(HomeFeature::RoutingModeSelected{static_cast<RoutingMode>(mode)});
}

} // namespace halvo
