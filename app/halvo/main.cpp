#include "application_bus.h"
#include "launch_hook.h"

#include "design/design_system.h"
#include "design/haptics.h"
#include "features/app/halvo_app_model.h"
#include "features/setup/mac_install_view_model.h"
#include "features/panel/status_panel.h"
#include "platform/app_lifecycle.h"
#include "platform/display_rendering.h"
#include "platform/secret_service_keychain_backend.h"
#include "platform/termination_signal.h"
#include "platform/tray_icon.h"
#include "services/networking/pinned_session.h"
#include "services/settings/app_settings_storage.h"
#include "shared/build_settings.h"
#include "shared/halvo_log.h"
#include "shared/localization.h"
#include "shared/shared_keychain.h"
#include "store/async_stream.h"
#include "store/cancellation.h"
#include "store/clock.h"
#include "store/dependencies.h"
#include "store/store_core.h"
#include "store/worker.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThreadPool>
#include <QTimer>

#include <memory>

using namespace halvo;

namespace {

// SIGTERM and SIGINT quit through the event loop, so the panel and the stores end in order.
void quitOnTerminate(QApplication& app)
{
    TerminationSignal::observe(&app, [&app] {
        HalvoLog::notice(HalvoLog::app(), QStringLiteral("app: asked to end — quitting"));
        app.quit();
    });
}

// The design system's haptics switch follows the user's preference for the whole run.
QCoro::Task<void> followHaptics(AsyncStream<AppSettings> settings, std::stop_token token)
{
    try {
        while (auto value = co_await settings.next(token))
            Haptics::instance().setEnabled(value->haptics);
    } catch (const CancellationError&) {
    }
}

void followHapticsPreference(const Dependencies& deps, std::stop_token token)
{
    auto settings = AppSettingsStorage::key(deps);
    Haptics::instance().setEnabled(settings.get().haptics);
    followHaptics(settings.changes(), std::move(token)); // runs until the end of the run
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    launchHook(app);
    QApplication::setQuitOnLastWindowClosed(false);
    const auto& settings = BuildSettings::live();
    QApplication::setApplicationName(settings.displayName.isEmpty() ? QStringLiteral("Halvo") : settings.displayName);
    QApplication::setDesktopFileName(settings.bundleIdentifier);
    LogStore::install();
    // Without direct rendering OpenGL is drawn by the CPU once the driver has compiled every
    // shader: the software renderer draws the panel sooner. A backend the user chose stays.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")
        && !DisplayRendering::isDirect()) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        HalvoLog::notice(HalvoLog::app(), QStringLiteral("app: no direct rendering on this display — drawing in software"));
    }
    Localization::install();
    quitOnTerminate(app);

    // What this copy shows when asked to come forward: the install window when it has one, else
    // the panel, or the panel as soon as it is built.
    std::unique_ptr<StatusPanel> panel;
    std::unique_ptr<QObject> installWindow;
    bool showPanelWhenBuilt = false;
    const auto comeForward = [&] {
        if (auto* window = qobject_cast<QWindow*>(installWindow.get())) {
            HalvoLog::notice(HalvoLog::app(), QStringLiteral("app: asked to show the install window"));
            window->show();
            window->raise();
            window->requestActivate();
            return;
        }
        HalvoLog::notice(HalvoLog::app(), QStringLiteral("app: asked to open the panel"));
        if (panel)
            panel->show();
        else
            showPanelWhenBuilt = true;
    };
    auto busHost = std::make_unique<QObject>();
    new ApplicationBus(busHost.get(), {comeForward, [&app] { app.quit(); }});

    // One running copy per executable: a second start opens the first one's panel and ends. The
    // object that answers is on the bus before the name, so whoever finds the name is answered.
    // A first copy that does not answer still holds the name: this start can never take its
    // place, and ends rather than run beside it. A first copy that lets the name go while asked
    // (it is quitting) leaves it to this start, which runs only once it holds it.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString busName = ApplicationBus::busName(settings.bundleIdentifier, QApplication::applicationFilePath());
    if (bus.isConnected()) {
        bus.registerObject(ApplicationBus::objectPath(busName), busHost.get());
        if (!bus.registerService(busName)) {
            constexpr int answerMs = 3000;
            if (ApplicationBus::activateRunning(bus, busName, answerMs))
                return 0;
            if (!bus.registerService(busName)) {
                HalvoLog::error(
                    HalvoLog::app(),
                    QStringLiteral("app: another copy holds %1 but does not answer — not starting a second copy").arg(busName));
                return 1;
            }
        }
    }

    // The copy that stays: its fonts register and TLS loads while the rest starts.
    DesignSystem::prepareFonts();
    PinnedSession::prepareTlsInBackground();
    SharedKeychain::installBackend(SecretServiceKeychainBackend::live());
    // The access group's probe goes through the Secret Service: on a pool thread, while the rest
    // starts, so the launch's key read finds the group ready.
    SharedKeychain::prepareAccessGroup();

    if (bus.isConnected())
        DesignSystem::followDesktopSettings();
    // The QML engine is made when first needed, after the tray item: the desktop shows the item
    // while the panel is built.
    std::unique_ptr<QQmlEngine> engine;
    const auto qml = [&engine]() -> QQmlEngine& {
        if (!engine) {
            engine = std::make_unique<QQmlEngine>();
            DesignSystem::install(*engine);
        }
        return *engine;
    };

    auto model = std::make_unique<HalvoAppModel>(Dependencies::live());
    std::stop_source running;
    followHapticsPreference(model->store().dependencies(), running.get_token());
    // A copy outside its installed place shows only the install window.
    std::unique_ptr<MacInstallViewModel> install;
    // Launching has finished once the loop turns: the tray item and panel come then, and with
    // them the root feature's first action.
    AppLifecycle::launch(
        [&] {
            if (!model->startInstallGate())
                return;
            install = std::make_unique<MacInstallViewModel>(*model->installStore());
            QQmlComponent component(&qml(), QUrl(QStringLiteral("qrc:/qt/qml/Halvo/Features/Setup/MacInstallWindow.qml")));
            installWindow.reset(
                component.createWithInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(install.get())}}));
            if (!installWindow)
                HalvoLog::fault(HalvoLog::app(), QStringLiteral("app: install window — %1").arg(component.errorString()));
        },
        [&] {
            if (install)
                return;
            panel = std::make_unique<StatusPanel>(*model, TrayIcon::live(), Clock::liveValue());
            panel->build(qml());
            if (showPanelWhenBuilt)
                panel->show();
            HalvoLog::notice(HalvoLog::app(), panel->hasTrayHost()
                                                  ? QStringLiteral("app: tray item shown")
                                                  : QStringLiteral("app: no tray host — showing the panel as a window"));
        });

    const int code = app.exec();
    // Work in flight ends in order: the views go, every store stops its effects and the requests
    // still out end, and the loop turns until the effects' frames have ended (a keychain call
    // they waited for may still run); only then do the stores and the clients they hold go.
    panel.reset();
    installWindow.reset();
    install.reset();
    // A start from now on becomes the one copy: the name goes before the wait for work in flight,
    // and with it the object, whose calls still queued here are refused rather than answered by a
    // copy that is ending.
    if (bus.isConnected()) {
        bus.unregisterService(busName);
        bus.unregisterObject(ApplicationBus::objectPath(busName));
    }
    busHost.reset();
    running.request_stop();
    model->cancelEffects();
    PinnedSession::shared().cancelAll();
    {
        QTimer tick; // the loop wakes to check even when nothing is posted
        tick.start(50);
        QDeadlineTimer deadline(10000);
        while (model->runningEffects() > 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (const int left = model->runningEffects(); left > 0)
        HalvoLog::error(HalvoLog::app(), QStringLiteral("app: %1 effects still running at the end").arg(left));
    model.reset();
    // Counted as the model goes, before a call still running can end and let a frame that waited
    // for it end too: a store alive now was held past its owner.
    if (const int alive = storeCoresAlive(); alive > 0)
        HalvoLog::error(HalvoLog::app(), QStringLiteral("app: %1 stores outlive the model").arg(alive));
    // A keychain call its caller stopped waiting for ends here, and its answer reaches no one.
    if (const int calls = workerPool().activeThreadCount(); calls > 0)
        HalvoLog::notice(HalvoLog::app(), QStringLiteral("app: waiting for %1 calls still running on worker threads").arg(calls));
    workerPool().waitForDone(10000);
    QCoreApplication::processEvents();
    // A quit soon after the start may find the fonts still registering.
    QThreadPool::globalInstance()->waitForDone();
    return code;
}
