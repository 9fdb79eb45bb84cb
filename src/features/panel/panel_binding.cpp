/*
 * Keeps one panel view model in step with several stores. A change in the root store, the attached
 * Home panel or the set-up store leads to refresh, which reads the current state again, works out
 * the content and pushes it to the view model. The way back runs through the functions built by
 * actions, which look up the state at the moment of the call. Home and set-up are attached after
 * construction, so the code also works without them.
 */
#include "panel_binding.h"

#include <QPointer>

namespace halvo {

PanelBinding::PanelBinding(Store<AppFeature>& root, Updater& updater, Window window, QObject* parent)
    : QObject(parent), root_(root), window_(std::move(window))
{
    // actions() copies window_, which the initialiser list has already filled. The view model must
    // exist before observe and refresh, because refresh uses it without a check.
    viewModel_ = new PanelViewModel(updater, actions(), true, this);
    announcements_ = new AnnouncementsViewModel(AppFeature::announcementsScope(root_), this);
    rootSignIn_ = new OnboardingViewModel(AppFeature::welcomeScope(root_), this);
    observer_ = root_.observe([this](const AppFeature::State&) { refresh(); });
    refresh();
}

PanelBinding::~PanelBinding()
{
    // The observer captured this, so it has to be removed before the object goes away.
    root_.unobserve(observer_);
}

// home must not be null; it becomes a child of this object and is deleted with it. viewsChanged is
// emitted whatever refresh finds, because home(), server() and configuration() now answer from the
// new panel even if the sign-in source stays the same.
void PanelBinding::attachHome(HomePanel* home)
{
    home_ = home;
    home_->setParent(this);
    connect(home_, &HomePanel::changed, this, [this] { refresh(); });
    refresh();
    emit viewsChanged();
}

void PanelBinding::attachSetup(Store<MacSetupFeature>& setup)
{
    setup_ = ScopedStore<MacSetupFeature>(setup);
    setupView_ = new MacSetupViewModel(*setup_, this);
    // The set-up view's connect button is the connect tile's action.
    connect(setupView_, &MacSetupViewModel::connectRequested, this, [this] { viewModel_->connectTapped(); });
    setupObservation_ = setup_->observe([this](const MacSetupFeature::State&) { refresh(); });
    refresh();
    emit viewsChanged();
}

// home_ is used unchecked here: refresh moves shownSignIn_ away from welcome only when Home's
// panel was present.
QObject* PanelBinding::signIn() const
{
    switch (shownSignIn_) {
    case PanelScreen::homeSignIn: return home_->signInViewModel();
    case PanelScreen::settingsSignIn: return home_->settingsSignInViewModel();
    default: return rootSignIn_;
    }
}

HomePanel* PanelBinding::shownHome() const
{
    return home_ && root_.state().isHome() && home_->isPresent() ? home_ : nullptr;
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

// Recomputes everything from the current state, so callers need not say what changed. When Home's
// panel is absent but the root already holds a home state with a login, that login stands in for
// the panel's sheets and the sign-in screen can still show.
void PanelBinding::refresh()
{
    const AppFeature::State& state = root_.state();
    HomePanel* home = shownHome();
    std::optional<PanelHome> sheets;
    if (home)
        sheets = home->sheets();
    else if (const auto* standIn = std::get_if<AppFeature::Home>(&state.destination); standIn && standIn->state.login)
        sheets = PanelHome{PanelSignIn::of(*standIn->state.login), false, {}};
    const bool settingsSignIn = sheets && sheets->hasSettings && sheets->settingsLogin;
    const MacSetupFeature::State* setup = setup_ ? setup_->state() : nullptr;
    const PanelContent content = panelContent(rootOf(state), sheets, setup && setup->isPresented);
    viewModel_->setContent(content, settingsSignIn, sheets && sheets->hasSettings);
    viewModel_->setNotice(home ? home->notice() : std::nullopt);
    if (home) {
        viewModel_->setHomeFacts(home->isEndingSession(), home->changedCount());
        viewModel_->setControlCentre(setup && setup->hasPendingSteps(), home->snapshotEmpty(), home->configurationOpen());
        if (setupView_)
            setupView_->setConnecting(home->isConnecting());
    }
    const bool homeSheet = home && (content.screen == PanelScreen::homeSignIn || content.screen == PanelScreen::settingsSignIn);
    const PanelScreen shown = homeSheet ? content.screen : PanelScreen::welcome;
    // Stored before the signal, so that a listener calling signIn() gets the new model; an
    // unchanged source emits nothing.
    if (shown != shownSignIn_) {
        shownSignIn_ = shown;
        emit viewsChanged();
    }
}

// The functions that need this object hold it through a QPointer, which turns null when it is
// destroyed, so a late call does nothing.
PanelActions PanelBinding::actions()
{
    QPointer<PanelBinding> self(this);
    const auto welcome = [self](WelcomeFeature::Action action) {
        if (self && self->root_.state().welcome())
            self->root_.send(AppFeature::WelcomeChild{std::move(action)});
    };
    const auto home = [self]() -> HomePanel* { return self ? self->shownHome() : nullptr; };
    PanelActions a;
    a.skip = [welcome](PanelSkip skip) {
        if (skip == PanelSkip::intro)
            welcome(WelcomeFeature::IntroSkipTapped{});
        else if (skip == PanelSkip::welcome)
            welcome(WelcomeFeature::SkipTapped{});
    };
    a.back = [self, welcome, home](PanelBack back) {
        // While the root shows welcome, the back values meant for Home are dropped.
        if (self && self->root_.state().welcome()) {
            if (back == PanelBack::loginViewDismissed)
                welcome(WelcomeFeature::LoginViewDismissed{});
        } else if (HomePanel* h = home()) {
            h->back(back);
        }
    };
    a.notice = [home](MacNotice::Action n) {
        if (HomePanel* h = home())
            h->noticeAction(n);
    };
    a.dismissNetworkConfiguration = [home] {
        if (HomePanel* h = home())
            h->dismissNetworkConfiguration();
    };
    a.closeConfiguration = a.dismissNetworkConfiguration;
    a.cancelConfirmation = [home] {
        HomePanel* h = home();
        return h && h->cancelConfirmation();
    };
    a.openConfiguration = [home] {
        if (HomePanel* h = home())
            h->openNetworkConfiguration();
    };
    a.settingsDismissed = [home] {
        if (HomePanel* h = home())
            h->settingsDismissed();
    };
    a.connect = [self, home] {
        if (HomePanel* h = home())
            h->connect([self] {
                if (self)
                    self->viewModel_->openSettingsFromPanel();
            });
    };
    a.finishSetup = [self] {
        if (self && self->setup_)
            self->setup_->send(MacSetupFeature::ResumeTapped{});
    };
    // Reads the member at call time, so a function set after construction is picked up.
    a.settingsWindowIsOpen = [self] { return self && self->settingsWindowIsOpen_ && self->settingsWindowIsOpen_(); };
    a.bringForward = window_.bringForward;
    a.openSettings = window_.openSettings;
    a.closeWindow = window_.close;
    a.quit = window_.quit;
    return a;
}

} // namespace halvo
