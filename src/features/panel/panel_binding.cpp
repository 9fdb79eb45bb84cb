#include "panel_binding.h"

#include "shared/halvo_log.h"

#include <QPointer>

namespace halvo {

namespace {

PanelSignIn signInOf(const WelcomeState& s, WelcomeMode mode)
{
    PanelSignIn sign;
    sign.mode = mode;
    sign.isPresentingSaveKeyModal = s.isPresentingSaveKeyModal;
    return sign;
}

} // namespace

PanelBinding::PanelBinding(HalvoAppModel& model, Updater& updater, Window window, QObject* parent)
    : QObject(parent), model_(model), window_(std::move(window))
{
    viewModel_ = new PanelViewModel(updater, actions(), true, this);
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
        root.welcome = signInOf(*welcome, WelcomeMode::firstRun);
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
        h.login = signInOf(*home->state.login, WelcomeMode::loginGate);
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
        if (self && skip == PanelSkip::welcome && self->model_.store().state().welcome())
            self->model_.store().send(AppFeature::WelcomeChild{WelcomeAction::skipTapped});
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
