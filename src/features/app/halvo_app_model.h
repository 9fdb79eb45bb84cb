#pragma once

#include "app_feature.h"
#include "features/setup/mac_install_feature.h"
#include "features/setup/mac_setup_feature.h"
#include "features/settings/halvo_settings_window.h"
#include "store/store.h"

#include <QObject>

#include <functional>
#include <memory>

namespace halvo {

// The one object that owns the running application's stores. Main thread only. The panel drives
// it: its visibility through scenePhaseChanged, each entry of the root into home through
// homeDidAppear (which the model schedules itself, one turn after it sees the change).
class HalvoAppModel : public QObject {
    Q_OBJECT

public:
    explicit HalvoAppModel(Dependencies dependencies, QObject* parent = nullptr);
    ~HalvoAppModel() override;

    Store<AppFeature>& store() { return *store_; }
    // Home's slice of the root store while Home shows; the panel makes its one HomeViewModel over it.
    ScopedStore<HomeFeature> homeStore() { return AppFeature::homeScope(*store_); }
    // The permissions set-up, one per process; the panel sends it launched and resumeTapped.
    Store<MacSetupFeature>& setupStore() { return *setup_; }
    // The install window's store while this copy does not run from its installed place.
    Store<MacInstallFeature>* installStore() { return install_.get(); }

    // Gathers the install facts and decides once: true when the install window is to be shown
    // instead of the panel; otherwise the hand-over from an installing copy finishes.
    bool startInstallGate();

    // Quitting: every store stops the effects it started. runningEffects() falls to zero once
    // their frames have ended, on the loop's next turns; only then may the stores go.
    void cancelEffects();
    int runningEffects() const;

    // Starts the root feature; the status item calls it once it exists.
    void start();
    void scenePhaseChanged(bool isVisible);
    void homeDidAppear();
    bool isPanelVisible() const { return panelVisible_; }
    void setPanelVisible(bool visible) { panelVisible_ = visible; }
    // Shows the settings window, made on the first call.
    void openSettings();
    // The settings feature's store: the root scoped to home, then to home's settings child
    // (absent while either is).
    ScopedStore<SettingsFeature> settingsStore() { return AppFeature::settingsScope(*store_); }
    HalvoSettingsWindow* settingsWindow() const { return settingsWindow_.get(); }
    // Shows the panel (the embedded sign-in lives there); set by the panel.
    void setPanelOpener(std::function<void()> opener) { panelOpener_ = std::move(opener); }

    // Every action the model sends, in order (tests).
    void setActionTap(std::function<void(const AppFeature::Action&)> tap) { tap_ = std::move(tap); }

signals:
    void settingsRequested();

private:
    void send(AppFeature::Action action);

    std::unique_ptr<Store<AppFeature>> store_;
    std::unique_ptr<Store<MacSetupFeature>> setup_;
    std::unique_ptr<Store<MacInstallFeature>> install_;
    bool panelVisible_ = false;
    bool wasHome_ = false;
    bool routeLogged_ = false;
    std::function<void(const AppFeature::Action&)> tap_;
    std::unique_ptr<HalvoSettingsWindow> settingsWindow_;
    std::function<void()> panelOpener_;
};

} // namespace halvo
