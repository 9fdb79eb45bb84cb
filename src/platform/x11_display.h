#pragma once

#include <xcb/xcb.h>

// The application's X11 display, for the platform layers that ask the server directly.
namespace halvo::X11Display {

// The application's X connection; none on Wayland and every other platform.
xcb_connection_t* connection();
// The default screen's number, as $DISPLAY names it (0 when it names none).
int defaultScreen();
// The default screen's selection "<prefix><screen>" (such as "_NET_WM_CM_S0"); none when the
// server has no such atom and `onlyIfExists`, or cannot make it.
xcb_atom_t screenSelection(xcb_connection_t* connection, const char* prefix, bool onlyIfExists);
// Whether a client owns `selection` now. One round trip.
bool isOwned(xcb_connection_t* connection, xcb_atom_t selection);

} // namespace halvo::X11Display
