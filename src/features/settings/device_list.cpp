// The account's devices: the list in display order, rename, remove, and the sidebar's usage.
#include "features/settings/settings_effects.h"
#include "models/iso8601_timestamp.h"
#include "services/auth/devices_client.h"
#include "shared/cancellation.h"
#include "shared/halvo_log.h"
#include "store/overloaded.h"

#include <algorithm>
#include <climits>

namespace halvo {

namespace {

using F = SettingsFeature;
using Fx = F::Fx;

const QLoggingCategory& settingsLog()
{
    return HalvoLog::category("settings");
}

// Brings the service's 64-bit limit into int range before the cast, which could otherwise change
// the value: -3 becomes 0 and 5000000000 becomes INT_MAX. A missing limit stays missing and is not
// turned into 0.
std::optional<int> clampLimit(std::optional<qint64> limit)
{
    if (!limit)
        return std::nullopt;
    return int(std::clamp<qint64>(*limit, 0, INT_MAX));
}

// Keeps the order of the response. Sorting happens later, when the reducer handles DevicesLoaded.
DevicesPage pageOf(const DevicesListResponse& response)
{
    return {std::vector<Device>(response.devices.begin(), response.devices.end()), clampLimit(response.deviceLimit)};
}

// Loads the list and reports either a page or a failure in one DevicesLoaded action. A cancelled
// fetch reports nothing.
QCoro::Task<void> fetchBody(DevicesClient client, Fx::Send send, std::stop_token token)
{
    // The failure is only a starting value; both paths that reach the send replace it.
    F::DevicesLoaded loaded{SettingsFailure{}};
    try {
        const DevicesListResponse response = co_await client.fetch(token);
        loaded.result = pageOf(response);
    } catch (const CancellationError&) {
        // Cancellation is not a failure to show, so it is caught before the general handler and
        // ends without an action.
        co_return;
    } catch (...) {
        loaded.result = SettingsFailure::of(std::current_exception());
    }
    // Covers a stop that arrives when the fetch has already returned or failed in another way.
    if (!token.stop_requested())
        send(std::move(loaded));
}

// Reads the same list as fetchBody but reduces it to a count and a limit. On failure it sends an
// empty usage, which replaces the earlier figure in the state.
QCoro::Task<void> usageBody(DevicesClient client, Fx::Send send, std::stop_token token)
{
    std::optional<RootDeviceUsage> usage;
    try {
        const DevicesListResponse response = co_await client.fetch(token);
        const DevicesPage page = pageOf(response);
        // Count and limit come from the same page, so the count is capped by the limit it is
        // stored with.
        usage = RootDeviceUsage{F::deviceCount(page.devices, page.deviceLimit), page.deviceLimit};
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
        // Logged here because RootDeviceUsageLoaded carries no error for the reducer to log.
        HalvoLog::error(settingsLog(),
                        QStringLiteral("root: device count read failed: %1").arg(errorDescription(std::current_exception())));
    }
    if (!token.stop_requested())
        send(F::RootDeviceUsageLoaded{usage});
}

QCoro::Task<void> renameBody(DevicesClient client, QString id, QString label, Fx::Send send, std::stop_token token)
{
    // An empty failure means success, so nothing is filled in when the call returns normally.
    F::RenameResult result;
    try {
        co_await client.rename(id, label, token);
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
        result.failure = SettingsFailure::of(std::current_exception());
    }
    if (!token.stop_requested())
        send(std::move(result));
}

// Same pattern as renameBody: an empty failure reports success, and cancellation sends no result.
QCoro::Task<void> removeBody(DevicesClient client, QString id, Fx::Send send, std::stop_token token)
{
    F::RemoveDeviceResult result;
    try {
        co_await client.terminate(id, token);
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
        result.failure = SettingsFailure::of(std::current_exception());
    }
    if (!token.stop_requested())
        send(std::move(result));
}

// Tells a label the service refused from other failures, so that RenameResult can choose its
// message. The error must hold an exception, since rethrowing a null pointer is undefined.
bool isRejectedLabel(std::exception_ptr error)
{
    try {
        // Rethrowing is the way to get the concrete type back out of an exception_ptr.
        std::rethrow_exception(error);
    } catch (const DevicesError& e) {
        return e.kind() == DevicesErrorCase::labelRejected;
    } catch (...) {
        return false;
    }
}

// Rank inside a group: parsed dates newest first, then the unparsed by text, descending.
// A total order, so that service data cannot make the sort's comparison inconsistent.
bool seenBefore(const Device& a, const std::optional<QDateTime>& da, const Device& b, const std::optional<QDateTime>& db)
{
    // Equal dates give false in both directions, which the sort treats as a tie.
    if (da && db)
        return *da > *db;
    // At most one side has a date here, so the result is true exactly when that side is a. Dated
    // devices therefore come before undated ones.
    if (da != std::nullopt || db != std::nullopt)
        return da.has_value();
    // Neither date parsed, so the raw texts are compared, the greater first.
    return a.lastSeenAt > b.lastSeenAt;
}

} // namespace

// Computes the sort keys once per device, sorts, then strips the keys. For example, a pending
// device seen today, another seen yesterday, another with an unreadable date and the current one
// seen last week come out as current, yesterday, unreadable, pending.
std::vector<Device> F::sortDevices(std::vector<Device> devices)
{
    struct Keyed {
        Device device;
        int group; // 0 this device, 1 others, 2 blocked
        std::optional<QDateTime> seen;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(devices.size());
    for (auto& d : devices) {
        // Being the current device is tested first, so it leads the list even if its status is
        // pending.
        const int group = d.isCurrent ? 0 : (d.status == QStringLiteral("pending") ? 2 : 1);
        // The date has to be read before the next statement moves the device away.
        auto seen = ISO8601Timestamp::parse(d.lastSeenAt);
        keyed.push_back({std::move(d), group, std::move(seen)});
    }
    // Stable, so devices that tie on group and last-seen keep the order the service sent them in.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.group != b.group)
            return a.group < b.group;
        return seenBefore(a.device, a.seen, b.device, b.seen);
    });
    std::vector<Device> sorted;
    sorted.reserve(keyed.size());
    for (auto& k : keyed)
        sorted.push_back(std::move(k.device));
    return sorted;
}

