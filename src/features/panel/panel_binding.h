#pragma once

#include "features/announcements/announcements_view_model.h"
#include "features/app/halvo_app_model.h"
#include "features/welcome/onboarding_view_model.h"
#include "panel_view_model.h"

#include <QObject>

#include <functional>

namespace halvo {

// Feeds the panel's view model from the application's stores and sends what the panel does back
// into them. Main thread only.
class PanelBinding : public QObject {
    Q_OBJECT

public:
    // `window` runs the window's part: close the panel, bring the application forward.
    struct Window {
        std::function<void()> close;
        std::function<void()> bringForward;
        std::function<void()> quit;
    };

    PanelBinding(HalvoAppModel& model, Updater& updater, Window window, QObject* parent = nullptr);
    ~PanelBinding() override;

    PanelViewModel& viewModel() { return *viewModel_; }
    AnnouncementsViewModel& announcements() { return *announcements_; }
    // The welcome flow of the sign-in on screen.
    OnboardingViewModel* signIn() const { return rootSignIn_; }
    // Whether the settings window is open (false until one is given).
    void setSettingsWindowIsOpen(std::function<bool()> isOpen) { settingsWindowIsOpen_ = std::move(isOpen); }

    // The panel's inputs, from the root state as it is now.
    static PanelRoot rootOf(const AppFeature::State& state);
    static std::optional<PanelHome> homeOf(const AppFeature::State& state);

private:
    void refresh(const AppFeature::State& state);
    PanelActions actions();

    HalvoAppModel& model_;
    Window window_;
    std::function<bool()> settingsWindowIsOpen_;
    PanelViewModel* viewModel_ = nullptr;
    AnnouncementsViewModel* announcements_ = nullptr;
    OnboardingViewModel* rootSignIn_ = nullptr;
    int observer_ = -1;
};

} // namespace halvo
