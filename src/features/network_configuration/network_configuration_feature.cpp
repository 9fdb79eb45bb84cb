/*
 * Turns the panel's actions into writes to the shared settings, and turns changes of those
 * settings into applies to the VPN. The two halves meet only in the settings: the handlers that
 * write return no effect, and the stream opened on OnAppear notices the new value and sends
 * ConnectivitySettingsChanged, which starts the apply. OnAppear must therefore have run before a
 * write can reach the VPN through this feature.
 */
#include "features/network_configuration/network_configuration_feature.h"

#include "features/network_configuration/vpn_settings_applier.h"
#include "shared/cancellation.h"
#include "store/overloaded.h"

#include <utility>

namespace halvo {

namespace {

using F = NetworkConfigurationFeature;
using Action = F::Action;
using E = Effect<Action>;

// The values whose change calls for an apply. The DNS preset is left out, so selecting another
// preset alone triggers none.
std::pair<AutoConnectMode, bool> connectivityPair(const AppSettings& s)
{
    return {s.autoConnect, s.killSwitch};
}

// Follows the shared settings and asks for an apply at each change of the kill switch or the
// auto-connect mode. The stream is opened here, in the reducer's turn, together with the baseline
// read, so no write can fall between the two.
E connectivitySync(const Shared<AppSettings>& settings)
{
    auto last = connectivityPair(settings.get());
    AsyncStream<AppSettings> changes = settings.changes();
    return E::run([last, changes](E::Send send, std::stop_token token) mutable -> QCoro::Task<void> {
               // The stream starts with the value current at subscription: the baseline itself.
               if (!co_await changes.next(token))
                   co_return;
               while (auto value = co_await changes.next(token)) {
                   const auto pair = connectivityPair(*value);
                   // The stream also delivers writes to other settings. Comparing with the last
                   // pair seen, not the first baseline, means that switching on and back off
                   // counts as two changes.
                   if (pair == last)
                       continue;
                   // A stop may be requested while a value is on its way; the check keeps a
                   // cancelled sync from sending another action.
                   if (!token.stop_requested())
                       send(F::ConnectivitySettingsChanged{});
                   last = pair;
               }
           })
        .cancellable(F::connectivitySyncId, true);
}

E applySettings(VPNSettingsApplier vpn)
{
    return E::run([vpn](E::Send, std::stop_token token) -> QCoro::Task<void> {
               try {
                   co_await vpn.applySettings(token);
               } catch (const CancellationError&) {
                   // This handler must stay ahead of the catch-all, which would otherwise swallow
                   // the cancellation and let the effect end as if it had completed normally.
                   throw;
               } catch (...) {
                   // A failed apply is silent: the profile catches up at the next apply or connect.
               }
           })
        .cancellable(F::applySettingsId, true);
}

} // namespace

// Each comparison adds 0 or 1: auto-connect off, the default DNS preset and the kill switch on
// give 1.
int NetworkConfigurationFeature::changedCount(const AppSettings& s)
{
    return int(s.autoConnect != AutoConnectMode::off) + int(s.dnsPreset != DNSPreset::default_) + int(s.killSwitch);
}

Effect<Action> NetworkConfigurationFeature::reduce(State& state, const Action& action, const Dependencies& deps)
{
    return std::visit(Overloaded{
                          [&](const KillSwitchToggled& toggled) -> E {
                              // Turning on only raises the confirmation and leaves the setting as
                              // it was until KillSwitchConfirmEnable writes it; a dismissal just
                              // lowers the flag. Turning off needs no confirmation and is written
                              // at once.
                              if (toggled.on)
                                  state.isPresentingKillSwitchConfirm = true;
                              else
                                  state.appSettings.update([](AppSettings& s) { s.killSwitch = false; });
                              return E::none();
                          },
                          [&](const AutoConnectSelected& selected) -> E {
                              state.appSettings.update([&](AppSettings& s) { s.autoConnect = selected.mode; });
                              return E::none();
                          },
                          [&](const DnsPresetSelected& selected) -> E {
                              state.appSettings.update([&](AppSettings& s) { s.dnsPreset = selected.preset; });
                              return E::none();
                          },
                          [&](const KillSwitchConfirmEnable&) -> E {
                              state.appSettings.update([](AppSettings& s) { s.killSwitch = true; });
                              state.isPresentingKillSwitchConfirm = false;
                              return E::none();
                          },
                          [&](const KillSwitchConfirmDismissed&) -> E {
                              state.isPresentingKillSwitchConfirm = false;
                              return E::none();
                          },
                          [&](const OnAppear&) -> E { return connectivitySync(state.appSettings); },
                          [&](const ConnectivitySettingsChanged&) -> E { return applySettings(deps.get<VPNSettingsApplier>()); },
                      },
                      action);
}

} // namespace halvo