// Counts devices that are active and count toward the limit, then caps the result. Seven such
// devices give 5 with a limit of 5, and 7 with no limit.
int F::deviceCount(const std::vector<Device>& devices, std::optional<int> limit)
{
    int count = 0;
    for (const auto& d : devices)
        count += d.status == QStringLiteral("active") && d.countsTowardLimit;
    return limit && *limit < count ? *limit : count;
}

// With a limit, the plural form follows the limit and not the number in use: used 2 and limit 5
// give "Using 2 of 5 devices". The number in use is not capped here; deviceCount does that.
QString F::deviceUsageText(int used, std::optional<int> limit)
{
    if (!limit) {
        //: The number of devices in use; give plural forms.
        //% "Using %n devices"
        return qtTrId("settings.devices.usage", used);
    }
    //: %1 is the number in use, %n the account's limit; give plural forms for the limit.
    //% "Using %1 of %n devices"
    return qtTrId("settings.devices.usage_of_limit", *limit).arg(used);
}

// Leaves isLoadingDevices to the caller, which sets it before returning this effect. The opening
// of the screen and a successful rename or removal share this one id.
Fx F::devicesFetchEffect(const Dependencies& deps)
{
    DevicesClient client = deps.get<DevicesClient>();
    return Fx::run([client](Fx::Send send, std::stop_token token) { return fetchBody(client, std::move(send), token); })
        .cancellable(devicesFetchId, true);
}

// Has its own id, so cancelling the list fetch by its id does not touch the sidebar's read, and
// the other way round.
Fx F::rootDeviceUsageEffect(const Dependencies& deps)
{
    DevicesClient client = deps.get<DevicesClient>();
    return Fx::run([client](Fx::Send send, std::stop_token token) { return usageBody(client, std::move(send), token); })
        .cancellable(rootDeviceUsageId, true);
}

