#include "status_panel.h"

#include "features/settings/halvo_settings_window.h"
#include "panel_home.h"

#include "design/colors.h"
#include "panel_placement.h"
#include "shared/cancellation.h"
#include "shared/halvo_log.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QMenu>
#include <QQuickView>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace halvo {

namespace {

qint64 millis(Clock::Instant t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t).count();
}

// Whether our symbolic icon is installed, asked of the data folders directly: a first question to
// the icon theme reads the whole theme, and the item's first appearance waited for it.
bool glyphIconInstalled()
{
    static const bool installed = !QStandardPaths::locate(
                                       QStandardPaths::GenericDataLocation,
                                       QStringLiteral("icons/hicolor/scalable/apps/" HALVO_GLYPH_ICON_NAME ".svg"))
                                       .isEmpty();
    return installed;
}

QIcon trayIcon(const TrayAppearance& look)
{
    // The template look is the installed symbolic icon, which the desktop recolours to match
    // its panel; the outline is drawn where it is not installed.
    if (!look.tinted && !look.alert && glyphIconInstalled())
        return QIcon::fromTheme(QStringLiteral(HALVO_GLYPH_ICON_NAME));
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        const QColor tint = look.tinted ? Color::accentSecondary() : QGuiApplication::palette().color(QPalette::WindowText);
        QImage image = MenuBarGlyph::image(size, tint);
        if (look.alert) {
            // Hosts draw no title beside the item: the alert mark becomes a badge.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            const qreal d = size * 0.55;
            const QRectF badge(size - d, 0, d, d);
            p.setPen(Qt::NoPen);
            p.setBrush(Color::accentTertiary());
            p.drawEllipse(badge);
            // The mark is drawn, not set in a font: a font here would be the desktop's, matched
            // against every installed font before the item first shows.
            p.setBrush(Qt::white);
            const qreal stroke = d * 0.16;
            const qreal x = badge.center().x();
            p.drawRoundedRect(QRectF(x - stroke / 2, badge.top() + d * 0.18, stroke, d * 0.44), stroke / 2, stroke / 2);
            p.drawEllipse(QPointF(x, badge.top() + d * 0.78), stroke * 0.6, stroke * 0.6);
        }
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// Whether the window that took the focus keeps the panel open: one of our pop-up menus (opened
// from it) or a window of the panel's own. Any other window, ours (Settings) or another
// program's, closes it.
bool keepsPanelOpen(const QWindow* focus, const QWindow* panel)
{
    if (!focus)
        return false;
    for (const QWindow* w = focus; w; w = w->transientParent()) {
        if (w == panel)
            return true;
    }
    const QWidgetList widgets = QApplication::topLevelWidgets();
    return std::any_of(widgets.begin(), widgets.end(),
                       [focus](const QWidget* w) { return qobject_cast<const QMenu*>(w) && w->windowHandle() == focus; });
}

} // namespace

StatusPanel::StatusPanel(HalvoAppModel& model, std::unique_ptr<TrayIcon> tray, QQmlEngine& engine, Clock clock,
                         std::unique_ptr<Compositor> compositor, QObject* parent)
    : StatusPanel(model, std::move(tray), std::move(clock), std::move(compositor), parent)
{
    build(engine);
}

StatusPanel::StatusPanel(HalvoAppModel& model, std::unique_ptr<TrayIcon> tray, Clock clock, std::unique_ptr<Compositor> compositor,
                         QObject* parent)
    : QObject(parent), model_(model), tray_(std::move(tray)), compositor_(std::move(compositor)), clock_(std::move(clock)),
      trayHost_(tray_->isAvailable())
{
    // The item first: the desktop shows it while the panel and its view are built.
    observer_ = model_.store().observe([this](const AppFeature::State&) { refreshTray(); });
    setupObserver_ = model_.setupStore().observe([this](const MacSetupFeature::State&) { refreshTray(); });
    refreshTray();
    if (trayHost_)
        tray_->show();
}

