#include "features/setup/mac_setup_client.h"

#include "platform/login_item.h"
#include "services/vpn/system_extension_client.h"
#include "shared/unimplemented.h"

namespace halvo {

// These names are part of the stored keys, so changing one makes progress saved under the old name
// unreachable.
QString rawValue(MacSetupStep step)
{
    switch (step) {
    case MacSetupStep::networkExtension: return QStringLiteral("networkExtension");
    case MacSetupStep::vpnConfiguration: return QStringLiteral("vpnConfiguration");
    case MacSetupStep::openAtLogin: return QStringLiteral("openAtLogin");
    }
    // Reached only by a value outside the enum. Leaving out a default case lets the compiler warn
    // when a new step is not handled.
    return {};
}

// These words are what gets stored, so they have to stay in agreement with the comparisons in
// progressFromRaw.
QString rawValue(MacSetupProgress progress)
{
    switch (progress) {
    case MacSetupProgress::pending: return QStringLiteral("pending");
    case MacSetupProgress::later: return QStringLiteral("later");
    case MacSetupProgress::done: return QStringLiteral("done");
    }
    return {};
}

MacSetupProgress progressFromRaw(const QVariant& stored)
{
    // Checks the type before converting, because QVariant would turn a number into text as well. A
    // missing value is no string either and so reads as pending.
    if (stored.typeId() != QMetaType::QString)
        return MacSetupProgress::pending;
    const QString text = stored.toString();
    if (text == u"later")
        return MacSetupProgress::later;
    if (text == u"done")
        return MacSetupProgress::done;
    return MacSetupProgress::pending;
}

QString caseName(MacLoginItemStatus status)
{
    switch (status) {
    case MacLoginItemStatus::enabled: return QStringLiteral("enabled");
    case MacLoginItemStatus::requiresApproval: return QStringLiteral("requiresApproval");
    case MacLoginItemStatus::notEnabled: return QStringLiteral("notEnabled");
    }
    return {};
}

namespace {

// For openAtLogin this gives "macSetup.openAtLogin".
QString key(MacSetupStep step)
{
    return QStringLiteral("macSetup.") + rawValue(step);
}

MacLoginItemStatus mapped(LoginItem::Status status)
{
    switch (status) {
    case LoginItem::Status::enabled: return MacLoginItemStatus::enabled;
    case LoginItem::Status::requiresApproval: return MacLoginItemStatus::requiresApproval;
    case LoginItem::Status::notEnabled: return MacLoginItemStatus::notEnabled;
    }
    // A value outside the enum counts as not enabled, so an unknown status never passes for an
    // enabled login item.
    return MacLoginItemStatus::notEnabled;
}

} // namespace

// Takes base by value and replaces only the two progress functions. Both closures hold the shared
// pointer, which keeps the defaults alive as long as any copy of the client exists.
MacSetupClient MacSetupClient::withProgressIn(MacSetupClient base, std::shared_ptr<UserDefaults> defaults)
{
    base.loadProgress = [defaults] {
        std::map<MacSetupStep, MacSetupProgress> progress;
        // Goes through the fixed list of steps instead of the stored keys, so the map has an entry
        // for each of the three even when nothing has been saved.
        for (MacSetupStep step : allMacSetupSteps)
            progress[step] = progressFromRaw(defaults->value(key(step)));
        return progress;
    };
    base.saveProgress = [defaults](MacSetupStep step, MacSetupProgress progress) {
        defaults->setValue(key(step), rawValue(progress));
    };
    return base;
}

MacSetupClient MacSetupClient::liveValue()
{
    // Built once, on the first call; later calls return copies whose closures share the same login
    // item and defaults.
    static const MacSetupClient live = [] {
        auto loginItem = std::make_shared<LoginItem>(LoginItem::liveValue());
        MacSetupClient c;
        // The tunnel service's own activation, called directly.
        c.activateExtension = [] { return SystemExtensionClient::liveValue().activate(); };
        c.openExtensionSettings = [] {};
        c.loginItemStatus = [loginItem] { return mapped(loginItem->status()); };
        c.registerLoginItem = [loginItem] {
            // The status is read back after registering instead of being taken as enabled, since
            // approval may still be needed. If registering throws, the exception goes to the
            // caller and no status is read.
            loginItem->registerItem();
            return mapped(loginItem->status());
        };
        c.openLoginItemsSettings = [] {};
        return withProgressIn(std::move(c), UserDefaults::standard());
    }();
    return live;
}

// Every entry is set, because calling an empty std::function would only throw bad_function_call,
// without saying which operation was missing. A new entry in the client needs its line here too.
MacSetupClient MacSetupClient::placeholder()
{
    MacSetupClient c;
    c.activateExtension = unimplemented<QCoro::Task<SystemExtensionActivationResult>()>("MacSetupClient",
                                                                                        "MacSetupClient.activateExtension");
    c.openExtensionSettings = unimplemented<void()>("MacSetupClient", "MacSetupClient.openExtensionSettings");
    c.loginItemStatus = unimplemented<MacLoginItemStatus()>("MacSetupClient", "MacSetupClient.loginItemStatus");
    c.registerLoginItem = unimplemented<MacLoginItemStatus()>("MacSetupClient", "MacSetupClient.registerLoginItem");
    c.openLoginItemsSettings = unimplemented<void()>("MacSetupClient", "MacSetupClient.openLoginItemsSettings");
    c.loadProgress = unimplemented<std::map<MacSetupStep, MacSetupProgress>()>("MacSetupClient", "MacSetupClient.loadProgress");
    c.saveProgress = unimplemented<void(MacSetupStep, MacSetupProgress)>("MacSetupClient", "MacSetupClient.saveProgress");
    return c;
}

} // namespace halvo
