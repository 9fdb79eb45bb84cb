#pragma once

#include "running_app.h"

#include <QString>

// What a user does on the way to the flows under test, through the windows as they show.
namespace halvo::test::UserSteps {

// Through the intro's steps to the first screen, with its Sign in and Create Account.
void passIntro(RunningApp& app);
// From the first screen: Sign in, the key typed, Return.
void signIn(RunningApp& app, const QString& key);
// The key the save-key screen shows, its groups run together.
QString shownKey(RunningApp& app);
// Drags the knob of the slide-to-confirm control at `path` along its whole track.
void slideToEnd(RunningApp& app, const QString& path);
// The set-up steps the panel shows at the first sign-in on a machine: Continue leaves them for
// later, and the control centre shows.
void leaveSetUpForLater(RunningApp& app);
// The gear's (or, signed out, the header's "More") menu entry "Settings…": the settings window.
void openSettings(RunningApp& app);
// Settings → Account & Security, past the owner check, until the key shows.
void openAccountAndSecurity(RunningApp& app);

// The connect tile's status line ("Protected:", "Connecting", "Unprotected:").
QString connectStatus(RunningApp& app);
// The elapsed time the connect tile shows ("00:07"), in seconds; -1 when it shows none.
int elapsedSeconds(RunningApp& app);
// A click on the connect tile, then waiting until the status line says `status`.
void tapConnectUntil(RunningApp& app, const QString& status);

} // namespace halvo::test::UserSteps
