#pragma once

#include "features/home/home_feature.h"
#include "home_panel.h"
#include "mac_notice.h"
#include "panel_content.h"
#include "store/scoped_store.h"

#include <optional>

namespace halvo {

// What the panel reads of Home's state, and what it sends to Home's store.
namespace PanelHomeState {

PanelHome of(const HomeFeature::State& state);
std::optional<MacNotice> notice(const HomeFeature::State& state);
// Connectivity settings that differ from their defaults.
int changedCount(const HomeFeature::State& state);
bool snapshotEmpty(const HomeFeature::State& state);

// Back in one of Home's sheets.
void back(const ScopedStore<HomeFeature>& home, PanelBack back);
void notice(const ScopedStore<HomeFeature>& home, MacNotice::Action action);
// Closes an open network configuration; nothing when none is open.
void dismissNetworkConfiguration(const ScopedStore<HomeFeature>& home);
// Cancels the kill-switch confirmation of an open network configuration; false when none asks.
bool cancelConfirmation(const ScopedStore<HomeFeature>& home);
void openNetworkConfiguration(const ScopedStore<HomeFeature>& home);
void settingsDismissed(const ScopedStore<HomeFeature>& home);
// The connect tile: a tap of Home's button, or Settings where a sign-in waits (`openSettings`).
void connect(const ScopedStore<HomeFeature>& home, const std::function<void()>& openSettings);

ScopedStore<ServerSelectorFeature> serverSelector(const ScopedStore<HomeFeature>& home);
ScopedStore<NetworkConfigurationFeature> networkConfiguration(const ScopedStore<HomeFeature>& home);
ScopedStore<WelcomeFeature> login(const ScopedStore<HomeFeature>& home);
// The settings' embedded sign-in, reached through Home's settings child.
ScopedStore<WelcomeFeature> settingsLogin(const ScopedStore<HomeFeature>& home);

} // namespace PanelHomeState

// The panel's view of Home over Home's store.
HomePanel* makeHomePanel(ScopedStore<HomeFeature> home, QObject* parent);

} // namespace halvo
