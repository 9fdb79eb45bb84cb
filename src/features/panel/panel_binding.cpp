#include "panel_binding.h"

#include "panel_home.h"

#include <QPointer>

namespace halvo {

PanelBinding::PanelBinding(Store<AppFeature>& root, Updater& updater, Window window, QObject* parent)
    : QObject(parent), root_(root), window_(std::move(window))
{
    viewModel_ = new PanelViewModel(updater, actions(), true, this);
    announcements_ = new AnnouncementsViewModel(AppFeature::announcementsScope(root_), this);
    rootSignIn_ = new OnboardingViewModel(AppFeature::welcomeScope(root_), this);
    observer_ = root_.observe([this](const AppFeature::State&) { refresh(); });
    refresh();
}

PanelBinding::~PanelBinding()
{
    root_.unobserve(observer_);
}

void PanelBinding::attachHome(ScopedStore<HomeFeature> home)
{
    homeStore_ = home;
    home_ = new HomeViewModel(home, this);
    server_ = new ServerTileViewModel(PanelHomeState::serverSelector(home), this);
    configuration_ = new NetworkConfigurationViewModel(PanelHomeState::networkConfiguration(home), this);
    homeSignIn_ = new OnboardingViewModel(PanelHomeState::login(home), this);
    homeObservation_ = home.observe([this](const HomeFeature::State&) { refresh(); });
    refresh();
    emit viewsChanged();
}

OnboardingViewModel* PanelBinding::signIn() const
{
    return showsHomeSignIn_ ? homeSignIn_ : rootSignIn_;
}

const HomeFeature::State* PanelBinding::homeState() const
{
    return homeStore_ && root_.state().isHome() ? homeStore_->state() : nullptr;
}

PanelRoot PanelBinding::rootOf(const AppFeature::State& state)
{
    PanelRoot root;
    if (const WelcomeState* welcome = state.welcome()) {
        root.destination = PanelDestination::welcome;
        root.welcome = PanelSignIn::of(*welcome);
    } else if (state.isHome()) {
        root.destination = PanelDestination::home;
    }
    return root;
}

void PanelBinding::refresh()
{
    const AppFeature::State& state = root_.state();
    const HomeFeature::State* home = homeState();
    std::optional<PanelHome> panelHome;
    if (home)
        panelHome = PanelHomeState::of(*home);
    else if (const auto* standIn = std::get_if<AppFeature::Home>(&state.destination); standIn && standIn->state.login)
        panelHome = PanelHome{PanelSignIn::of(*standIn->state.login), false, {}};
    const bool settingsSignIn = panelHome && panelHome->hasSettings && panelHome->settingsLogin;
    const PanelContent content = panelContent(rootOf(state), panelHome, false);
    viewModel_->setContent(content, settingsSignIn, panelHome && panelHome->hasSettings);
    if (home) {
        viewModel_->setNotice(PanelHomeState::notice(*home));
        viewModel_->setHomeFacts(home->isEndingSession, PanelHomeState::changedCount(*home));
        viewModel_->setControlCentre(false, PanelHomeState::snapshotEmpty(*home), home->networkConfiguration.has_value());
    } else {
        viewModel_->setNotice(std::nullopt);
    }
    const bool homeSignIn = homeSignIn_ && content.screen == PanelScreen::homeSignIn;
    if (homeSignIn != showsHomeSignIn_) {
        showsHomeSignIn_ = homeSignIn;
        emit viewsChanged();
    }
}

PanelActions PanelBinding::actions()
{
    QPointer<PanelBinding> self(this);
    const auto welcome = [self](WelcomeFeature::Action action) {
        if (self && self->root_.state().welcome())
            self->root_.send(AppFeature::WelcomeChild{std::move(action)});
    };
    const auto withHome = [self](auto f) {
        return [self, f](auto... args) {
            if (self && self->homeStore_ && self->homeState())
                f(*self->homeStore_, args...);
        };
    };
    PanelActions a;
    a.skip = [welcome](PanelSkip skip) {
        if (skip == PanelSkip::intro)
            welcome(WelcomeFeature::IntroSkipTapped{});
        else if (skip == PanelSkip::welcome)
            welcome(WelcomeFeature::SkipTapped{});
    };
    a.back = [self, welcome](PanelBack back) {
        if (!self)
            return;
        if (self->root_.state().welcome()) {
            if (back == PanelBack::loginViewDismissed)
                welcome(WelcomeFeature::LoginViewDismissed{});
            return;
        }
        if (self->homeStore_ && self->homeState())
            PanelHomeState::back(*self->homeStore_, back);
    };
    a.notice = withHome([](const ScopedStore<HomeFeature>& h, MacNotice::Action n) { PanelHomeState::notice(h, n); });
    a.dismissNetworkConfiguration = withHome([](const ScopedStore<HomeFeature>& h) { PanelHomeState::dismissNetworkConfiguration(h); });
    a.closeConfiguration = a.dismissNetworkConfiguration;
    a.openConfiguration = withHome([](const ScopedStore<HomeFeature>& h) { PanelHomeState::openNetworkConfiguration(h); });
    a.settingsDismissed = withHome([](const ScopedStore<HomeFeature>& h) { PanelHomeState::settingsDismissed(h); });
    a.connect = [self] {
        if (self && self->homeStore_ && self->homeState())
            PanelHomeState::connect(*self->homeStore_, [self] {
                if (self)
                    self->viewModel_->openSettingsFromPanel();
            });
    };
    a.settingsWindowIsOpen = [self] { return self && self->settingsWindowIsOpen_ && self->settingsWindowIsOpen_(); };
    a.bringForward = window_.bringForward;
    a.openSettings = window_.openSettings;
    a.closeWindow = window_.close;
    a.quit = window_.quit;
    return a;
}

} // namespace halvo
