#pragma once

#include "features/announcements/announcements_view_model.h"
#include "features/app/app_feature.h"
#include "features/setup/mac_setup_view_model.h"
#include "features/welcome/onboarding_view_model.h"
#include "home_panel.h"
#include "panel_view_model.h"
#include "store/store.h"

#include <QObject>

#include <functional>
#include <optional>

namespace halvo {

// Feeds the panel's view model from the application's stores and sends what the panel does back
// into them. Main thread only.
class PanelBinding : public QObject {
    Q_OBJECT

public:
    // The window's part: close the panel, bring the application forward, open Settings, quit.
    struct Window {
        std::function<void()> close;
        std::function<void()> bringForward;
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    PanelBinding(Store<AppFeature>& root, Updater& updater, Window window, QObject* parent = nullptr);
    ~PanelBinding() override;

    // Home, for the tiles, Home's sheets and the connection banner (made by makeHomePanel).
    void attachHome(HomePanel* home);
    // The set-up steps: shown in the panel while presented, the finish-setup tile while pending.
    void attachSetup(Store<MacSetupFeature>& setup);
    // Whether the settings window is open (false until one is given).
    void setSettingsWindowIsOpen(std::function<bool()> isOpen) { settingsWindowIsOpen_ = std::move(isOpen); }

    PanelViewModel& viewModel() { return *viewModel_; }
    AnnouncementsViewModel& announcements() { return *announcements_; }
    // The welcome flow of the sign-in on screen: Home's sheet or the settings' sign-in while one
    // shows, else the root's.
    QObject* signIn() const;
    QObject* home() const { return home_ ? home_->homeViewModel() : nullptr; }
    QObject* server() const { return home_ ? home_->serverViewModel() : nullptr; }
    QObject* configuration() const { return home_ ? home_->configurationViewModel() : nullptr; }
    QObject* setup() const { return setupView_; }

    // The panel's inputs, from the root state as it is now.
    static PanelRoot rootOf(const AppFeature::State& state);

signals:
    // signIn(), home(), server() or configuration() changed.
    void viewsChanged();

private:
    void refresh();
    PanelActions actions();
    // Home while the root shows it.
    HomePanel* shownHome() const;

    Store<AppFeature>& root_;
    Window window_;
    std::function<bool()> settingsWindowIsOpen_;
    PanelViewModel* viewModel_ = nullptr;
    AnnouncementsViewModel* announcements_ = nullptr;
    OnboardingViewModel* rootSignIn_ = nullptr;
    HomePanel* home_ = nullptr;
    std::optional<ScopedStore<MacSetupFeature>> setup_;
    Observation setupObservation_;
    MacSetupViewModel* setupView_ = nullptr;
    // Whose sign-in signIn() gives: homeSignIn, settingsSignIn, or welcome for the root's.
    PanelScreen shownSignIn_ = PanelScreen::welcome;
    int observer_ = -1;
};

} // namespace halvo
