#pragma once

#include "features/welcome/welcome_feature.h"

#include <optional>

namespace halvo {

// What the panel shows, and how it dresses for it.
enum class PanelScreen { launching, welcome, homeSignIn, settingsSignIn, setup, controlCentre };
// The sign-in header's back button: what it sends.
enum class PanelBack {
    none,
    loginViewDismissed,     // to the shown welcome store: back from its sign-in screen
    loginDismissed,         // to the home store: closes Home's sign-in sheet
    settingsLoginDismissed, // to the home store, for the settings: closes their sign-in
};
// The sign-in header's "Skip": which one, if any.
enum class PanelSkip { none, intro, welcome };

// The facts of one welcome state the header reads.
struct PanelSignIn {
    WelcomeMode mode = WelcomeMode::firstRun;
    bool introActive = false;
    bool isPresentingLogin = false;
    bool isPresentingSaveKeyModal = false;
    static PanelSignIn of(const WelcomeFeature::State& state);
    bool operator==(const PanelSignIn&) const = default;
};

enum class PanelDestination { launching, welcome, home };

struct PanelRoot {
    PanelDestination destination = PanelDestination::launching;
    std::optional<PanelSignIn> welcome; // while the destination is welcome
};

// Home's sheets, while the destination is home.
struct PanelHome {
    std::optional<PanelSignIn> login;
    bool hasSettings = false;
    std::optional<PanelSignIn> settingsLogin; // only with settings
};

struct PanelContent {
    PanelScreen screen = PanelScreen::launching;
    int width = 320;
    bool backed = true;
    int radius = 12;
    PanelBack back = PanelBack::none;
    PanelSkip skip = PanelSkip::none;
    bool bannerAllowed = false;
    bool operator==(const PanelContent&) const = default;

    bool showsControlCentre() const { return screen == PanelScreen::controlCentre; }
    bool isSignIn() const
    {
        return screen == PanelScreen::welcome || screen == PanelScreen::homeSignIn || screen == PanelScreen::settingsSignIn;
    }
};

PanelContent panelContent(const PanelRoot& root, const std::optional<PanelHome>& home, bool setupPresented);

} // namespace halvo
