/*
 * Declares the object through which QML reads Home and acts on it. Each changing property is
 * backed by a cached member that the constructor binds to a function of the state; the getter
 * returns that cached copy and the change signal tells QML to read it again. Calls go the other
 * way, as actions sent to the store, and return no result. A new changing property therefore needs
 * five matching pieces: the Q_PROPERTY line, a getter, a signal, a member and a binding in the
 * constructor.
 */
#pragma once

#include "features/analytics/analytics_view_model.h"
#include "features/home/home_feature.h"
#include "store/store_view_model.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace halvo {

// The one view model of Home's state: what the panel's tiles show and the actions they send.
class HomeViewModel : public StoreViewModel<HomeFeature> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with its store")
    // The connect button: VPNState as 0 disconnected, 1 connecting, 2 connected.
    Q_PROPERTY(int vpnState READ vpnState NOTIFY vpnStateChanged)
    Q_PROPERTY(QString buttonTitle READ buttonTitle NOTIFY buttonTitleChanged)
    Q_PROPERTY(QString buttonAccessibilityValue READ buttonAccessibilityValue NOTIFY buttonAccessibilityValueChanged)
    // The status card: NetworkStatusState as 0 unprotected, 1 initialising, 2 protected, 3 no signal.
    Q_PROPERTY(int networkStatus READ networkStatus NOTIFY networkStatusChanged)
    Q_PROPERTY(QString networkStatusText READ networkStatusText NOTIFY networkStatusTextChanged)
    Q_PROPERTY(qint64 elapsedSeconds READ elapsedSeconds NOTIFY elapsedSecondsChanged)
    // "h:mm:ss" (or "mm:ss" under an hour) of elapsedSeconds.
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedTextChanged)
    // The notice: its text (empty when none), symbol name and whether it is the kill-switch lockout.
    Q_PROPERTY(QString connectionError READ connectionError NOTIFY connectionErrorChanged)
    Q_PROPERTY(bool hasConnectionError READ hasConnectionError NOTIFY hasConnectionErrorChanged)
    Q_PROPERTY(QString connectionErrorIcon READ connectionErrorIcon NOTIFY connectionErrorIconChanged)
    Q_PROPERTY(bool isKillSwitchLockout READ isKillSwitchLockout NOTIFY isKillSwitchLockoutChanged)
    Q_PROPERTY(QString killSwitchTurnOffTitle READ killSwitchTurnOffTitle CONSTANT)
    // Location and address lines; displayIPText is the address in its display form.
    Q_PROPERTY(QString displayLocation READ displayLocation NOTIFY displayLocationChanged)
    Q_PROPERTY(QString displayIP READ displayIP NOTIFY displayIPChanged)
    Q_PROPERTY(QString displayIPText READ displayIPText NOTIFY displayIPTextChanged)
    // The address is the placeholder "—" (a rolling text rolls while it is).
    Q_PROPERTY(bool isDisplayIPPlaceholder READ isDisplayIPPlaceholder NOTIFY isDisplayIPPlaceholderChanged)
    Q_PROPERTY(bool isServerSelectorDisabled READ isServerSelectorDisabled NOTIFY isServerSelectorDisabledChanged)
    // HomeTab as 0 connection, 1 route.
    Q_PROPERTY(int selectedTab READ selectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(bool isAwaitingVPNPermission READ isAwaitingVPNPermission NOTIFY isAwaitingVPNPermissionChanged)
    // The sheets raised over Home.
    Q_PROPERTY(bool isLoginPresented READ isLoginPresented NOTIFY isLoginPresentedChanged)
    Q_PROPERTY(bool isSettingsPresented READ isSettingsPresented NOTIFY isSettingsPresentedChanged)
    Q_PROPERTY(
        bool isNetworkConfigurationPresented READ isNetworkConfigurationPresented NOTIFY isNetworkConfigurationPresentedChanged)
    // The analytics figures: the snapshot the panel's cards draw, the sheet and its erase.
    Q_PROPERTY(halvo::AnalyticsViewModel* analytics READ analytics CONSTANT)

public:
    // Takes the store by value and hands it to the base class. The bindings are set up here, so
    // the object is ready for QML once constructed.
    explicit HomeViewModel(ScopedStore<HomeFeature> store, QObject* parent = nullptr);

    // The pointer is set once in the constructor, which is why the property can be CONSTANT. This
    // object is passed as its parent, so callers must not delete it.
    AnalyticsViewModel* analytics() const { return analytics_; }

    // The getters from here on return cached copies and do not go to the store, so they are cheap
    // enough for repeated QML reads.
    int vpnState() const { return vpnState_; }
    QString buttonTitle() const { return buttonTitle_; }
    QString buttonAccessibilityValue() const { return buttonAccessibilityValue_; }
    int networkStatus() const { return networkStatus_; }
    QString networkStatusText() const { return networkStatusText_; }
    qint64 elapsedSeconds() const { return elapsedSeconds_; }
    QString elapsedText() const { return elapsedText_; }
    // Empty when there is no error, but an error could also carry an empty text;
    // hasConnectionError tells the two apart.
    QString connectionError() const { return connectionError_; }
    bool hasConnectionError() const { return hasConnectionError_; }
    // The state holds the icon as a plain string and not as an optional, so it does not tell
    // whether an error is present.
    QString connectionErrorIcon() const { return connectionErrorIcon_; }
    bool isKillSwitchLockout() const { return isKillSwitchLockout_; }
    // Depends on no state, so it is static and its property has no signal to make QML read it
    // again.
    static QString killSwitchTurnOffTitle();
    QString displayLocation() const { return displayLocation_; }
    QString displayIP() const { return displayIP_; }
    QString displayIPText() const { return displayIPText_; }
    // Decided from the raw address in the state, not from the formatted text, so a change in
    // display form does not affect it.
    bool isDisplayIPPlaceholder() const { return isDisplayIPPlaceholder_; }
    bool isServerSelectorDisabled() const { return isServerSelectorDisabled_; }
    int selectedTab() const { return selectedTab_; }
    bool isAwaitingVPNPermission() const { return isAwaitingVPNPermission_; }
    bool isLoginPresented() const { return isLoginPresented_; }
    bool isSettingsPresented() const { return isSettingsPresented_; }
    bool isNetworkConfigurationPresented() const { return isNetworkConfigurationPresented_; }

    // Needs no instance. The form changes at one hour: 3599 gives "59:59" and 3600 gives
    // "1:00:00".
    static QString elapsedTextFor(qint64 seconds);
    // A value that is none of the handled ones gives the "Not protected" text.
    static QString networkStatusTextFor(NetworkStatusState status);

    // Q_INVOKABLE lets QML call these methods. Each sends at most one action, and its effect shows
    // up only through the properties.
    Q_INVOKABLE void onAppear();
    // Sends the same action whatever the connection state is; whether the tap connects or
    // disconnects is not decided here.
    Q_INVOKABLE void buttonTapped();
    Q_INVOKABLE void clearConnectionError();
    Q_INVOKABLE void killSwitchEscapeTapped();
    Q_INVOKABLE void settingsTapped();
    Q_INVOKABLE void settingsDismissed();
    Q_INVOKABLE void networkConfigurationTapped();
    Q_INVOKABLE void networkConfigurationDismissed();
    Q_INVOKABLE void loginDismissed();
    // 1 is the route tab; all other numbers mean the connection tab.
    Q_INVOKABLE void tabSelected(int tab);
    // Accepts 0 to 2 and ignores the rest, unlike tabSelected, which falls back to a default.
    Q_INVOKABLE void routingModeSelected(int mode);

signals:
    // One signal for each property that is not CONSTANT. Its name appears both in the NOTIFY part
    // and in the constructor's binding, so a rename has to change all three places.
    void vpnStateChanged();
    void buttonTitleChanged();
    void buttonAccessibilityValueChanged();
    void networkStatusChanged();
    void networkStatusTextChanged();
    void elapsedSecondsChanged();
    void elapsedTextChanged();
    void connectionErrorChanged();
    void hasConnectionErrorChanged();
    void connectionErrorIconChanged();
    void isKillSwitchLockoutChanged();
    void displayLocationChanged();
    void displayIPChanged();
    void displayIPTextChanged();
    void isDisplayIPPlaceholderChanged();
    void isServerSelectorDisabledChanged();
    void selectedTabChanged();
    void isAwaitingVPNPermissionChanged();
    void isLoginPresentedChanged();
    void isSettingsPresentedChanged();
    void isNetworkConfigurationPresentedChanged();

private:
    // Has no default value, so a further constructor would have to set it too.
    AnalyticsViewModel* analytics_;
    // 0 is disconnected, the value held until the binding supplies one from the state.
    int vpnState_ = 0;
    QString buttonTitle_;
    QString buttonAccessibilityValue_;
    int networkStatus_ = 0;
    QString networkStatusText_;
    qint64 elapsedSeconds_ = 0;
    QString elapsedText_;
    QString connectionError_;
    bool hasConnectionError_ = false;
    QString connectionErrorIcon_;
    bool isKillSwitchLockout_ = false;
    QString displayLocation_;
    QString displayIP_;
    QString displayIPText_;
    // The only flag that starts true: until a state has been read there is no address to show.
    bool isDisplayIPPlaceholder_ = true;
    bool isServerSelectorDisabled_ = false;
    int selectedTab_ = 0;
    bool isAwaitingVPNPermission_ = false;
    bool isLoginPresented_ = false;
    bool isSettingsPresented_ = false;
    bool isNetworkConfigurationPresented_ = false;
};

} // namespace halvo
