/*
 * Offers the VPN service as two bundles of callbacks, preferences and connection, in a live form
 * and as a double. In the live form both share one VpnServiceReceiver, which makes the bus calls
 * and keeps a mirror of each profile's status. Replies and StatusChanged signals update the
 * mirror, status and connectedDate read it without a bus call, and observers hear of changes.
 * Signals count only after a checked call has named the service's owner. The double plays the same
 * calls against one stored profile, with scripted status steps, failures and holds.
 */
#include "platform/vpn_preferences.h"

#include "platform/tunnel_control_channel.h"
#include "shared/tunnel_control.h"
#include "shared/unimplemented.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QJsonDocument>
#include <QObject>

namespace halvo {

QString VpnError::domain() const
{
    return kind() == Case::vpn ? QStringLiteral("NEVPNErrorDomain") : QStringLiteral("LocalChannelError");
}

// For a channel error, code() is a LocalChannelError::Case cast to an integer, as
// VpnServiceReceiver::call() stores it, so it is cast back to find the name. A VPN code outside
// the enumeration falls through the switch to "unknown".
QString VpnError::description() const
{
    if (kind() == Case::channel)
        return QString::fromUtf8(LocalChannelError::caseName(static_cast<LocalChannelError::Case>(code())));
    switch (static_cast<VpnService::ErrorCode>(code())) {
    case VpnService::ErrorCode::configurationInvalid: return QStringLiteral("The VPN configuration is invalid.");
    case VpnService::ErrorCode::configurationDisabled: return QStringLiteral("The VPN configuration is disabled.");
    case VpnService::ErrorCode::connectionFailed: return QStringLiteral("The VPN connection failed.");
    case VpnService::ErrorCode::configurationStale: return QStringLiteral("The VPN configuration is stale.");
    case VpnService::ErrorCode::configurationReadWriteFailed:
        return QStringLiteral("The VPN configuration could not be read or written.");
    case VpnService::ErrorCode::configurationUnknown: return QStringLiteral("The VPN configuration is unknown.");
    }
    return QStringLiteral("unknown");
}

// Rethrows to learn the type. The more specific VpnError must be caught before std::exception.
QString VpnError::domainAndCode(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VpnError& e) {
        // Only the VPN kind shows its number: code 2 gives "NEVPNErrorDomain 2", while a channel
        // error gives "LocalChannelError 0" whatever its case.
        return QStringLiteral("%1 %2").arg(e.domain()).arg(e.kind() == VpnErrorCase::vpn ? e.code() : 0);
    } catch (const std::exception& e) {
        // Keeps the text before the first dot, so "Name.detail" becomes "Name 0".
        const QString what = QString::fromUtf8(e.what());
        return QStringLiteral("%1 0").arg(what.section(u'.', 0, 0));
    } catch (...) {
        return QStringLiteral("unknown 0");
    }
}

namespace {

// Both layers share one link: the loads feed the mirror the connection reads its statuses from.
const std::pair<VpnPreferences, VpnConnection>& liveLink()
{
    // Built once, on first use, and kept for the life of the process. Both liveValue() functions
    // hand out copies that share the same receiver; a second link would have a mirror of its own
    // that these loads do not fill.
    static const auto link = VpnServiceLink::over(LocalChannel::connection(LocalChannel::configuredBus()),
                                                  TunnelControl::extensionRequirement());
    return link;
}

} // namespace

VpnPreferences VpnPreferences::liveValue()
{
    return liveLink().first;
}

VpnPreferences VpnPreferences::placeholder()
{
    return {
        .loadAll = unimplemented<QCoro::Task<std::vector<VpnManagerRef>>()>("VpnPreferences", "loadAll"),
        .save = unimplemented<QCoro::Task<void>(VpnManagerRef)>("VpnPreferences", "save"),
        .load = unimplemented<QCoro::Task<void>(VpnManagerRef)>("VpnPreferences", "load"),
        .remove = unimplemented<QCoro::Task<void>(VpnManagerRef)>("VpnPreferences", "remove"),
    };
}

VpnConnection VpnConnection::liveValue()
{
    return liveLink().second;
}

