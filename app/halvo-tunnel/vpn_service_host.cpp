/*
 * Answers the VPN interface's D-Bus calls and drives the tunnel's status. A request enters at
 * serve, which passes it to answer and then journals the members that change something. The stored
 * file is read again for each request, network change and signal, so memory holds just the status
 * and the connection time. networkChanged is a second way into startTunnel, with no caller behind
 * it. Both startTunnel and stopTunnel announce their steps through setStatus, which sends the
 * signal.
 */
#include "vpn_service_host.h"

#include "platform/tunnel_control_channel.h"
#include "shared/halvo_log.h"
#include "shared/json_validity.h"
#include "shared/tunnel_control.h"
#include "vpn_profile_store.h"

#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QUuid>

namespace halvo {

namespace {

const QLoggingCategory& vpnLog()
{
    return HalvoLog::category("vpn");
}

LocalChannelListener::Error refusal(VpnService::ErrorCode code)
{
    // The code travels as the end of the error's name, with no message text; outcomeText journals
    // what follows the name's last dot.
    return {VpnService::errorNamePrefix() + QString::number(static_cast<std::int64_t>(code)), QString()};
}

// What a call that changes the machine's profile or tunnel did, for the journal.
QString outcomeText(const LocalChannelListener::Response& response)
{
    const auto* error = std::get_if<LocalChannelListener::Error>(&response);
    return error ? QStringLiteral("refused (%1)").arg(error->name.section(u'.', -1)) : QStringLiteral("done");
}

} // namespace

VpnServiceHost::VpnServiceHost(Options options) : options_(std::move(options))
{
    if (!options_.peerCheck)
        options_.peerCheck = executableRequirement(TunnelControl::appRequirement());
    LocalChannelListener::Options channel;
    channel.serviceName = TunnelControl::machServiceName();
    channel.objectPath = VpnService::objectPath;
    channel.interfaceName = VpnService::interfaceName();
    channel.introspection = introspection();
    channel.handler = [this](const LocalChannelListener::Request& request) { return serve(request); };
    channel.peerCheck = options_.peerCheck;
    channel.callerIdentity = options_.callerIdentity;
    channel.refused = logRefusedCaller;
    channel.lookupFailed = logFailedLookup;
    listener_ = std::make_unique<LocalChannelListener>(options_.bus, std::move(channel));
}

VpnServiceHost::~VpnServiceHost() = default;

bool VpnServiceHost::resume()
{
    return listener_->resume();
}

QString VpnServiceHost::introspection()
{
    return QStringLiteral("<interface name=\"%1\">"
                          "<method name=\"Profiles\"><arg direction=\"out\" type=\"s\"/></method>"
                          "<method name=\"Save\"><arg name=\"profile\" direction=\"in\" type=\"s\"/><arg direction=\"out\" "
                          "type=\"s\"/></method>"
                          "<method name=\"Remove\"><arg name=\"id\" direction=\"in\" type=\"s\"/></method>"
                          "<method name=\"Start\"><arg name=\"id\" direction=\"in\" type=\"s\"/></method>"
                          "<method name=\"Stop\"><arg name=\"id\" direction=\"in\" type=\"s\"/></method>"
                          "<method name=\"ProviderMessage\"><arg name=\"id\" direction=\"in\" type=\"s\"/><arg "
                          "name=\"message\" direction=\"in\" type=\"ay\"/><arg direction=\"out\" type=\"ay\"/></method>"
                          "<signal name=\"StatusChanged\"><arg name=\"id\" type=\"s\"/><arg name=\"status\" type=\"x\"/>"
                          "<arg name=\"connectedSince\" type=\"d\"/></signal>"
                          "</interface>")
        .arg(VpnService::interfaceName());
}

LocalChannelListener::Response VpnServiceHost::serve(const LocalChannelListener::Request& request)
{
    const LocalChannelListener::Response response = answer(request);
    // Every local user's program may change the machine's one profile: who did is on record.
    const QString& member = request.member;
    if (member == QStringLiteral("Save") || member == QStringLiteral("Start") || member == QStringLiteral("Stop")
        || member == QStringLiteral("Remove"))
        HalvoLog::notice(
            vpnLog(),
            QStringLiteral("vpn-service: %1 by uid=%2 — %3").arg(member).arg(request.caller.uid).arg(outcomeText(response)));
    return response;
}

LocalChannelListener::Response VpnServiceHost::answer(const LocalChannelListener::Request& request)
{
    using Code = VpnService::ErrorCode;
    const QString& member = request.member;
    // Read before the member is looked at, so the branches below judge the request against what is
    // on disk now. A file that cannot be used counts as no profile.
    const auto storedProfile = VpnProfileStore::read(options_.stateFolder);
    const auto stored = storedProfile ? std::optional<VpnProfile>(storedProfile->profile) : std::nullopt;
    if (member == QStringLiteral("Profiles") && request.signature.isEmpty()) {
        std::vector<VpnProfileStatus> list;
        if (storedProfile) {
            list.push_back({VpnProfileStore::shownTo(*storedProfile, request.caller.uid), static_cast<std::int64_t>(status_),
                            connectedSince_ ? std::optional<SecondsDate>(*connectedSince_) : std::nullopt});
        }
        return QVariantList{QString::fromUtf8(VpnService::encodeProfiles(list))};
    }
    if (member == QStringLiteral("ProviderMessage")) {
        // One string and one byte array. Handled ahead of the check for a single string, which
        // would refuse this call.
        if (request.signature != QStringLiteral("say"))
            return refusal(Code::configurationInvalid);
        if (!stored || stored->id != request.arguments.value(0).toString())
            return refusal(Code::configurationUnknown);
        const QByteArray message = request.arguments.value(1).toByteArray();
        return QVariantList{options_.providerMessage ? options_.providerMessage(message) : QByteArray()};
    }
    // From here on a call must carry exactly one string: the profile's JSON for Save, its id for
    // Remove, Start and Stop.
    if (request.signature != QStringLiteral("s"))
        return refusal(Code::configurationInvalid);
    const QString argument = request.arguments.value(0).toString();
    if (member == QStringLiteral("Save")) {
        const QByteArray bytes = argument.toUtf8();
        auto profile = JsonValidity::isObjectDocument(bytes) ? VpnProfile::fromJson(QJsonDocument::fromJson(bytes).object())
                                                             : std::nullopt;
        if (!profile)
            return refusal(Code::configurationInvalid);
        // The machine keeps one profile: a save names it, or makes it when there is none.
        if (!profile->id.isEmpty() && (!stored || stored->id != profile->id))
            return refusal(Code::configurationUnknown);
        // An empty id stands for the machine's profile: with one stored under id A, the save
        // replaces its content and keeps A. With none stored a new UUID is made, and the reply
        // tells the caller which id it got.
        if (profile->id.isEmpty())
            profile->id = stored ? stored->id : QUuid::createUuid().toString(QUuid::WithoutBraces);
        // saved stamps the caller's uid as the owner, so after this write an earlier saver with
        // another uid is shown nulls for the provider values.
        switch (VpnProfileStore::write(options_.stateFolder, VpnProfileStore::saved(*profile, request.caller.uid))) {
        case VpnProfileStore::WriteResult::written: return QVariantList{profile->id};
        // Larger than the service reads back: refused as malformed, the earlier profile kept.
        case VpnProfileStore::WriteResult::tooLarge: return refusal(Code::configurationInvalid);
        case VpnProfileStore::WriteResult::failed: break;
        }
        return refusal(Code::configurationReadWriteFailed);
    }
    // Remove, Start and Stop share this check. An unrecognised member with one string passes here
    // too, and reaches the last refusal only when its argument is the stored id.
    if (!stored || stored->id != argument)
        return refusal(Code::configurationUnknown);
    if (member == QStringLiteral("Remove")) {
        // The tunnel goes down while the file is still there: setStatus reads the profile's id
        // from it, and after the removal the signals would carry an empty id.
        stopTunnel();
        if (!QFile::remove(QDir(options_.stateFolder).filePath(VpnProfileStore::fileName())))
            return refusal(Code::configurationReadWriteFailed);
        return QVariantList{};
    }
    if (member == QStringLiteral("Start"))
        return startTunnel(argument);
    if (member == QStringLiteral("Stop")) {
        stopTunnel();
        return QVariantList{};
    }
    return refusal(Code::configurationInvalid);
}

LocalChannelListener::Response VpnServiceHost::startTunnel(const QString&)
{
    // A repeated start is answered as done, with no second run of the host's start and no signal.
    if (status_ == VpnStatus::connected || status_ == VpnStatus::connecting)
        return QVariantList{};
    setStatus(VpnStatus::connecting);
    if (options_.start && options_.start()) {
        // Set before the status changes, because setStatus puts it in the signal; the other way
        // round the connected signal would carry 0.0.
        connectedSince_ = options_.now();
        setStatus(VpnStatus::connected);
    } else {
        // The reply is the same empty list when the start is refused; the result shows in the
        // signals, connecting followed by disconnected.
        setStatus(VpnStatus::disconnected);
    }
    return QVariantList{};
}

void VpnServiceHost::stopTunnel()
{
    // A second stop, or a shutdown after a stop, sends no signals and does not run the host's stop
    // again.
    if (status_ == VpnStatus::disconnected || status_ == VpnStatus::invalid)
        return;
    setStatus(VpnStatus::disconnecting);
    if (options_.stop)
        options_.stop();
    // The disconnecting signal still carried the connection time; clearing it here makes the
    // disconnected one carry 0.0.
    connectedSince_.reset();
    setStatus(VpnStatus::disconnected);
}

void VpnServiceHost::shutdown()
{
    stopTunnel();
}

void VpnServiceHost::networkChanged()
{
    const auto stored = VpnProfileStore::read(options_.stateFolder);
    const auto profile = stored ? std::optional<VpnProfile>(stored->profile) : std::nullopt;
    // A tunnel already connecting or connected is left as it is, even when no rule matches the new
    // network.
    if (!profile || !profile->enabled || !profile->onDemandEnabled || status_ != VpnStatus::disconnected)
        return;
    bool matches = false;
    // One matching rule is enough, and later ones cannot undo it. Interface types other than any
    // and wifi match nothing here, and the route is not asked about once a rule has matched.
    for (const auto& rule : profile->onDemandRules) {
        if (rule.interfaceTypeMatch == VpnProfile::Interface::any)
            matches = true;
        else if (rule.interfaceTypeMatch == VpnProfile::Interface::wifi && options_.wirelessDefaultRoute)
            matches = matches || options_.wirelessDefaultRoute();
    }
    if (!matches)
        return;
    // No caller asked for this start: the one on record is whoever saved the armed profile.
    HalvoLog::notice(
        vpnLog(),
        stored->configurationOwner
            ? QStringLiteral("vpn-service: on-demand start — the profile saved by uid=%1").arg(*stored->configurationOwner)
            : QStringLiteral("vpn-service: on-demand start — the profile's saver is not on record"));
    startTunnel(profile->id);
}

void VpnServiceHost::setStatus(VpnStatus status)
{
    status_ = status;
    const auto profile = VpnProfileStore::read(options_.stateFolder);
    QDBusMessage signal = QDBusMessage::createSignal(VpnService::objectPath, VpnService::interfaceName(),
                                                     VpnService::statusChangedSignal);
    // With no readable profile the signal still goes out, with an empty id. A time of 0.0 means
    // there is no connection time.
    signal << (profile ? profile->profile.id : QString()) << static_cast<qint64>(status)
           << (connectedSince_ ? SecondsDate(*connectedSince_).referenceSeconds() : 0.0);
    options_.bus.send(signal);
}

} // namespace halvo
