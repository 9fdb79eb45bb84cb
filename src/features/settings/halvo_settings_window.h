#pragma once

#include "features/settings/settings_view_model.h"
#include "features/settings/settings_window_model.h"

#include <QObject>

#include <memory>

class QQmlEngine;
class QQuickView;

namespace halvo {

// The application's one settings window: a fixed, dark 900 × 600 window over the settings
// models. Showing it runs the window's appearance step, closing it the teardown; leaving the
// application or hiding the window closes an unlocked Account & Security.
class HalvoSettingsWindow : public QObject {
    Q_OBJECT

public:
    HalvoSettingsWindow(SettingsWindowHost host, SettingsWindowEnvironment environment, ScopedStore<SettingsFeature> store,
                        std::shared_ptr<UserDefaults> defaults, QObject* parent = nullptr);
    ~HalvoSettingsWindow() override;

    // True from the window's appearance to its teardown; the panel leaves the settings state alone meanwhile.
    static bool isOpen() { return SettingsWindowModel::isOpen(); }

    void show();
    // Raises and activates the window while it is on screen; a closed one stays closed.
    void raise();
    // After any change of the root: its destination, home's sign-in, home's settings state.
    void homeChanged() { windowModel_->homeChanged(); }
    SettingsWindowModel& windowModel() { return *windowModel_; }
    QQuickView* view() const { return view_; }

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void deactivated();

    std::unique_ptr<SettingsWindowModel> windowModel_;
    std::unique_ptr<SettingsViewModel> viewModel_;
    std::unique_ptr<QQmlEngine> engine_;
    QQuickView* view_ = nullptr;
};

} // namespace halvo
