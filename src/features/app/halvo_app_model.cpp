/*
 * Owns the application's stores and turns panel events into actions on them. Root actions go
 * through one private send, where a tap can see them first; the set-up store is sent to directly.
 * An observer on the root store notices the entry into home, schedules homeDidAppear for it and
 * tells the settings window about changes. The install store exists only when startInstallGate
 * decides that this copy must not run from where it is.
 */
#include "halvo_app_model.h"

#include "features/home/home_settings_scope.h"
#include "features/setup/mac_installer.h"
#include "platform/installer.h"
#include "shared/build_settings.h"
#include "platform/device_info.h"
#include "platform/open_url_client.h"
#include "platform/user_defaults.h"
#include "services/auth/auth_session.h"
#include "services/networking/app_config.h"
#include "shared/halvo_log.h"
#include "store/clock.h"

#include <QTimer>

namespace halvo {

namespace {

// Wraps a selector action twice, for home and then for the root, because send takes root actions.
AppFeature::Action selector(ServerSelectorFeature::Action action)
{
    return AppFeature::HomeChild{HomeFeature::ServerSelector{std::move(action)}};
}

} // namespace

// The dependencies are copied into the root store and then moved into the set-up store. Members
// are initialised in declaration order, so store_ must stay declared before setup_, or the root
// store would copy a moved-from object.
HalvoAppModel::HalvoAppModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), store_(std::make_unique<Store<AppFeature>>(AppFeature::State{}, dependencies)),
      setup_(std::make_unique<Store<MacSetupFeature>>(MacSetupFeature::State{}, std::move(dependencies)))
{
    store_->observe([this](const AppFeature::State& state) {
        const bool home = state.isHome();
        if (!routeLogged_ && (home || state.welcome())) {
            routeLogged_ = true;
            HalvoLog::notice(HalvoLog::app(), QStringLiteral("app: launch route — %1").arg(home ? u"home" : u"welcome"));
        }
        // Only the step from not-home to home counts, so wasHome_ is updated after this test. The
        // zero timer keeps homeDidAppear from sending into the store from within its own observer,
        // and the context object drops the call if the model is gone.
        if (home && !wasHome_)
            QTimer::singleShot(0, this, [this] { homeDidAppear(); });
        wasHome_ = home;
        // The destination, home's sign-in and home's settings state all live in the root.
        if (settingsWindow_)
            settingsWindow_->homeChanged();
    });
}

HalvoAppModel::~HalvoAppModel() = default;

bool HalvoAppModel::startInstallGate()
{
    const Dependencies& deps = store_->dependencies();
    const Installer& installer = deps.get<Installer>();
    AppInstallLocation::Facts facts = MacInstaller::currentFacts(installer);
    if (std::holds_alternative<AppInstallLocation::RunHere>(AppInstallLocation::decide(facts))) {
        MacInstaller::finishRelaunch(installer, deps.get<Clock>(), BuildSettings::live().bundleIdentifier);
        return false;
    }
    install_ = std::make_unique<Store<MacInstallFeature>>(MacInstallFeature::State::initial(std::move(facts)), deps);
    return true;
}

void HalvoAppModel::cancelEffects()
{
    store_->cancelEffects();
    setup_->cancelEffects();
    if (install_)
        install_->cancelEffects();
}

int HalvoAppModel::runningEffects() const
{
    return store_->runningEffects() + setup_->runningEffects() + (install_ ? install_->runningEffects() : 0);
}

void HalvoAppModel::start()
{
    send(AppFeature::OnAppear{});
}

void HalvoAppModel::send(AppFeature::Action action)
{
    // The tap must run first, since the move below may empty the action.
    if (tap_)
        tap_(action);
    store_->send(std::move(action));
}

void HalvoAppModel::scenePhaseChanged(bool isVisible)
{
    // Remembered even when home is not showing, so homeDidAppear can later tell the selector that
    // the panel is hidden.
    panelVisible_ = isVisible;
    send(AppFeature::ScenePhaseChanged{isVisible ? AppFeature::ScenePhase::active : AppFeature::ScenePhase::background});
    setup_->send(MacSetupFeature::PanelVisibilityChanged{isVisible});
    if (!store_->state().isHome())
        return;
    send(selector(ServerSelectorFeature::WindowVisibilityChanged{isVisible}));
    if (isVisible)
        send(selector(ServerSelectorFeature::OnAppear{}));
}

void HalvoAppModel::homeDidAppear()
{
    // Sent before the selector's OnAppear, so it already knows the panel is hidden when it starts.
    if (!panelVisible_)
        send(selector(ServerSelectorFeature::WindowVisibilityChanged{false}));
    send(AppFeature::HomeChild{HomeFeature::OnAppear{}});
    send(selector(ServerSelectorFeature::OnAppear{}));
}

void HalvoAppModel::openSettings()
{
    if (!settingsWindow_) {
        const Dependencies& deps = store_->dependencies();
        const DeviceInfo device = deps.get<DeviceInfo>();
        const OpenURLClient opener = deps.get<OpenURLClient>();
        // The texts are read once, when the window is made. The account id is a function, so a
        // later sign-in is seen.
        SettingsWindowEnvironment environment{AppConfig::supportEmail(),
                                              AppConfig::supportChatURL(),
                                              deps.get<AppVersionInfo>().versionText(),
                                              device.osVersion(),
                                              device.model(),
                                              [] { return AuthSession::current().accountId; },
                                              [opener](const QUrl& url) { opener.open(url); }};
        // Also when the panel is open: without a tray host it is an ordinary window that may lie
        // behind the settings window, and the opener raises and activates it.
        auto host = HomeSettingsScope::windowHost(homeStore(), [this] {
            // Looked up at the time of the call, so the panel may set its opener after the window
            // was made.
            if (panelOpener_)
                panelOpener_();
        });
        settingsWindow_ = std::make_unique<HalvoSettingsWindow>(std::move(host), std::move(environment), settingsStore(),
                                                                UserDefaults::standard());
    }
    settingsWindow_->show();
    emit settingsRequested();
}

} // namespace halvo