// Handles the device actions and returns nullopt for others. Rename and removal do not edit the
// list in place; on success they fetch it again.
std::optional<Fx> F::reduceDevices(State& state, const Action& action, const Dependencies& deps)
{
    return std::visit(Overloaded{
                          [&](const DevicesLoaded& a) -> std::optional<Fx> {
                              // Cleared for a page and for a failure alike, so a failed load also
                              // ends the loading state.
                              state.isLoadingDevices = false;
                              if (const auto* page = std::get_if<DevicesPage>(&a.result)) {
                                  state.devices = sortDevices(page->devices);
                                  // A page without a limit keeps the last known one.
                                  if (page->deviceLimit)
                                      state.deviceLimit = page->deviceLimit;
                                  // A successful load also clears a message left by a failed
                                  // rename or removal.
                                  state.devicesError.reset();
                                  return Fx::none();
                              }
                              //% "Couldn't load your connections. Check your network and try again."
                              state.devicesError = qtTrId("settings.devices.load_failed");
                              // The user sees a general message; the failure's own text goes to
                              // the log. The devices already listed stay in the state.
                              HalvoLog::error(
                                  settingsLog(),
                                  QStringLiteral("device list load failed: %1").arg(std::get<SettingsFailure>(a.result).what));
                              return Fx::none();
                          },
                          [&](const DeviceTapped& a) -> std::optional<Fx> {
                              // Holds a copy of the device, so a list reload during the rename
                              // does not change which id is sent.
                              state.renamingDevice = a.device;
                              state.renameText = a.device.label;
                              return Fx::none();
                          },
                          [&](const RenameTextChanged& a) -> std::optional<Fx> {
                              state.renameText = a.text;
                              return Fx::none();
                          },
                          [&](const RenameConfirmed&) -> std::optional<Fx> {
                              // A second confirmation, or one after the dismissal, finds no device
                              // and sends no request.
                              if (!state.renamingDevice)
                                  return Fx::none();
                              // Id and label are copied before the reset below destroys the device
                              // they are read from.
                              const QString id = state.renamingDevice->id;
                              const QString label = state.renameText;
                              state.renamingDevice.reset();
                              DevicesClient client = deps.get<DevicesClient>();
                              return Fx::run([client, id, label](Fx::Send send, std::stop_token token) {
                                         return renameBody(client, id, label, std::move(send), token);
                                     })
                                  .cancellable(deviceRenameId, true);
                          },
                          [&](const RenameDismissed&) -> std::optional<Fx> {
                              state.renamingDevice.reset();
                              return Fx::none();
                          },
                          [&](const RenameResult& a) -> std::optional<Fx> {
                              if (!a.failure) {
                                  // The new label is not written into the list locally; it arrives
                                  // with the fetched page.
                                  state.isLoadingDevices = true;
                                  return devicesFetchEffect(deps);
                              }
                              // A refused label needs a different name, while other failures
                              // suggest a retry, hence two messages.
                              if (isRejectedLabel(a.failure->error)) {
                                  //% "That name wasn't accepted. Use up to 64 ordinary characters, with no invisible or control characters."
                                  state.devicesError = qtTrId("settings.devices.rename_rejected");
                              } else {
                                  //% "Couldn't rename that connection. Check your network and try again."
                                  state.devicesError = qtTrId("settings.devices.rename_failed");
                              }
                              HalvoLog::error(settingsLog(), QStringLiteral("device rename failed: %1").arg(a.failure->what));
                              return Fx::none();
                          },
                          [&](const RemoveDeviceTapped& a) -> std::optional<Fx> {
                              // The current device cannot be chosen for removal: tapping it leaves
                              // removingDevice unchanged.
                              if (!a.device.isCurrent)
                                  state.removingDevice = a.device;
                              return Fx::none();
                          },
                          [&](const RemoveDeviceConfirmed&) -> std::optional<Fx> {
                              if (!state.removingDevice)
                                  return Fx::none();
                              // Copied first, because the reset destroys the device that owns the
                              // id.
                              const QString id = state.removingDevice->id;
                              state.removingDevice.reset();
                              // Marks the device as being removed until RemoveDeviceResult
                              // arrives, with success or failure.
                              state.terminatingDeviceId = id;
                              // Drops an older message, so it is not taken for the outcome of this
                              // removal.
                              state.devicesError.reset();
                              DevicesClient client = deps.get<DevicesClient>();
                              return Fx::run([client, id](Fx::Send send, std::stop_token token) {
                                         return removeBody(client, id, std::move(send), token);
                                     })
                                  .cancellable(deviceRemoveId, true);
                          },
                          [&](const RemoveDeviceAlertDismissed&) -> std::optional<Fx> {
                              state.removingDevice.reset();
                              return Fx::none();
                          },
                          [&](const RemoveDeviceResult& a) -> std::optional<Fx> {
                              state.terminatingDeviceId.reset();
                              if (!a.failure) {
                                  state.isLoadingDevices = true;
                                  return devicesFetchEffect(deps);
                              }
                              //% "Couldn't remove that connection. Check your network and try again."
                              state.devicesError = qtTrId("settings.devices.remove_failed");
                              HalvoLog::error(settingsLog(), QStringLiteral("device terminate failed: %1").arg(a.failure->what));
                              return Fx::none();
                          },
                          [&](const RootDeviceUsageLoaded& a) -> std::optional<Fx> {
                              // An empty usage, sent after a failed read, overwrites the previous
                              // value.
                              state.rootDeviceUsage = a.usage;
                              return Fx::none();
                          },
                          [&](const auto&) -> std::optional<Fx> { return std::nullopt; },
                      },
                      action);
}

} // namespace halvo