VpnConnection VpnConnection::placeholder()
{
    return {
        .start = unimplemented<QCoro::Task<void>(VpnManagerRef)>("VpnConnection", "start"),
        .stop = unimplemented<void(VpnManagerRef)>("VpnConnection", "stop"),
        .status = unimplemented<VpnStatus(const VpnManagerRef&)>("VpnConnection", "status"),
        .connectedDate = unimplemented<std::optional<SecondsDate>(const VpnManagerRef&)>("VpnConnection", "connectedDate"),
        .observe = unimplemented<std::function<void()>(std::function<void(const VpnStatusChange&)>)>("VpnConnection", "observe"),
        .sendProviderMessage = unimplemented<QCoro::Task<QByteArray>(VpnManagerRef, QByteArray)>("VpnConnection",
                                                                                                 "sendProviderMessage"),
    };
}

// The live side: calls to the checked owner, and its StatusChanged signal feeding a mirror. The
// owner of the service's name is followed on the bus: when it leaves, the mirror goes down with
// it; a new owner is asked once for its profiles, by a checked call that follows it.
class VpnServiceReceiver : public QObject, public std::enable_shared_from_this<VpnServiceReceiver> {
    Q_OBJECT
public:
    // bus_ is declared before watcher_, so it is ready when the watcher is built from it. Signals
    // may arrive from now on, but statusChanged() drops them until call() has set owner_.
    VpnServiceReceiver(QDBusConnection bus, QString requiredExecutable)
        : bus_(std::move(bus)), requiredExecutable_(std::move(requiredExecutable)),
          watcher_(TunnelControl::machServiceName(), bus_, QDBusServiceWatcher::WatchForOwnerChange)
    {
        // One subscription for whoever owns the name; the slot takes only the checked owner's.
        bus_.connect(TunnelControl::machServiceName(), VpnService::objectPath, VpnService::interfaceName(),
                     VpnService::statusChangedSignal, this, SLOT(statusChanged(QDBusMessage)));
        QObject::connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, &VpnServiceReceiver::ownerChanged);
    }

    // `target` is the service's name, or one owner's unique name (a call that never starts the
    // service and reaches no later owner).
    QCoro::Task<QDBusMessage> call(QString member, QVariantList arguments, QString target = QString())
    {
        QDBusMessage reply;
        const QString destination = destinationOf(target);
        try {
            reply = co_await callLocalChannel(bus_, destination, VpnService::objectPath, VpnService::interfaceName(),
                                              std::move(member), std::move(arguments), requiredExecutable_);
        } catch (const LocalChannelError& error) {
            // A refusal of the VPN domain arrives as an error name ending in its code.
            const QString prefix = VpnService::errorNamePrefix();
            // The text after the prefix must be a number from 1 to 6. A name ending in "3" becomes
            // VPN error 3; "0", "7" or a word is reported below as a channel error of the case
            // "failed".
            if (error.kind() == LocalChannelError::Case::failed && error.payload().startsWith(prefix)) {
                bool ok = false;
                const qint64 code = error.payload().mid(prefix.size()).toLongLong(&ok);
                if (ok && code >= 1 && code <= 6)
                    throw VpnError(VpnError::Case::vpn, code);
            }
            // The channel's case travels as the code, so callers of this method meet one error
            // type for both sources. The payload is not carried along.
            throw VpnError(VpnError::Case::channel, static_cast<std::int64_t>(error.kind()));
        }
        // Signals count only from the owner whose executable was just checked.
        if (!reply.service().isEmpty())
            owner_ = reply.service();
        co_return reply;
    }

    // Returns whether the mirrored status changed.
    bool mirror(const QString& id, VpnStatus status, std::optional<SecondsDate> since)
    {
        // An id seen for the first time gets a value-initialised entry here, and the new status is
        // compared with that. The date is stored in every case but does not count as a change:
        // connected again with another date returns false.
        auto& entry = statuses_[id];
        const bool changed = entry.first != status;
        entry = {status, since};
        return changed;
    }
    std::pair<VpnStatus, std::optional<SecondsDate>> mirrored(const QString& id) const
    {
        // An unknown id reads as invalid with no date, and the lookup adds no entry.
        const auto it = statuses_.find(id);
        return it == statuses_.end() ? std::pair{VpnStatus::invalid, std::optional<SecondsDate>()} : it->second;
    }
    void tell(const VpnStatusChange& change)
    {
        // Works on a copy, so an observer may add or remove observers, itself included, while it
        // runs. One removed during the round is still called in that round.
        const auto current = observers;
        for (const auto& [key, observer] : current)
            observer(change);
    }

    // Keyed by the number that observe() hands out, so an observer can be taken out without
    // comparing functions.
    std::map<int, std::function<void(const VpnStatusChange&)>> observers;
    int nextObserver = 0;

