#pragma once

#include "features/home/button_feature.h"
#include "features/home/home_analytics_child.h"
#include "features/settings/settings_feature.h"
#include "features/network_configuration/network_configuration_feature.h"
#include "features/network_status/network_status_feature.h"
#include "features/server_selector/server_selector_feature.h"
#include "features/welcome/welcome_feature.h"
#include "models/app_settings.h"
#include "services/metrics/connection_metrics_store.h"
#include "shared/vpn_service.h"
#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"
#include "store/shared_task.h"
#include "store/shared_value.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace halvo {

enum class HomeTab { connection, route };

// Whether a call to the service got any answer at all.
enum class ControlPlaneOutcome { reached, unreachable };

// An error carried in an action: the error as thrown, compared by its type and case.
struct HomeError {
    std::exception_ptr error;
    QString what;

    static HomeError of(std::exception_ptr error);
    template<class E>
    static HomeError of(const E& error)
    {
        return of(std::make_exception_ptr(error));
    }
    bool operator==(const HomeError& other) const { return what == other.what; }
    friend void dumpValue(Dumper& d, const HomeError& e)
    {
        d.record(QStringLiteral("HomeError")).field(QStringLiteral("what"), e.what).end();
    }
};

// The signed-in screen: the connect button and connection state, the status card, the server
// pill, the analytics cards and the sheets raised over it. The panel draws it (HomeViewModel).
struct HomeFeature {
    struct State {
        Shared<AppSettings> appSettings = freshSettings();
        ButtonFeature::State button;
        NetworkStatusFeature::State networkStatus;
        ServerSelectorFeature::State serverSelector;
        HomeAnalyticsFeature::State analytics;
        bool isServerSelectorDisabled = false;
        HomeTab selectedTab = HomeTab::connection;
        QString userLocation = locatingText();
        QString userIP = placeholderIP();
        QString displayLocation = locatingText();
        QString displayIP = placeholderIP();
        std::optional<WelcomeFeature::State> login;
        std::optional<SettingsFeature::State> settings;
        std::optional<KeyRotationAttempt> keyRotation;
        std::optional<NetworkConfigurationFeature::State> networkConfiguration;
        bool pendingConnect = false;
        bool pendingReconnect = false;
        bool isEndingSession = false;
        std::optional<std::int64_t> resolvedNodeId;
        std::optional<std::int64_t> storedNodeId;
        VpnStatus lastVPNStatus = VpnStatus::invalid;
        bool hasObservedVPNStatus = false;
        bool isAwaitingVPNPermission = false;
        bool didAppear = false;
        std::int64_t controlPlaneFailureStreak = 0;
        bool dropsCachedConfigOnConnect = false;
        bool reviewArmedByConnect = false;
        bool reviewArmedByStop = false;
        bool reviewSkipsNextTap = false;
        bool isAnnouncementShowing = false;
        // Set with resolvedNodeId, when the running connect hands its configuration to the VPN
        // manager: from then on a reconnect must stop the tunnel rather than replace the fetch.
        bool connectHandedOver = false;
        // The VPN manager's connect that a connect effect started last. The manager skips a connect
        // while another runs, so a new one waits for an interrupted one to return. Shared by the
        // store's copies of the state; not part of its value.
        std::shared_ptr<std::optional<SharedTask<void>>> vpnConnectInFlight = std::make_shared<std::optional<SharedTask<void>>>();

        // A state on the process's settings file (the application's Home).
        static State live(const Dependencies& deps);
        // Settings of its own, in memory (tests, previews).
        static Shared<AppSettings> freshSettings();

        VPNState vpnState() const { return button.vpnState; }
        // A sheet, prompt, notice or no signal holds the user's attention over Home.
        bool isHomeBusy() const;

        friend bool operator==(const State& a, const State& b);
        friend void dumpValue(Dumper& d, const State& s);
    };

