/*
 * Times the mapping of top-level X windows and the first drawing into each afterwards. The
 * constructor subscribes to the root window's children, then starts a thread that alone reads
 * events and emits the signals. That thread keeps the set of mapped windows still undrawn. The
 * destructor wakes it through a pipe and joins it before closing what it uses.
 */
#include "first_pixels.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>

#include <poll.h>
#include <unistd.h>

namespace halvo::bench {

std::int64_t steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

xcb_connection_t* xcb(void* connection)
{
    return static_cast<xcb_connection_t*>(connection);
}

void watchDrawing(xcb_connection_t* c, xcb_window_t window)
{
    // Raw rectangles are reported for each drawing without the damage having to be subtracted, so
    // a window mapped a second time is reported again.
    xcb_damage_create(c, xcb_generate_id(c), window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
}

} // namespace

FirstPixels::FirstPixels()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    connection_ = c;
    if (xcb_connection_has_error(c) || pipe(stopPipe_) != 0)
        return;
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (!damage || !damage->present)
        return;
    std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Selected before the existing windows are listed, so that one created in between is not
    // missed.
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    // Windows made before the watch began.
    if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            watchDrawing(c, children[i]);
        std::free(tree);
    }
    // Sends the buffered requests now: the thread may go straight to sleep in poll.
    xcb_flush(c);
    valid_ = true;
    thread_ = std::thread([this] { run(); });
}

FirstPixels::~FirstPixels()
{
    if (thread_.joinable()) {
        const char stop = 0;
        [[maybe_unused]] const auto written = write(stopPipe_[1], &stop, 1);
        thread_.join();
    }
    for (const int fd : stopPipe_) {
        if (fd >= 0)
            close(fd);
    }
    xcb_disconnect(xcb(connection_));
}

void FirstPixels::run()
{
    xcb_connection_t* c = xcb(connection_);
    const uint8_t damageNotify = xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
    // Mapped windows not drawn into since.
    std::set<xcb_window_t> waiting;
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    for (;;) {
        // Empties the queue before sleeping: xcb may already hold events it has read, for which
        // the socket would not wake poll.
        while (std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event{xcb_poll_for_event(c), &std::free}) {
            const std::int64_t at = steadyNow();
            // The top bit only marks events sent by another client.
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                watchDrawing(c, reinterpret_cast<xcb_create_notify_event_t*>(event.get())->window);
                xcb_flush(c);
            } else if (type == XCB_MAP_NOTIFY) {
                const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t*>(event.get())->window;
                waiting.insert(window);
                emit mapped(window, at);
            } else if (type == XCB_UNMAP_NOTIFY) {
                waiting.erase(reinterpret_cast<xcb_unmap_notify_event_t*>(event.get())->window);
            } else if (type == damageNotify) {
                const xcb_window_t window = reinterpret_cast<xcb_damage_notify_event_t*>(event.get())->drawable;
                // Erasing succeeds for the first report after a mapping; later ones find nothing
                // and stay silent.
                if (waiting.erase(window))
                    emit drawn(window, at);
            }
        }
        if (xcb_connection_has_error(c))
            return;
        // No timeout: only the server or the destructor's byte ends the wait.
        poll(fds, 2, -1);
        if (fds[1].revents)
            return;
    }
}

} // namespace halvo::bench