private slots:
    void statusChanged(const QDBusMessage& message)
    {
        // Three conditions must hold: a checked owner is known, the message comes from it, and the
        // signature is "sxd" (id, status, seconds). The last one makes the three index accesses
        // below valid.
        if (owner_.isEmpty() || message.service() != owner_ || message.signature() != QStringLiteral("sxd"))
            return;
        const QVariantList args = message.arguments();
        const QString id = args[0].toString();
        const auto status = static_cast<VpnStatus>(args[1].toLongLong());
        // Read in any case but used only for a connected status; for the others the mirror keeps
        // no date.
        const double since = args[2].toDouble();
        // A status this side already shows (a stop's "disconnecting") is not told twice.
        if (mirror(id, status,
                   status == VpnStatus::connected ? std::optional(SecondsDate::fromReferenceSeconds(since)) : std::nullopt))
            tell({id, status});
    }

    // A direct handover from one owner to another runs both parts: first the old owner's tunnels
    // go down, then the new owner is asked.
    void ownerChanged(const QString&, const QString& oldOwner, const QString& newOwner)
    {
        if (!owner_.isEmpty() && oldOwner == owner_) {
            // The service crashed, was stopped or upgraded: no tunnel of it runs any more.
            owner_.clear();
            // The whole mirror is brought down before anyone is told, so an observer that looks up
            // another profile already sees its final status. Entries that are invalid or
            // disconnected stay as they are and are not announced.
            std::vector<QString> wentDown;
            for (auto& [id, entry] : statuses_) {
                if (entry.first != VpnStatus::invalid && entry.first != VpnStatus::disconnected) {
                    entry = {VpnStatus::disconnected, std::nullopt};
                    wentDown.push_back(id);
                }
            }
            for (const auto& id : wentDown)
                tell({id, VpnStatus::disconnected});
        }
        if (!newOwner.isEmpty())
            refollow(newOwner);
    }

private:
    void refollow(const QString& owner);
    // Outside the coroutine (g++ 12 miscompiles a conditional's temporary in coroutine frames).
    static QString destinationOf(const QString& target) { return target.isEmpty() ? TunnelControl::machServiceName() : target; }

    QDBusConnection bus_;
    QString requiredExecutable_;
    QDBusServiceWatcher watcher_;
    QString owner_;
    std::map<QString, std::pair<VpnStatus, std::optional<SecondsDate>>> statuses_;
};

namespace {

// Literals live outside the coroutines (g++ 12 miscompiles some in coroutine frames).
QString member(int which)
{
    // The order must match the enumeration below, which supplies the index: stopMember is 4 and
    // picks "Stop". One entry, "s", is not a method name but the reply signature fetchProfiles()
    // expects.
    static const QString names[] = {QStringLiteral("Profiles"),       QStringLiteral("Save"), QStringLiteral("Remove"),
                                    QStringLiteral("Start"),          QStringLiteral("Stop"), QStringLiteral("s"),
                                    QStringLiteral("ProviderMessage")};
    return names[which];
}
enum { profilesMember, saveMember, removeMember, startMember, stopMember, stringSignature, providerMessageMember };

QCoro::Task<QByteArray> sendProviderMessage(std::shared_ptr<VpnServiceReceiver> link, QVariantList arguments)
{
    // value(0) on a reply without arguments gives an invalid QVariant, which becomes an empty byte
    // array.
    const QDBusMessage reply = co_await link->call(member(providerMessageMember), std::move(arguments));
    co_return reply.arguments().value(0).toByteArray();
}

// The profile crosses the bus as one string of compact JSON, not as separate D-Bus fields.
QVariantList encoded(const VpnProfile& profile)
{
    return QVariantList{QString::fromUtf8(QJsonDocument(profile.toJson()).toJson(QJsonDocument::Compact))};
}

QVariantList idArgument(const VpnManagerRef& manager)
{
    return QVariantList{manager->profile.id};
}

// `announce`: observers hear of every status the answer changes in the mirror.
QCoro::Task<std::vector<VpnProfileStatus>> fetchProfiles(std::shared_ptr<VpnServiceReceiver> link, QString target = QString(),
                                                         bool announce = false)
{
    // With an owner's unique name as target the question goes to that process alone; with an empty
    // one it goes to the service's name. A successful call also makes the replier the owner whose
    // signals are heard.
    const QDBusMessage reply = co_await link->call(member(profilesMember), QVariantList(), std::move(target));
    const auto profiles = reply.signature() == member(stringSignature)
                            ? VpnService::decodeProfiles(reply.arguments().value(0).toString().toUtf8())
                            : std::nullopt;
    // A wrong signature and a string that does not decode both end here, before the mirror is
    // touched.
    if (!profiles)
        throw VpnError(VpnError::Case::channel, static_cast<std::int64_t>(LocalChannelError::Case::badReply));
    // Each profile in the answer refreshes the mirror, so a plain load also updates what status
    // and connectedDate return. Entries for profiles the answer lacks are left alone.
    for (const auto& entry : *profiles) {
        const auto status = static_cast<VpnStatus>(entry.status);
        if (link->mirror(entry.profile.id, status, entry.connectedSince) && announce)
            link->tell({entry.profile.id, status});
    }
    co_return *profiles;
}

// Runs detached, as refollow() does not wait for it. The shared pointer in its parameters keeps
// the receiver alive until the answer is in.
QCoro::Task<void> followNewOwner(std::shared_ptr<VpnServiceReceiver> link, QString owner)
{
    try {
        // Announced, since no caller is waiting for this result: a tunnel found connected reaches
        // the observers only this way.
        co_await fetchProfiles(std::move(link), std::move(owner), true);
    } catch (const VpnError&) {
        // Gone again, or not the service: its signals stay unheard.
    }
}

} // namespace