void StatusPanel::build(QQmlEngine& engine)
{
    // After the item: asking the display costs round trips.
    if (!compositor_)
        compositor_ = Compositor::live();
    // The panel's view models, held back while it is hidden (as it starts with a tray host).
    viewHold_ = new ViewHold(this);
    if (trayHost_)
        viewHold_->hold();
    viewModel_ = new AppViewModel(model_.store(), viewHold_);
    // Without a tray host nothing could open the panel again: it stays when Escape or the settings
    // would close it.
    const auto closeFromView = [this] {
        if (trayHost_)
            close();
    };
    binding_ = new PanelBinding(model_.store(), updater_,
                                PanelBinding::Window{closeFromView, [this] { bringSettingsForward(); },
                                                     [this] { model_.openSettings(); }, [] { QCoreApplication::quit(); }},
                                viewHold_);
    binding_->attachSetup(model_.setupStore());
    binding_->attachHome(makeHomePanel(model_.homeStore(), this));
    binding_->setSettingsWindowIsOpen([] { return HalvoSettingsWindow::isOpen(); });
    followCompositor();
    connect(compositor_.get(), &Compositor::compositedChanged, this, [this] { followCompositor(); });
    // The root starts before the view is made: the view is built for the screen the root is at,
    // while the panel's QML may still be loading on the engine's loader thread.
    model_.start();
    // The set-up loads its progress and starts watching once, with the panel that shows it.
    model_.setupStore().send(MacSetupFeature::Launched{});
    window_ = new QQuickView(&engine, nullptr);
    // The settings' sign-in lives in the panel: the settings window opens it through the model.
    model_.setPanelOpener([self = QPointer<StatusPanel>(this)] {
        if (self)
            self->show();
    });
    window_->setTitle(QStringLiteral("Halvo"));
    window_->setResizeMode(QQuickView::SizeViewToRootObject);
    if (trayHost_) {
        window_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        // A window with an alpha channel from the start, so a compositor that starts later can
        // show through it; until then the content paints its background.
        window_->setColor(Qt::transparent);
    }
    window_->setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(viewModel_)},
                                   {QStringLiteral("panel"), QVariant::fromValue(&binding_->viewModel())},
                                   {QStringLiteral("announcements"), QVariant::fromValue(&binding_->announcements())},
                                   {QStringLiteral("signIn"), QVariant::fromValue(binding_->signIn())},
                                   {QStringLiteral("setup"), QVariant::fromValue(binding_->setup())}});
    connect(binding_, &PanelBinding::viewsChanged, this, [this] { handViews(); });
    connect(&binding_->viewModel(), &PanelViewModel::contentChanged, this, [this] { applyShape(); });

    connect(window_, &QWindow::widthChanged, this, [this] {
        position();
        applyShape();
    });
    connect(window_, &QWindow::heightChanged, this, [this] {
        position();
        applyShape();
    });
    connect(window_, &QWindow::activeChanged, this, [this] {
        if (!window_->isActive() && window_->isVisible())
            focusLost(keepsPanelOpen(QGuiApplication::focusWindow(), window_));
    });
    connect(window_, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible) {
            viewHold_->release();
        } else {
            disconnect(sceneAfterFrame_);
            viewHold_->hold();
        }
        binding_->viewModel().setPanelVisible(visible);
        if (!visible && model_.isPanelVisible())
            model_.scenePhaseChanged(false);
    });
    connect(tray_.get(), &TrayIcon::activated, this, &StatusPanel::toggle);
    // When the panel first shows on screen, for measuring the start.
    connect(
        window_, &QQuickWindow::frameSwapped, this,
        [] { HalvoLog::info(HalvoLog::app(), QStringLiteral("app: panel window drawn")); }, Qt::SingleShotConnection);

    if (trayHost_) {
        // The item shows from the least it needs: the panel's content is built on the loop's
        // first idle turn, before any click can ask for it.
        QTimer::singleShot(0, this, [this] { buildContent(); });
        return;
    }
    buildContent();
    show();
}

void StatusPanel::buildContent()
{
    if (contentBuilt_)
        return;
    contentBuilt_ = true;
    window_->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Halvo/Features/Panel/HalvoMenuBarView.qml")));
    if (window_->status() == QQuickView::Error) {
        for (const auto& e : window_->errors())
            HalvoLog::error(HalvoLog::app(), QStringLiteral("panel: %1").arg(e.toString()));
    }
    // Home was attached before the view existed: without this the control centre has no Home to
    // draw and stays blank.
    handViews();
    position();
}

StatusPanel::~StatusPanel()
{
    raisingLater_.request_stop();
    // Taking the window down at the end of the run is not the panel closing: nothing more goes
    // to the stores, whose effects would outlive them.
    if (window_)
        disconnect(window_, nullptr, this, nullptr);
    model_.store().unobserve(observer_);
    model_.setupStore().unobserve(setupObserver_);
    delete window_;
}

bool StatusPanel::isPanelVisible() const
{
    return window_ && window_->isVisible();
}

void StatusPanel::toggle()
{
    if (isPanelVisible()) {
        close();
        return;
    }
    if (!PanelCloseRule::clickReopens(closedOnFocusLossAtMs_, millis(clock_.now())))
        return;
    show();
}

void StatusPanel::show()
{
    // Not built yet: nothing to show.
    if (!window_)
        return;
    closedOnFocusLossAtMs_.reset();
    // The user came back to the panel: the settings window opened from it earlier no longer
    // takes the focus.
    raisingLater_.request_stop();
    raisingLater_ = std::stop_source();
    // A click before the first idle turn builds the content now.
    buildContent();
    if (window_->isVisible()) {
        window_->raise();
        window_->requestActivate();
        return;
    }
    // Current before the first frame: the view takes what waited while it was hidden.
    viewHold_->release();
    position();
    window_->show();
    window_->raise();
    window_->requestActivate();
    tellSceneAfterFrame();
}

