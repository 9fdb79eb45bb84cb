/*
 * Answers whether the desktop is composited and signals when that changes. live() picks the
 * implementation: with an X11 connection it follows the owner of the compositing manager's
 * selection, otherwise the answer is a constant yes. The X11 version reads the owner once in its
 * constructor and then keeps the answer current from XFixes events seen in a native event filter,
 * so isComposited() only returns a stored flag.
 */
#include "compositor.h"
#include "x11_display.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QByteArray>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>

namespace halvo {

namespace {

// Wayland, offscreen and anything else that is not X11: nothing to ask, the window system
// composites itself.
class AlwaysComposited : public Compositor {
public:
    using Compositor::Compositor;
    bool isComposited() const override { return true; }
};

// The compositing manager of the display's default screen, as X11 names it.
class X11Compositor : public Compositor, public QAbstractNativeEventFilter {
public:
    X11Compositor(xcb_connection_t* connection, QObject* parent) : Compositor(parent), connection_(connection)
    {
        const int screenNumber = X11Display::defaultScreen();
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        // Stopping at rem > 1 keeps the iterator on a real screen: number 3 on a display with two
        // screens ends on the second.
        for (int i = 0; i < screenNumber && screens.rem > 1; ++i)
            xcb_screen_next(&screens);
        if (screens.rem == 0)
            return;
        const xcb_window_t root = screens.data->root;

        selection_ = X11Display::screenSelection(connection_, "_NET_WM_CM_S", false);
        if (selection_ == XCB_NONE)
            return;

        // Told of every change of owner, so nothing polls: a manager starting, quitting or dying.
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection_, &xcb_xfixes_id);
        if (xfixes && xfixes->present) {
            // XFixes expects a client to state its version before any other request; the reply is
            // waited for and freed unread.
            std::free(xcb_xfixes_query_version_reply(
                connection_, xcb_xfixes_query_version(connection_, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
            // The server assigns each extension its first event number, so the code to match is
            // known only at run time. It stays -1 without XFixes, and the filter is then not
            // installed.
            notifyEvent_ = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
            xcb_xfixes_select_selection_input(connection_, root, selection_,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
            QAbstractEventDispatcher::instance()->installNativeEventFilter(this);
        }
        // Read after asking to be told, so a change in between is not missed.
        composited_ = X11Display::isOwned(connection_, selection_);
    }

    ~X11Compositor() override
    {
        // The dispatcher may already be gone at application exit, hence the null test; while it
        // lives, it must not keep a pointer to a destroyed filter.
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            dispatcher->removeNativeEventFilter(this);
    }

    bool isComposited() const override { return composited_; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (notifyEvent_ < 0 || eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit of response_type marks events sent by another client through SendEvent, so
        // it is masked off before comparing.
        if ((event->response_type & 0x7f) != notifyEvent_)
            return false;
        const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        if (notify->selection != selection_)
            return false;
        const bool composited = notify->owner != XCB_NONE;
        // A notification that only replaces one owner with another leaves the answer as it was, so
        // nothing is signalled for it.
        if (composited != composited_) {
            composited_ = composited;
            emit compositedChanged(composited);
        }
        return false; // others may watch selections too
    }

private:
    xcb_connection_t* connection_;
    xcb_atom_t selection_ = XCB_NONE;
    int notifyEvent_ = -1;
    bool composited_ = false;
};

} // namespace

std::unique_ptr<Compositor> Compositor::live(QObject* parent)
{
    if (xcb_connection_t* connection = X11Display::connection())
        return std::make_unique<X11Compositor>(connection, parent);
    return std::make_unique<AlwaysComposited>(parent);
}

} // namespace halvo
