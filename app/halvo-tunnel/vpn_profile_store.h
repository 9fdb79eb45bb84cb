#pragma once

#include "shared/vpn_service.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace halvo {

// The machine's one VPN profile as the tunnel service keeps it, with the user who saved it last.
// Every local user's application sees and saves the one profile; only that user is shown its
// provider configuration's values.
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

// What a save of `incoming` by `uid` stores: the profile whole, as given, with `uid` as its owner.
// A save by another user never keeps the earlier owner's values under that owner's name.
StoredVpnProfile saved(const VpnProfile& incoming, std::uint32_t uid);

} // namespace VpnProfileStore

} // namespace halvo
