#include "platform/display_rendering.h"
#include "platform/x11_display.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace halvo {

bool DisplayRendering::isDirect()
{
    xcb_connection_t* connection = X11Display::connection();
    if (!connection)
        return true;
    // All asked before any answer is read: one round trip. NVIDIA's own driver renders directly
    // through an extension of its own.
    constexpr std::array<const char*, 3> names{"DRI3", "DRI2", "NV-GLX"};
    std::array<xcb_query_extension_cookie_t, names.size()> cookies{};
    for (std::size_t i = 0; i < names.size(); ++i)
        cookies[i] = xcb_query_extension(connection, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    bool present = false;
    for (const auto cookie : cookies) {
        xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection, cookie, nullptr);
        present = present || (reply && reply->present);
        std::free(reply);
    }
    return present;
}

} // namespace halvo
