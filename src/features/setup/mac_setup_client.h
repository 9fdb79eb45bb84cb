#pragma once

#include "platform/user_defaults.h"
#include "services/vpn/vpn_core.h"
#include "store/dump.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace halvo {

enum class MacSetupStep { networkExtension, vpnConfiguration, openAtLogin };
inline constexpr std::array<MacSetupStep, 3> allMacSetupSteps{MacSetupStep::networkExtension, MacSetupStep::vpnConfiguration,
                                                              MacSetupStep::openAtLogin};
QString rawValue(MacSetupStep step);

enum class MacSetupProgress { pending, later, done };
QString rawValue(MacSetupProgress progress);
// Exactly "pending", "later" or "done"; anything else reads as pending.
MacSetupProgress progressFromRaw(const QVariant& stored);

enum class MacLoginItemStatus { enabled, requiresApproval, notEnabled };
QString caseName(MacLoginItemStatus status);

inline void dumpValue(Dumper& d, MacSetupStep v)
{
    d.raw(rawValue(v));
}
inline void dumpValue(Dumper& d, MacSetupProgress v)
{
    d.raw(rawValue(v));
}
inline void dumpValue(Dumper& d, MacLoginItemStatus v)
{
    d.raw(caseName(v));
}

// How the permissions flow reaches the system: the tunnel service's activation, the login item
// (an autostart entry) and the stored progress per step ("macSetup.<step>" in the user defaults).
struct MacSetupClient {
    std::function<QCoro::Task<SystemExtensionActivationResult>()> activateExtension;
    // No settings page on Linux for either: both do nothing live.
    std::function<void()> openExtensionSettings;
    std::function<MacLoginItemStatus()> loginItemStatus;
    std::function<MacLoginItemStatus()> registerLoginItem; // throws LoginItem::Error
    std::function<void()> openLoginItemsSettings;
    std::function<std::map<MacSetupStep, MacSetupProgress>()> loadProgress;
    std::function<void(MacSetupStep, MacSetupProgress)> saveProgress;

    static MacSetupClient liveValue();
    static MacSetupClient placeholder();
    // The progress operations over `defaults` (the rest stays as in `base`).
    static MacSetupClient withProgressIn(MacSetupClient base, std::shared_ptr<UserDefaults> defaults);
};

} // namespace halvo