void VpnServiceReceiver::refollow(const QString& owner)
{
    // shared_from_this() requires that a shared_ptr already owns the receiver, which over()
    // ensures with make_shared. The returned task is dropped; a QCoro task starts at once and runs
    // on without it.
    followNewOwner(shared_from_this(), owner);
}

// Each callback below holds the receiver by shared pointer, so it lives as long as any copy of
// either bundle. The unsubscribe function is the exception and holds it weakly.
std::pair<VpnPreferences, VpnConnection> VpnServiceLink::over(QDBusConnection bus, QString requiredExecutable)
{
    auto link = std::make_shared<VpnServiceReceiver>(std::move(bus), std::move(requiredExecutable));
    VpnPreferences preferences{
        .loadAll = [link]() -> QCoro::Task<std::vector<VpnManagerRef>> {
            std::vector<VpnManagerRef> managers;
            for (const auto& entry : co_await fetchProfiles(link))
                managers.push_back(std::make_shared<VpnManager>(VpnManager{entry.profile}));
            co_return managers;
        },
        .save = [link](VpnManagerRef manager) -> QCoro::Task<void> {
            const QDBusMessage reply = co_await link->call(member(saveMember), encoded(manager->profile));
            // The service answers with the profile's id. Writing it back gives a newly made
            // profile the id that later load, remove and start calls need.
            manager->profile.id = reply.arguments().value(0).toString();
        },
        .load = [link](VpnManagerRef manager) -> QCoro::Task<void> {
            // There is no call for a single profile: all are fetched and the matching one is
            // copied into the manager the caller holds. Other holders of that manager see the new
            // profile too.
            for (const auto& entry : co_await fetchProfiles(link)) {
                if (entry.profile.id == manager->profile.id) {
                    manager->profile = entry.profile;
                    co_return;
                }
            }
            throw VpnError::refused(VpnService::ErrorCode::configurationUnknown);
        },
        .remove = [link](VpnManagerRef manager) -> QCoro::Task<void> {
            // The local mirror is not changed here; a status change that goes with the removal
            // arrives as a signal.
            co_await link->call(member(removeMember), idArgument(manager));
        },
    };
    VpnConnection connection{
        .start = [link](VpnManagerRef manager) -> QCoro::Task<void> {
            // Completion means the service took the request, not that the tunnel is up. Progress
            // comes through StatusChanged; a refusal throws VpnError.
            co_await link->call(member(startMember), idArgument(manager));
        },
        .stop =
            [link](VpnManagerRef manager) {
                // Like the system's stop: asked for, never awaited; the status reports the outcome.
                // As there, a tunnel that was up shows "disconnecting" at once, so a connect right
                // after does not take it for still up while the service's report is on its way.
                const QString id = manager->profile.id;
                // Taken before the mirror is overwritten, because a refused stop has to restore
                // both the status and the date.
                const auto [before, since] = link->mirrored(id);
                const bool wasUp = before == VpnStatus::connecting || before == VpnStatus::connected
                                || before == VpnStatus::reasserting;
                if (wasUp && link->mirror(id, VpnStatus::disconnecting, std::nullopt))
                    link->tell({id, VpnStatus::disconnecting});
                // All values are parameters, not captures. The closure is a temporary that ends
                // with this statement, while the coroutine may still be waiting; parameters are
                // copied or moved into its frame and live on there.
                [](std::shared_ptr<VpnServiceReceiver> l, QVariantList argument, QString id, bool wasUp, VpnStatus before,
                   std::optional<SecondsDate> since) -> QCoro::Task<void> {
                    try {
                        // If this throws, the old status returns only while the mirror still says
                        // "disconnecting". Example: connected, stop, refused gives connected again
                        // with its old date; if a signal has set another status meanwhile, that
                        // one stands. Channel errors come as VpnError too and are handled alike.
                        co_await l->call(member(stopMember), std::move(argument));
                    } catch (const VpnError&) {
                        // Refused: nothing stopped, so the status goes back to what the service said.
                        if (wasUp && l->mirrored(id).first == VpnStatus::disconnecting && l->mirror(id, before, since))
                            l->tell({id, before});
                    }
                }(link, idArgument(manager), id, wasUp, before, since);
            },
        .status = [link](const VpnManagerRef& manager) { return link->mirrored(manager->profile.id).first; },
        .connectedDate = [link](const VpnManagerRef& manager) { return link->mirrored(manager->profile.id).second; },
        .observe = [link](std::function<void(const VpnStatusChange&)> observer) -> std::function<void()> {
            // The number only goes up, so a late unsubscribe cannot hit an observer added
            // afterwards.
            const int key = link->nextObserver++;
            link->observers.emplace(key, std::move(observer));
            // Weak, so a kept unsubscribe function does not keep the receiver and its bus
            // subscription alive. Calling it twice, or after the receiver is gone, does nothing.
            std::weak_ptr<VpnServiceReceiver> weak = link;
            return [weak, key] {
                if (auto l = weak.lock())
                    l->observers.erase(key);
            };
        },
        .sendProviderMessage = [link](VpnManagerRef manager, QByteArray message) -> QCoro::Task<QByteArray> {
            // This lambda is no coroutine itself: it returns the task of the helper, whose frame
            // owns the link and the arguments.
            return sendProviderMessage(link, QVariantList{manager->profile.id, message});
        },
    };
    return {preferences, connection};
}

