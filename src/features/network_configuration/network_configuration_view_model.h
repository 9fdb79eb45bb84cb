/*
 * Mirrors the network configuration store into cached members that QML reads as properties, and
 * turns calls from QML into feature actions. The constructor binds a projection of the state to
 * each cached member and its change signal, so values travel from store to member to signal. The
 * invokable methods only send actions and leave the members to the bindings. Because the settings
 * and the session can also change outside the store, followShared listens to both and refreshes
 * the bound values after a change.
 */
#pragma once

#include "features/network_configuration/network_configuration_feature.h"
#include "store/store_view_model.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <stop_token>

namespace halvo {

// What the connectivity module shows, from the feature's state and the shared settings and session
// it follows: the toggle, the selected rows, which lists are enabled, the badge and whether the
// confirmation replaces the rows.
class NetworkConfigurationViewModel : public StoreViewModel<NetworkConfigurationFeature> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with its store")
    Q_PROPERTY(bool killSwitchOn READ killSwitchOn NOTIFY killSwitchOnChanged)
    Q_PROPERTY(int selectedAutoConnect READ selectedAutoConnect NOTIFY selectedAutoConnectChanged)
    Q_PROPERTY(int selectedDnsPreset READ selectedDnsPreset NOTIFY selectedDnsPresetChanged)
    Q_PROPERTY(bool autoConnectEnabled READ autoConnectEnabled NOTIFY autoConnectEnabledChanged)
    Q_PROPERTY(bool dnsPresetEnabled READ dnsPresetEnabled NOTIFY dnsPresetEnabledChanged)
    Q_PROPERTY(int changedCount READ changedCount NOTIFY changedCountChanged)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY badgeTextChanged)
    Q_PROPERTY(bool badgeActive READ badgeActive NOTIFY badgeActiveChanged)
    Q_PROPERTY(bool confirming READ confirming NOTIFY confirmingChanged)
    Q_PROPERTY(QString title READ title CONSTANT)

public:
    using F = NetworkConfigurationFeature;

    explicit NetworkConfigurationViewModel(ScopedStore<F> store, QObject* parent = nullptr);
    // Requests a stop of both following coroutines, whose callbacks capture this object and must
    // not run after it is gone.
    ~NetworkConfigurationViewModel() override;

    bool killSwitchOn() const { return killSwitchOn_; }
    // Index in declaration order of AutoConnectMode; "On launch" while the kill switch is on.
    int selectedAutoConnect() const { return selectedAutoConnect_; }
    // Position in allCases<DNSPreset>(), the same numbering selectDnsPreset takes; 0 also stands
    // for a value not found there.
    int selectedDnsPreset() const { return selectedDnsPreset_; }
    // True while signed in with the kill switch off; an active kill switch fixes the mode, so
    // there is nothing to choose.
    bool autoConnectEnabled() const { return autoConnectEnabled_; }
    bool dnsPresetEnabled() const { return dnsPresetEnabled_; }
    int changedCount() const { return changedCount_; }
    // The count in the user's locale.
    QString badgeText() const { return badgeText_; }
    bool badgeActive() const { return badgeActive_; }
    bool confirming() const { return confirming_; }
    // "Config": the module's title, also the panel tile's.
    static QString title();

    Q_INVOKABLE void appear() { send(F::OnAppear{}); }
    Q_INVOKABLE void toggleKillSwitch(bool on) { send(F::KillSwitchToggled{on}); }
    // An index outside the list of cases, such as -1, is dropped without sending an action.
    Q_INVOKABLE void selectAutoConnect(int index);
    Q_INVOKABLE void selectDnsPreset(int index);
    Q_INVOKABLE void confirmKillSwitch() { send(F::KillSwitchConfirmEnable{}); }
    Q_INVOKABLE void dismissKillSwitchConfirm() { send(F::KillSwitchConfirmDismissed{}); }

signals:
    void killSwitchOnChanged();
    void selectedAutoConnectChanged();
    void selectedDnsPresetChanged();
    void autoConnectEnabledChanged();
    void dnsPresetEnabledChanged();
    void changedCountChanged();
    void badgeTextChanged();
    void badgeActiveChanged();
    void confirmingChanged();

private:
    bool killSwitchOn_ = false;
    int selectedAutoConnect_ = 0;
    int selectedDnsPreset_ = 0;
    bool autoConnectEnabled_ = false;
    bool dnsPresetEnabled_ = false;
    int changedCount_ = 0;
    QString badgeText_;
    bool badgeActive_ = false;
    bool confirming_ = false;

    using S = F::State;
    // Returns early when the state still holds the same two shared values. Otherwise it stops the
    // old pair of coroutines before starting a new pair, so that one change does not refresh
    // twice.
    void followShared(const S& state);
    struct Followed {
        Shared<AppSettings> settings;
        Shared<AuthSessionState> session;
    };
    std::optional<Followed> followed_;
    // Replaced by a fresh source for each new pair, since a stopped source cannot be used again.
    std::stop_source following_;
    Observation stateAppears_;
};

} // namespace halvo