void StatusPanel::tellSceneAfterFrame()
{
    // The model hears of it once the panel has drawn: what that starts (Home's refresh, the
    // server list's pings) does not hold up the first frame.
    disconnect(sceneAfterFrame_);
    sceneAfterFrame_ = connect(
        window_, &QQuickWindow::frameSwapped, this,
        [this] {
            disconnect(sceneAfterFrame_);
            if (window_->isVisible() && !model_.isPanelVisible())
                model_.scenePhaseChanged(true);
        },
        Qt::QueuedConnection);
}

void StatusPanel::close()
{
    if (!window_ || !window_->isVisible())
        return;
    window_->hide(); // the visibility handler tells the model
}

void StatusPanel::bringSettingsForward()
{
    // Now, once the panel has gone (next turn) and once more a moment later: a desktop may hold
    // back the first requests while the panel still has the focus.
    raiseSettings();
    QTimer::singleShot(0, this, [this, token = raisingLater_.get_token()] {
        if (!token.stop_requested())
            raiseSettings();
    });
    raiseSettingsLater(raisingLater_.get_token());
}

void StatusPanel::raiseSettings()
{
    if (HalvoSettingsWindow* settings = model_.settingsWindow())
        settings->raise();
}

QCoro::Task<void> StatusPanel::raiseSettingsLater(std::stop_token token)
{
    QPointer<StatusPanel> self(this);
    const Clock clock = clock_;
    try {
        co_await clock.sleep(std::chrono::milliseconds(300), token);
    } catch (const CancellationError&) {
        co_return;
    }
    if (self && !token.stop_requested())
        self->raiseSettings();
}

void StatusPanel::focusLost(bool toOwnWindow)
{
    if (!PanelCloseRule::closesOnFocusLoss(toOwnWindow, trayHost_))
        return;
    closedOnFocusLossAtMs_ = millis(clock_.now());
    close();
}

QScreen* StatusPanel::panelScreen() const
{
    if (!trayHost_)
        return window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    const auto anchor = tray_->geometry();
    QScreen* screen = anchor ? QGuiApplication::screenAt(anchor->center()) : QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen : QGuiApplication::primaryScreen();
}

void StatusPanel::position()
{
    if (!window_)
        return;
    QScreen* screen = panelScreen();
    if (!screen)
        return;
    // A screen shorter than the content would cut it off: the view scrolls within the cap instead.
    if (QQuickItem* root = window_->rootObject())
        root->setProperty("maxHeight", panelHeightCap(screen->availableGeometry()));
    if (!trayHost_)
        return;
    window_->setPosition(placePanel(tray_->geometry(), screen->availableGeometry(), window_->size()));
}

void StatusPanel::handViews()
{
    QQuickItem* root = window_->rootObject();
    if (!root)
        return;
    root->setProperty("signIn", QVariant::fromValue<QObject*>(binding_->signIn()));
    root->setProperty("home", QVariant::fromValue<QObject*>(binding_->home()));
    root->setProperty("server", QVariant::fromValue<QObject*>(binding_->server()));
    root->setProperty("configuration", QVariant::fromValue<QObject*>(binding_->configuration()));
    root->setProperty("setup", QVariant::fromValue<QObject*>(binding_->setup()));
}

void StatusPanel::applyShape()
{
    // Rounded corners need the window itself cut: nothing but the platform can clear them.
    if (!trayHost_)
        return;
    const int radius = binding_->viewModel().radius();
    if (radius <= 0) {
        window_->setMask(QRegion());
        return;
    }
    QPainterPath outline;
    outline.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(window_->size())), radius, radius);
    window_->setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void StatusPanel::followCompositor()
{
    // A transparent window needs a tray host's frameless panel and a compositor to see through
    // it; an ordinary window keeps the painted look.
    binding_->viewModel().setTranslucentWindow(trayHost_ && compositor_->isComposited());
}

void StatusPanel::refreshTray()
{
    // Until the set-up has loaded its progress every step reads as pending: no alert for that.
    const auto& setup = model_.setupStore().state();
    const auto look = trayAppearance(model_.store().state(), setup.didLaunch && setup.hasPendingSteps());
    if (!shownAppearance_ || shownAppearance_->tinted != look.tinted || shownAppearance_->alert != look.alert)
        tray_->setIcon(trayIcon(look));
    if (!shownAppearance_ || shownAppearance_->hostText != look.hostText)
        tray_->setToolTip(look.hostText);
    shownAppearance_ = look;
}

TrayAppearance trayAppearance(const AppFeature::State& root, bool setUpPending)
{
    const HomeFeature::State* home = root.home();
    if (!home)
        return TrayAppearance::of(std::nullopt, 0, setUpPending);
    const auto vpn = [&] {
        switch (home->vpnState()) {
        case VPNState::connecting: return TrayVpnState::connecting;
        case VPNState::connected: return TrayVpnState::connected;
        case VPNState::disconnected: break;
        }
        return TrayVpnState::disconnected;
    }();
    return TrayAppearance::of(vpn, home->networkStatus.elapsedSeconds,
                              setUpPending || home->networkStatus.connectionError.has_value());
}

} // namespace halvo