    // Child features.
    struct Button {
        ButtonFeature::Action action;
        friend bool operator==(const Button&, const Button&) = default;
    };
    struct NetworkStatus {
        NetworkStatusFeature::Action action;
        friend bool operator==(const NetworkStatus&, const NetworkStatus&) = default;
    };
    struct ServerSelector {
        ServerSelectorFeature::Action action;
        friend bool operator==(const ServerSelector&, const ServerSelector&) = default;
    };
    struct Analytics {
        HomeAnalyticsFeature::Action action;
        friend bool operator==(const Analytics&, const Analytics&) = default;
    };
    struct Login {
        WelcomeFeature::Action action;
        friend bool operator==(const Login&, const Login&) = default;
    };
    struct Settings {
        SettingsFeature::Action action;
        friend bool operator==(const Settings&, const Settings&) = default;
    };
    struct NetworkConfiguration {
        NetworkConfigurationFeature::Action action;
        friend bool operator==(const NetworkConfiguration&, const NetworkConfiguration&) = default;
    };
    // Actions with a payload.
    struct LocationLoaded {
        QString ip;
        std::optional<QString> country;
        std::optional<double> lat;
        std::optional<double> lng;
        friend bool operator==(const LocationLoaded&, const LocationLoaded&) = default;
    };
    struct ExitAddressLoaded {
        QString ip;
        friend bool operator==(const ExitAddressLoaded&, const ExitAddressLoaded&) = default;
    };
    struct DefaultServerChanged {
        DefaultServerSelection selection;
        friend bool operator==(const DefaultServerChanged&, const DefaultServerChanged&) = default;
    };
    struct ConnectionFailed {
        HomeError error;
        friend bool operator==(const ConnectionFailed&, const ConnectionFailed&) = default;
    };
    struct ResolvedNodeId {
        std::int64_t id = 0;
        friend bool operator==(const ResolvedNodeId&, const ResolvedNodeId&) = default;
    };
    struct KillSwitchChanged {
        bool on = false;
        friend bool operator==(const KillSwitchChanged&, const KillSwitchChanged&) = default;
    };
    struct ControlPlaneOutcomeReported {
        ControlPlaneOutcome outcome = ControlPlaneOutcome::reached;
        friend bool operator==(const ControlPlaneOutcomeReported&, const ControlPlaneOutcomeReported&) = default;
    };
    struct TabSelected {
        HomeTab tab = HomeTab::connection;
        friend bool operator==(const TabSelected&, const TabSelected&) = default;
    };
    struct RoutingModeSelected {
        RoutingMode mode = RoutingMode::default_;
        friend bool operator==(const RoutingModeSelected&, const RoutingModeSelected&) = default;
    };
    struct StoredConfigRebuilt {
        std::int64_t nodeId = 0;
        friend bool operator==(const StoredConfigRebuilt&, const StoredConfigRebuilt&) = default;
    };
    struct StoredConfigRebuildFailed {
        HomeError error;
        friend bool operator==(const StoredConfigRebuildFailed&, const StoredConfigRebuildFailed&) = default;
    };
#define HALVO_HOME_EVENT(Name)                                                                                                     \
    struct Name {                                                                                                                  \
        friend bool operator==(Name, Name) = default;                                                                              \
    }
    HALVO_HOME_EVENT(OnAppear);
    HALVO_HOME_EVENT(LocationLoadFailed);
    HALVO_HOME_EVENT(LoginDismissed);
    HALVO_HOME_EVENT(SettingsTapped);
    HALVO_HOME_EVENT(SettingsDismissed);
    HALVO_HOME_EVENT(NetworkConfigurationTapped);
    HALVO_HOME_EVENT(NetworkConfigurationDismissed);
    HALVO_HOME_EVENT(KillSwitchEscapeTapped);
    HALVO_HOME_EVENT(VpnPermissionPromptExpected);
    HALVO_HOME_EVENT(DnsPresetChanged);
    HALVO_HOME_EVENT(RoutingModeChanged);
    HALVO_HOME_EVENT(RefreshGeo);
    HALVO_HOME_EVENT(RearmOnDemandRequested);
    HALVO_HOME_EVENT(SurfaceConnectRequested);
    HALVO_HOME_EVENT(ReviewMomentElapsed);
    // The stop of a stop-and-reconnect has returned.
    HALVO_HOME_EVENT(ReconnectStopFinished);
#undef HALVO_HOME_EVENT

    using Action = std::variant<
        Button, NetworkStatus, ServerSelector, Analytics, LocationLoaded, ExitAddressLoaded, DefaultServerChanged, Login, Settings,
        NetworkConfiguration, ConnectionFailed, ResolvedNodeId, KillSwitchChanged, ControlPlaneOutcomeReported, TabSelected,
        RoutingModeSelected, StoredConfigRebuilt, StoredConfigRebuildFailed, OnAppear, LocationLoadFailed, LoginDismissed,
        SettingsTapped, SettingsDismissed, NetworkConfigurationTapped, NetworkConfigurationDismissed, KillSwitchEscapeTapped,
        VpnPermissionPromptExpected, DnsPresetChanged, RoutingModeChanged, RefreshGeo, RearmOnDemandRequested,
        SurfaceConnectRequested, ReviewMomentElapsed, ReconnectStopFinished>;

    // The whole reduce step: review snapshot, core, review step, both effects merged.
    static Effect<Action> reduce(State& state, const Action& action, const Dependencies& deps);

    // Cancels every long-running Home effect; the root runs it when it leaves Home.
    static Effect<Action> cancelIDs();
    static const std::vector<std::string>& cancelIdList();

    // Whether a failure got any answer from the service.
    static ControlPlaneOutcome controlPlaneOutcome(const std::exception_ptr& error);

    // Connect-failure notices: the text and symbol of an error, the rate-limit text of a wait in
    // seconds, the reason the metrics record, and the two kill-switch lockout texts.
    static QString noticeText(const std::exception_ptr& error);
    static QString noticeIcon(const std::exception_ptr& error);
    static QString rateLimitNoticeText(double wait);
    static ConnectFailureReason connectFailureReason(const std::exception_ptr& error);
    static QString killSwitchBlockedHint();
    static QString killSwitchLockoutText();

    // Texts.
    static QString locatingText();
    static QString unknownLocationText();
    static QString couldntDetermineLocationText();
    static QString placeholderIP()
    {
        return QStringLiteral("\u2014");
    }

    // Effect ids.
    static constexpr const char* vpnStatusObserverId = "home.vpnStatusObserver";
    static constexpr const char* accountObserverId = "home.accountObserver";
    static constexpr const char* appSettingsSyncId = "home.appSettingsSync";
    static constexpr const char* refreshGeoId = "home.refreshGeo";
    static constexpr const char* connectId = "home.connect";
    static constexpr const char* storeConfigId = "home.storeConfig";
    static constexpr const char* connectedDateId = "home.connectedDate";
    static constexpr const char* exitAddressId = "home.exitAddress";
    static constexpr const char* reviewMomentId = "home.reviewMoment";
};

void dumpValue(Dumper& d, const HomeFeature::State& s);

} // namespace halvo
