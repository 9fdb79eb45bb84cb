#include "panel_binding.h"

#include "shared/halvo_log.h"

#include <QPointer>

namespace halvo {

PanelBinding::PanelBinding(HalvoAppModel& model, Updater& updater, Window window, QObject* parent)
    : QObject(parent), model_(model), window_(std::move(window))
{
    viewModel_ = new PanelViewModel(updater, actions(), true, this);
    announcements_ = new AnnouncementsViewModel(AppFeature::announcementsScope(model_.store()), this);
    rootSignIn_ = new OnboardingViewModel(AppFeature::welcomeScope(model_.store()), this);
    observer_ = model_.store().observe([this](const AppFeature::State& state) { refresh(state); });
    refresh(model_.store().state());
}

PanelBinding::~PanelBinding()
{
    model_.store().unobserve(observer_);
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

std::optional<PanelHome> PanelBinding::homeOf(const AppFeature::State& state)
{
    const auto* home = std::get_if<AppFeature::Home>(&state.destination);
    if (!home)
        return std::nullopt;
    PanelHome h;
    if (home->state.login)
        h.login = PanelSignIn::of(*home->state.login);
    return h;
}

void PanelBinding::refresh(const AppFeature::State& state)
{
    const auto home = homeOf(state);
    const bool settingsSignIn = home && home->hasSettings && home->settingsLogin;
    viewModel_->setContent(panelContent(rootOf(state), home, false), settingsSignIn, home && home->hasSettings);
}

PanelActions PanelBinding::actions()
{
    QPointer<PanelBinding> self(this);
    PanelActions a;
    a.skip = [self](PanelSkip skip) {
        if (!self || !self->model_.store().state().welcome())
            return;
        if (skip == PanelSkip::intro)
            self->model_.store().send(AppFeature::WelcomeChild{WelcomeFeature::IntroSkipTapped{}});
        else if (skip == PanelSkip::welcome)
            self->model_.store().send(AppFeature::WelcomeChild{WelcomeFeature::SkipTapped{}});
    };
    a.back = [self](PanelBack back) {
        if (self && back == PanelBack::loginViewDismissed && self->model_.store().state().welcome())
            self->model_.store().send(AppFeature::WelcomeChild{WelcomeFeature::LoginViewDismissed{}});
    };
    a.settingsWindowIsOpen = [self] { return self && self->settingsWindowIsOpen_ && self->settingsWindowIsOpen_(); };
    a.bringForward = window_.bringForward;
    a.openSettings = [self] {
        if (self)
            self->model_.openSettings();
    };
    a.closeWindow = window_.close;
    a.quit = window_.quit;
    return a;
}

} // namespace halvo
