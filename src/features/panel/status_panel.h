#pragma once

#include "features/app/app_view_model.h"
#include "features/app/halvo_app_model.h"
#include "menu_bar_glyph.h"
#include "panel_binding.h"
#include "platform/compositor.h"
#include "platform/updater.h"
#include "platform/tray_icon.h"
#include "store/clock.h"
#include "store/view_hold.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <stop_token>

class QQmlEngine;
class QQuickView;
class QScreen;

namespace halvo {

// The tray item's look for the root's state: the VPN state and elapsed time while at home; the
// alert while set-up steps are pending or, at home, a connection error stands.
TrayAppearance trayAppearance(const AppFeature::State& root, bool setUpPending);

// The tray item and the panel it opens. With a tray host the panel is a frameless window placed
// by the item that closes when focus leaves for another program; without one it is an ordinary
// window, shown at start and kept open.
class StatusPanel : public QObject {
    Q_OBJECT

public:
    // Shows the tray item (where a host is); build() then makes the panel and starts the root, so
    // that the item comes before the QML engine; with a host, the panel's content follows on the
    // loop's first idle turn. Without a compositor given, the display's own.
    StatusPanel(HalvoAppModel& model, std::unique_ptr<TrayIcon> tray, Clock clock, std::unique_ptr<Compositor> compositor = nullptr,
                QObject* parent = nullptr);
    // Both steps at once.
    StatusPanel(HalvoAppModel& model, std::unique_ptr<TrayIcon> tray, QQmlEngine& engine, Clock clock,
                std::unique_ptr<Compositor> compositor = nullptr, QObject* parent = nullptr);
    void build(QQmlEngine& engine);
    ~StatusPanel() override;

    bool hasTrayHost() const { return trayHost_; }
    bool isPanelVisible() const;
    QQuickView* window() const { return window_; }
    TrayIcon& tray() { return *tray_; }
    PanelBinding& binding() { return *binding_; }
    Updater& updater() { return updater_; }

    void toggle();
    void show();
    void close();
    // Places the panel for its current size.
    void position();
    // The panel lost focus; `toOwnWindow` when it went to one of our menus or a window of the
    // panel's own.
    void focusLost(bool toOwnWindow);

private:
    // Settings opened from the panel comes forward now, on the next turn and 300 ms later.
    void bringSettingsForward();
    void raiseSettings();
    QCoro::Task<void> raiseSettingsLater(std::stop_token token);
    void refreshTray();
    // The panel's QML content, made once: on the first idle turn after the item, or at once when
    // the panel is asked to show before that.
    void buildContent();
    // Gives the view the view models the binding made (Home's, when it joins).
    void handViews();
    // Cuts the window to the content's corner radius.
    void applyShape();
    // The control centre floats over the desktop only where the window can be transparent.
    void followCompositor();
    void tellSceneAfterFrame();
    // The screen the panel opens on: the tray item's, else the pointer's, else the primary one.
    QScreen* panelScreen() const;

    HalvoAppModel& model_;
    std::unique_ptr<TrayIcon> tray_;
    std::unique_ptr<Compositor> compositor_;
    Clock clock_;
    bool trayHost_ = false;
    ViewHold* viewHold_ = nullptr;
    AppViewModel* viewModel_ = nullptr;
    Updater updater_;
    PanelBinding* binding_ = nullptr;
    QQuickView* window_ = nullptr;
    bool contentBuilt_ = false;
    std::optional<TrayAppearance> shownAppearance_;
    std::optional<qint64> closedOnFocusLossAtMs_;
    int observer_ = -1;
    int setupObserver_ = -1;
    QMetaObject::Connection sceneAfterFrame_;
    std::stop_source raisingLater_;
};

} // namespace halvo
