#pragma once

#include "models/app_settings.h"
#include "models/auth_models.h"
#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"
#include "store/shared_value.h"

#include <variant>

namespace halvo {

// The panel's connectivity settings: kill switch (turning it on asks first), auto-connect and DNS
// filter, kept in the shared settings. While open it follows those settings and applies every
// change of the kill switch or the auto-connect mode, whoever wrote it, to the VPN.
struct NetworkConfigurationFeature {
    static constexpr const char* connectivitySyncId = "networkConfiguration.connectivitySync";
    static constexpr const char* applySettingsId = "networkConfiguration.applySettings";

    struct State {
        // The shared settings every part of the application reads and writes.
        Shared<AppSettings> appSettings;
        // The signed-in session; only read.
        Shared<AuthSessionState> authSession;
        bool isPresentingKillSwitchConfirm = false;

        friend bool operator==(const State& a, const State& b)
        {
            return a.appSettings.get() == b.appSettings.get() && a.authSession.get() == b.authSession.get()
                && a.isPresentingKillSwitchConfirm == b.isPresentingKillSwitchConfirm;
        }
        friend void dumpValue(Dumper& d, const State& s)
        {
            d.record(QStringLiteral("NetworkConfigurationFeature::State"))
                .field(QStringLiteral("killSwitch"), s.appSettings.get().killSwitch)
                .field(QStringLiteral("autoConnect"), rawValue(s.appSettings.get().autoConnect))
                .field(QStringLiteral("dnsPreset"), rawValue(s.appSettings.get().dnsPreset))
                .field(QStringLiteral("signedIn"), s.authSession.get().accessToken.has_value())
                .field(QStringLiteral("isPresentingKillSwitchConfirm"), s.isPresentingKillSwitchConfirm)
                .end();
        }
    };

    struct KillSwitchToggled {
        bool on = false;
        friend bool operator==(KillSwitchToggled, KillSwitchToggled) = default;
    };
    struct AutoConnectSelected {
        AutoConnectMode mode = AutoConnectMode::off;
        friend bool operator==(AutoConnectSelected, AutoConnectSelected) = default;
    };
    struct DnsPresetSelected {
        DNSPreset preset = DNSPreset::default_;
        friend bool operator==(DnsPresetSelected, DnsPresetSelected) = default;
    };
    struct OnAppear {
        friend bool operator==(OnAppear, OnAppear) = default;
    };
    struct ConnectivitySettingsChanged {
        friend bool operator==(ConnectivitySettingsChanged, ConnectivitySettingsChanged) = default;
    };
    struct KillSwitchConfirmEnable {
        friend bool operator==(KillSwitchConfirmEnable, KillSwitchConfirmEnable) = default;
    };
    struct KillSwitchConfirmDismissed {
        friend bool operator==(KillSwitchConfirmDismissed, KillSwitchConfirmDismissed) = default;
    };
    using Action = std::variant<KillSwitchToggled, AutoConnectSelected, DnsPresetSelected, OnAppear, ConnectivitySettingsChanged,
                                KillSwitchConfirmEnable, KillSwitchConfirmDismissed>;

    static Effect<Action> reduce(State& state, const Action& action, const Dependencies& deps);

    // How many of the three connectivity options differ from their defaults (0 to 3).
    static int changedCount(const AppSettings& settings);
};

} // namespace halvo
