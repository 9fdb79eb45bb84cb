#pragma once

#include "shared/vpn_service.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace halvo {

// The machine's one VPN profile as the tunnel service keeps it, with the user whose provider
// configuration it carries. Every local user's application sees and saves the one profile; only
// that user is shown the configuration's values.
struct StoredVpnProfile {
    VpnProfile profile;
    std::optional<std::uint32_t> configurationOwner; // none in a file from before owners were kept
    friend bool operator==(const StoredVpnProfile&, const StoredVpnProfile&) = default;
};

// "vpn-profile.json" in the service's state folder, written durably.
namespace VpnProfileStore {

QString fileName();

// None when the file is missing, unreadable, misshapen, larger than the read cap, a link or another
// user's (each but a missing file logged).
std::optional<StoredVpnProfile> read(const QString& folder);

enum class WriteResult { written, tooLarge, failed };
// A document the reader would refuse is never written: the earlier one stays.
WriteResult write(const QString& folder, const StoredVpnProfile& stored);

// The profile as `uid` is shown it: another user's provider configuration keeps its keys (what
// the teardown looks for) with every value null.
VpnProfile shownTo(const StoredVpnProfile& stored, std::uint32_t uid);

// What a save of `incoming` by `uid` stores. A save by the configuration's owner (or onto no
// profile) is stored as given. Another user's save whose provider configuration holds only keys
// of the stored one, each null (what that user was shown, some keys perhaps removed), keeps the
// stored values of those keys and their owner; any other configuration becomes the saver's.
StoredVpnProfile saved(const VpnProfile& incoming, std::uint32_t uid, const std::optional<StoredVpnProfile>& stored);

} // namespace VpnProfileStore

} // namespace halvo