// The double.
// Plain strings: the calls below are coroutines (g++ 12 and QStringLiteral in coroutine frames).

namespace {

// Awaiting this suspends without exception and leaves the handle in the given list, where
// release() picks it up.
struct Hold {
    std::vector<std::coroutine_handle<>>* held;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { held->push_back(h); }
    void await_resume() const noexcept {}
};

} // namespace

// The observer map sits behind a shared pointer so that unsubscribe functions can hold it weakly
// and outlive the double.
VpnServiceDouble::VpnServiceDouble() : observers_(std::make_shared<std::map<int, std::function<void(const VpnStatusChange&)>>>())
{
}

void VpnServiceDouble::release()
{
    // The list is emptied before anything resumes. A resumed coroutine may run into another hold
    // and push its handle, which then lands in the fresh list and waits for the next release.
    for (auto h : std::exchange(held_, {}))
        h.resume();
}

// The common start of the double's awaitable calls. The order is fixed: record the call, hold it
// if its name is the held one, then fail it if a failure is set.
QCoro::Task<void> VpnServiceDouble::enter(QString name)
{
    calls.push_back(name);
    if (holdCalls == name)
        co_await Hold{&held_};
    // Looked up after the hold, so a failure set while the call is waiting still takes effect.
    const auto it = failNext.find(name);
    if (it != failNext.end()) {
        // Copied first, because erasing the entry destroys the error it holds. Each entry fails
        // one call; the next one of that name goes through.
        const VpnError error = it->second;
        failNext.erase(it);
        throw error;
    }
}

// With needsId false an empty id passes, which is how a save presents a new profile. A non-empty
// id must be the stored one: with "profile-1" stored, "profile-2" is refused. With needsId true an
// empty id is compared like any other.
void VpnServiceDouble::refuseUnknown(const VpnManagerRef& manager, bool needsId) const
{
    const QString& id = manager->profile.id;
    if ((needsId || !id.isEmpty()) && (!stored || stored->id != id))
        throw VpnError::refused(VpnService::ErrorCode::configurationUnknown);
}

QString VpnServiceDouble::idForNewProfile()
{
    // While a profile is stored its id is reused, so a save without an id replaces it and the
    // double still holds one. Otherwise the counter is raised first, and a profile made after a
    // removal gets a new id.
    return stored ? stored->id : QStringLiteral("profile-%1").arg(++created_);
}

