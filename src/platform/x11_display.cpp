#include "platform/x11_display.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstdlib>

namespace halvo {

xcb_connection_t* X11Display::connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

int X11Display::defaultScreen()
{
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
        screen = 0;
    std::free(host);
    return screen;
}

xcb_atom_t X11Display::screenSelection(xcb_connection_t* connection, const char* prefix, bool onlyIfExists)
{
    const QByteArray name = prefix + QByteArray::number(defaultScreen());
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, onlyIfExists ? 1 : 0, uint16_t(name.size()), name.constData()), nullptr);
    const xcb_atom_t selection = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(atom);
    return selection;
}

bool X11Display::isOwned(xcb_connection_t* connection, xcb_atom_t selection)
{
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(connection,
                                                                           xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}

} // namespace halvo
