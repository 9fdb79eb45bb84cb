#include "design/haptics_client.h"

#include "design/haptics.h"
#include "shared/unimplemented.h"

namespace halvo {

HapticsClient HapticsClient::liveValue()
{
    return HapticsClient{
        [] { return Haptics::instance().isAvailable(); },
        [] { return Haptics::instance().enabled(); },
        [](bool on) { Haptics::instance().setEnabled(on); },
    };
}

HapticsClient HapticsClient::placeholder()
{
    return HapticsClient{
        unimplemented<bool()>("HapticsClient", "isAvailable"),
        unimplemented<bool()>("HapticsClient", "isEnabled"),
        unimplemented<void(bool)>("HapticsClient", "setEnabled"),
    };
}

} // namespace halvo
