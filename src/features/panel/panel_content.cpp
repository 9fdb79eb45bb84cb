/*
 * Decides from a snapshot of state, without sending anything, what the panel shows. panelContent
 * picks the screen by a fixed precedence. For a sign-in screen the helpers add the back and skip
 * that the header offers, while the other screens leave both at none.
 */
#include "panel_content.h"

namespace halvo {

PanelSignIn PanelSignIn::of(const WelcomeFeature::State& state)
{
    return PanelSignIn{state.mode, state.activeIntroStep().has_value(), state.isPresentingLogin, state.isPresentingSaveKeyModal};
}

namespace {

// An active intro is skipped before the welcome itself; the second skip needs a first run with
// neither the sign-in screen nor the save-key modal up.
PanelSkip skipOf(const PanelSignIn& s)
{
    if (s.introActive)
        return PanelSkip::intro;
    if (s.mode == WelcomeMode::firstRun && !s.isPresentingLogin && !s.isPresentingSaveKeyModal)
        return PanelSkip::welcome;
    return PanelSkip::none;
}

// Back in one of Home's sheets: none over the save-key modal, back to the sheet's first screen
// from its sign-in screen, else the sheet closes.
PanelBack sheetBack(const PanelSignIn& s, PanelBack closes)
{
    if (s.isPresentingSaveKeyModal)
        return PanelBack::none;
    if (s.isPresentingLogin)
        return PanelBack::loginViewDismissed;
    return closes;
}

PanelContent signIn(PanelScreen screen, const PanelSignIn& s, PanelBack back)
{
    PanelContent c;
    c.screen = screen;
    c.back = back;
    c.skip = skipOf(s);
    return c;
}

} // namespace

// The order of the checks is the rule: Home's sign-in hides the settings' one, which hides set-up,
// which hides the control centre. With both logins present the result is homeSignIn.
PanelContent panelContent(const PanelRoot& root, const std::optional<PanelHome>& home, bool setupPresented)
{
    switch (root.destination) {
    case PanelDestination::launching: return PanelContent{};
    case PanelDestination::welcome: {
        const PanelSignIn s = root.welcome.value_or(PanelSignIn{});
        return signIn(PanelScreen::welcome, s, s.isPresentingLogin ? PanelBack::loginViewDismissed : PanelBack::none);
    }
    case PanelDestination::home: break;
    }
    const PanelHome h = home.value_or(PanelHome{});
    if (h.login)
        return signIn(PanelScreen::homeSignIn, *h.login, sheetBack(*h.login, PanelBack::loginDismissed));
    if (h.hasSettings && h.settingsLogin)
        return signIn(PanelScreen::settingsSignIn, *h.settingsLogin,
                      sheetBack(*h.settingsLogin, PanelBack::settingsLoginDismissed));
    PanelContent c;
    // Sign-in and launching content keeps the default false, which limits the banner to set-up and
    // the control centre.
    c.bannerAllowed = true;
    if (setupPresented) {
        c.screen = PanelScreen::setup;
        return c;
    }
    c.screen = PanelScreen::controlCentre;
    c.width = 300;
    c.backed = false;
    c.radius = 0;
    return c;
}

} // namespace halvo