// Observers are told on every call, even when the status is the same as before. A connected status
// leaves connectedSince as it is; any other clears it.
void VpnServiceDouble::setStatus(VpnStatus status)
{
    status_ = status;
    if (status != VpnStatus::connected)
        connectedSince.reset();
    // Without a stored profile the change goes out with an empty id.
    const QString id = stored ? stored->id : QString();
    // A copy, as in the live receiver, so observers may unsubscribe while being told.
    const auto current = *observers_;
    for (const auto& [key, observer] : current)
        observer({id, status});
}

// The callbacks capture this, so the double must outlive the bundle and any call still held.
VpnPreferences VpnServiceDouble::preferences()
{
    return {
        .loadAll = [this]() -> QCoro::Task<std::vector<VpnManagerRef>> {
            co_await enter(QString::fromLatin1("loadAll"));
            std::vector<VpnManagerRef> all;
            if (stored)
                all.push_back(std::make_shared<VpnManager>(VpnManager{*stored}));
            co_return all;
        },
        .save = [this](VpnManagerRef manager) -> QCoro::Task<void> {
            co_await enter(QString::fromLatin1("save"));
            // As the service: a save names the one profile, or makes it when there is none.
            refuseUnknown(manager);
            // The id is written into the caller's manager before the profile is stored, so both
            // carry the same one.
            if (manager->profile.id.isEmpty())
                manager->profile.id = idForNewProfile();
            stored = manager->profile;
        },
        .load = [this](VpnManagerRef manager) -> QCoro::Task<void> {
            co_await enter(QString::fromLatin1("load"));
            // Here an empty id gets no exception: only the stored profile can be loaded.
            if (!stored || stored->id != manager->profile.id)
                throw VpnError::refused(VpnService::ErrorCode::configurationUnknown);
            manager->profile = *stored;
        },
        .remove = [this](VpnManagerRef manager) -> QCoro::Task<void> {
            co_await enter(QString::fromLatin1("remove"));
            refuseUnknown(manager, true);
            // As the service: a removed profile's tunnel stops first.
            if (status_ != VpnStatus::disconnected && status_ != VpnStatus::invalid) {
                // The steps run while the profile is still stored, so observers receive its id;
                // after the reset below they would get an empty one.
                for (const auto step : stopSteps)
                    setStatus(step);
            }
            stored.reset();
        },
    };
}

// Like preferences(), these callbacks point back to the double and share its stored profile and
// status.
VpnConnection VpnServiceDouble::connection()
{
    return {
        .start = [this](VpnManagerRef manager) -> QCoro::Task<void> {
            co_await enter(QString::fromLatin1("start"));
            // Checked after enter(), so a call that is held and then released is judged by the
            // profile stored at that time.
            refuseUnknown(manager, true);
            for (const auto step : startSteps)
                setStatus(step);
        },
        .stop =
            [this](VpnManagerRef manager) {
                // Stop is no coroutine and does not pass through enter(), so holdCalls and
                // failNext have no effect on it; it is only recorded.
                calls.push_back(QString::fromLatin1("stop"));
                // A stop of a profile the service does not hold is refused, and nobody awaits it.
                if (!stored || stored->id != manager->profile.id)
                    return;
                // All steps are played before stop returns, whatever the current status is. The
                // live stop returns earlier, with the service's report still to come.
                for (const auto step : stopSteps)
                    setStatus(step);
            },
        .status = [this](const VpnManagerRef&) { return status_; },
        .connectedDate = [this](const VpnManagerRef&) { return connectedSince; },
        .observe = [this](std::function<void(const VpnStatusChange&)> observer) -> std::function<void()> {
            const int key = nextObserver_++;
            observers_->emplace(key, std::move(observer));
            std::weak_ptr<std::map<int, std::function<void(const VpnStatusChange&)>>> weak = observers_;
            return [weak, key] {
                if (auto o = weak.lock())
                    o->erase(key);
            };
        },
        .sendProviderMessage = [this](VpnManagerRef, QByteArray) -> QCoro::Task<QByteArray> {
            // This is the name to use in holdCalls and failNext. The manager is not checked, so
            // the reply comes even without a stored profile.
            co_await enter(QString::fromLatin1("providerMessage"));
            co_return QByteArray(providerReply);
        },
    };
}

} // namespace halvo

#include "vpn_preferences.moc"
