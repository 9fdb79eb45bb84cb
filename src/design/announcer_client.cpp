/*
 * Supplies the announce function as a value: the live one forwards its text to the process's
 * Announcer, the placeholder wraps `unimplemented`.
 */
#include "design/announcer_client.h"

#include "design/announcer.h"
#include "shared/unimplemented.h"

namespace halvo {

AnnouncerClient AnnouncerClient::liveValue()
{
    return AnnouncerClient{[](const QString& text) { Announcer::instance().announce(text); }};
}

AnnouncerClient AnnouncerClient::placeholder()
{
    return AnnouncerClient{unimplemented<void(const QString&)>("AnnouncerClient", "announce")};
}

} // namespace halvo
