/*
 * Keeps the tunnel's state: whose configuration is recorded, whether it runs, and where the files
 * shared with that user go. The control listener reports its events here, and a cached put makes
 * followPutter() read the record again and switch owner_ and shared_. start() copies the owner
 * into runningOwner_, so a put by another user during the session does not move its time. Usage
 * folds run on the single thread of folds_, and shutdown() waits for them. The two static folder
 * functions prepare the directories the service works in.
 */
#include "tunnel_host.h"

#include "shared/halvo_log.h"
#include "shared/shared_file.h"
#include "shared/sing_box_config.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo {

namespace {

// Empty without a number, so callers can append it unconditionally.
QString errorSuffix(const TunnelConfigCache::ErrorNumber& e)
{
    return e ? QStringLiteral(", errno=%1").arg(*e) : QString();
}

QString describe(const TunnelConfigCache::PutOutcome& outcome)
{
    using namespace TunnelConfigCache;
    if (std::holds_alternative<Cached>(outcome))
        return QStringLiteral("config cached");
    const auto& refused = std::get<PutRefused>(outcome);
    return text(refused.refusal) + errorSuffix(refused.errorNumber);
}

QString describe(const TunnelConfigCache::RevokeOutcome& outcome)
{
    using namespace TunnelConfigCache;
    if (std::holds_alternative<Removed>(outcome))
        return QStringLiteral("config removed");
    if (std::holds_alternative<NothingToRemove>(outcome))
        return QStringLiteral("nothing to remove");
    if (std::holds_alternative<KeptAnotherUsers>(outcome))
        return QStringLiteral("kept, another user's config");
    // Failed has to be the one alternative left here: std::get throws on any other, so a new
    // outcome needs a branch of its own above.
    return QStringLiteral("failed") + errorSuffix(std::get<Failed>(outcome).errorNumber);
}

QString describe(const TunnelConfigCache::KillSwitchOutcome& outcome)
{
    using namespace TunnelConfigCache;
    if (std::holds_alternative<Set>(outcome))
        return QStringLiteral("set");
    if (std::holds_alternative<NothingHeld>(outcome))
        return QStringLiteral("nothing held");
    return QStringLiteral("failed") + errorSuffix(std::get<Failed>(outcome).errorNumber);
}

} // namespace

TunnelHost::TunnelHost(Options options) : options_(std::move(options))
{
    // With userFolder set, shared_ stays empty until followPutter() finds a record and opens its
    // putter's folder.
    if (!options_.userFolder)
        shared_ = options_.sharedFolder;
    // The pool is shared by the analytics of every owner, so a slow fold for one delays the folds
    // of the others.
    folds_.setMaxThreadCount(1);
    TunnelControlListener::Options listener;
    listener.container = options_.recordFolder;
    listener.report = [this](const TunnelControl::Event& event, std::uint32_t caller) {
        log(event, caller);
        // The shared files now belong to whoever put the configuration.
        if (const auto* put = std::get_if<TunnelControl::Events::Put>(&event);
            put && std::holds_alternative<TunnelConfigCache::Cached>(put->outcome)) {
            // First, because sweepShared() works on the folder this call selects.
            followPutter();
            sweepShared();
        }
    };
    listener.peerCheck = options_.peerCheck;
    listener.callerIdentity = options_.callerIdentity;
    listener_ = std::make_unique<TunnelControlListener>(options_.bus, std::move(listener));
}

TunnelHost::~TunnelHost()
{
    folds_.waitForDone();
    // Cleared by hand while folds_ still exists. Members are destroyed in reverse order, so the
    // pool would otherwise go first, and the analytics hosts may wait on it in their destructors.
    analytics_.clear();
}

// Made on first use and kept until the end, so counts not yet folded for one user stay theirs
// after another puts a configuration. "No owner" is a key like any other.
TunnelAnalyticsHost& TunnelHost::analyticsOf(const Owner& owner)
{
    auto& host = analytics_[owner];
    if (!host) {
        TunnelAnalyticsHost::Options analytics;
        // Milliseconds to seconds with the fraction kept: 1500 becomes 1.5.
        analytics.now = [this] { return static_cast<double>(options_.now().toMSecsSinceEpoch()) / 1000.0; };
        if (options_.analyticsRunner)
            analytics.runner = options_.analyticsRunner(owner);
        analytics.worker = &folds_;
        host = std::make_unique<TunnelAnalyticsHost>(std::move(analytics));
    }
    return *host;
}

bool TunnelHost::folding() const
{
    return std::any_of(analytics_.begin(), analytics_.end(), [](const auto& entry) { return entry.second->folding(); });
}

bool TunnelHost::resume()
{
    // Only the service that holds the name speaks for the tunnel: a second one leaves the
    // running one's snapshot alone.
    if (!listener_->resume())
        return false;
    // Picks up a record left from an earlier run, so that the shared folder is known before the
    // snapshot is written.
    followPutter();
    if (!shared_)
        return true;
    sweepShared();
    const QDateTime now = options_.now();
    // A process that ended while connected leaves a snapshot that still says so; a service that
    // has just come up runs no tunnel.
    VPNSurfaceState::update(shared_, [now](VPNSurfaceState& state) {
        state.status = VPNSurfaceStatus::disconnected;
        state.connectedSince.reset();
        state.capturedAt = now;
    });
    return true;
}

void TunnelHost::log(const TunnelControl::Event& event, std::uint32_t caller)
{
    using namespace TunnelControl::Events;
    const auto& category = HalvoLog::vpn();
    // Any local user's program may change the record: who did is on record.
    const QString uid = QString::number(caller);
    // The last branch takes every event type not named before it, so a new type would be logged as
    // an accepted connection until it gets its own.
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Put>)
                HalvoLog::notice(category, QStringLiteral("tunnel-control: put by uid=%1 — %2").arg(uid, describe(e.outcome)));
            else if constexpr (std::is_same_v<E, Revoke>)
                HalvoLog::notice(category, QStringLiteral("tunnel-control: revoke by uid=%1 — %2").arg(uid, describe(e.outcome)));
            else if constexpr (std::is_same_v<E, KillSwitch>)
                HalvoLog::notice(category, QStringLiteral("tunnel-control: kill switch %1 by uid=%2 — %3")
                                               .arg(e.on ? QStringLiteral("on") : QStringLiteral("off"), uid, describe(e.outcome)));
            else if constexpr (std::is_same_v<E, StateQuery>)
                HalvoLog::info(category, QStringLiteral("tunnel-control: state — held=%1").arg(e.held ? 1 : 0));
            else
                HalvoLog::debug(category, QStringLiteral("tunnel-control: connection accepted"));
        },
        event);
}

TunnelConfigCache::StartDecision TunnelHost::start(const std::optional<QVariantMap>& options)
{
    using namespace TunnelConfigCache;
    // Recorded before the decision, so a refused start leaves two events: the request and the
    // refusal.
    record(TunnelDiagnostics::Event::startRequested, std::nullopt);
    const StartDecision decision = startDecision(options, options_.recordFolder);
    if (decision.optionsIgnored)
        HalvoLog::notice(HalvoLog::vpn(), QStringLiteral("tunnel: start options ignored — the cached config runs"));
    if (const auto* refused = std::get_if<Refused>(&decision.outcome)) {
        HalvoLog::error(HalvoLog::vpn(), QStringLiteral("tunnel: start refused — %1").arg(text(refused->refusal)));
        // The refusal's numeric value is stored as the detail, so renumbering that enum changes
        // what recorded events mean.
        record(TunnelDiagnostics::Event::startRefusedMissingConfig, static_cast<int>(refused->refusal));
        return decision;
    }
    const QDateTime now = options_.now();
    running_ = true;
    // Fixed for the session: owner_ may change with the next put, while stop() has to credit the
    // user this start was for.
    runningOwner_ = owner_;
    startedAt_ = now;
    record(TunnelDiagnostics::Event::startSucceeded, std::nullopt);
    updateSurface([now](VPNSurfaceState& state) {
        state.status = VPNSurfaceStatus::connected;
        state.connectedSince = now;
        state.capturedAt = now;
    });
    analyticsOf(runningOwner_).started();
    return decision;
}

void TunnelHost::stop()
{
    const QDateTime now = options_.now();
    // The session's time belongs to the owner it started for, whoever put a record since.
    if (running_)
        analyticsOf(runningOwner_).stopped();
    running_ = false;
    // The event and the snapshot are written even when nothing was running; only the usage count
    // depends on running_.
    record(TunnelDiagnostics::Event::stopped, std::nullopt);
    updateSurface([now](VPNSurfaceState& state) {
        state.status = VPNSurfaceStatus::disconnected;
        state.connectedSince.reset();
        state.capturedAt = now;
    });
}

void TunnelHost::shutdown()
{
    if (running_)
        stop();
    // Goes through every owner, not just the running one, since an earlier owner may still have
    // counts that no fold has stored.
    for (auto& [owner, analytics] : analytics_)
        analytics->finish();
}

QString TunnelHost::engineCacheFile() const
{
    const auto record = heldRecord();
    return record ? SingBoxConfigStrip::cacheFileURL(record->putter) : QString();
}

void TunnelHost::record(TunnelDiagnostics::Event event, std::optional<std::int64_t> detail)
{
    // With no user's folder there is no one to share the event with.
    if (shared_)
        TunnelDiagnostics::record(event, detail, shared_, options_.now());
}

void TunnelHost::updateSurface(const std::function<void(VPNSurfaceState&)>& change)
{
    if (shared_)
        VPNSurfaceState::update(shared_, change);
}

// Reads the file at each call, so the answer is what is on disk now. No folder, a failed read and
// undecodable bytes all give none, and callers cannot tell them apart.
std::optional<TunnelConfigCache::Record> TunnelHost::heldRecord() const
{
    const auto folder = AppGroup::resolve(options_.recordFolder);
    if (!folder)
        return std::nullopt;
    const auto file = TunnelConfigCache::readFile(TunnelConfigCache::recordURL(*folder));
    const auto* bytes = std::get_if<QByteArray>(&file);
    return bytes ? TunnelConfigCache::read(*bytes) : std::nullopt;
}

void TunnelHost::followPutter()
{
    const auto held = heldRecord();
    // Without a readable record the owner and the shared folder stay as they were.
    if (!held)
        return;
    owner_ = held->putter;
    if (!options_.userFolder)
        return;
    // If the folder cannot be opened, shared_ becomes empty, and record() and updateSurface() then
    // write nothing instead of writing to the previous user's folder.
    shared_ = options_.userFolder(held->putter);
    if (!shared_)
        HalvoLog::error(HalvoLog::vpn(), QStringLiteral("tunnel: the user's shared folder cannot be opened — nothing shared"));
}

void TunnelHost::sweepShared() const
{
    if (!shared_)
        return;
    const double now = static_cast<double>(options_.now().toMSecsSinceEpoch()) / 1000.0;
    // The two files that updateSurface() and record() write.
    for (const QString& name : {VPNSurfaceState::fileName, TunnelDiagnostics::eventsFileName})
        SharedFile::sweepTemporaries(QDir(*shared_).filePath(name), now);
}

std::optional<QString> TunnelHost::privateFolder(const QString& path)
{
    // A relative path would depend on the working directory. mkpath also succeeds when the folder
    // already exists, so what is there still has to be checked.
    if (QDir::isRelativePath(path) || !QDir().mkpath(path))
        return std::nullopt;
    const QByteArray encoded = QFile::encodeName(path);
    // O_NOFOLLOW refuses a link as the last part of the path. Owner and mode are then checked and
    // changed through the descriptor, so both concern the same folder.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // The mask takes in the special bits, so only exactly 0700 passes as it is; 0755 or 01700 is
    // set to 0700. The owner is compared first, so another user's folder is never changed.
    const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()
                   && ((st.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ours ? std::optional<QString>(path) : std::nullopt;
}

std::optional<QString> TunnelHost::openUserFolder(const QString& runtimeFolder, std::uint32_t uid)
{
    const QByteArray base = QFile::encodeName(runtimeFolder);
    // Makes just the last level, so the folder above must exist. One already there is accepted for
    // now and checked through the descriptor below.
    if (::mkdir(base.constData(), 0755) != 0 && errno != EEXIST)
        return std::nullopt;
    const int parent = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent < 0)
        return std::nullopt;
    // The mask 022 is write access for group and others: 0755 passes, while 0775 leaves 020 and is
    // refused.
    struct stat st {};
    // Nobody else may swap the user's folder for a link once it is checked.
    if (::fstat(parent, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        ::close(parent);
        return std::nullopt;
    }
    const QByteArray name = QByteArray::number(uid);
    // Made relative to the checked parent, not by path, so a renamed parent cannot lead elsewhere.
    // The new folder belongs to this process until the fchown below.
    if (::mkdirat(parent, name.constData(), 0700) != 0 && errno != EEXIST) {
        ::close(parent);
        return std::nullopt;
    }
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(parent);
    if (fd < 0)
        return std::nullopt;
    // A group of -1 leaves the group unchanged. Folders that already existed go through this as
    // well, so their owner and mode are set again at each call.
    const bool ready = ::fchown(fd, uid, static_cast<gid_t>(-1)) == 0 && ::fchmod(fd, 0700) == 0;
    ::close(fd);
    // The path comes from AppGroup while the folder was named here by the decimal uid, such as
    // "1000"; the two have to agree.
    return ready ? std::optional<QString>(AppGroup::userSharedFolder(runtimeFolder, uid)) : std::nullopt;
}

TunnelDiagnostics::State TunnelHost::diagnosticsState() const
{
    // The size of the configuration held now, whoever put it.
    const auto record = heldRecord();
    // The start time is not cleared by stop(), so after a session it is still reported, with
    // running_ false. The size is left out when no record can be read.
    return {running_, startedAt_, record ? std::optional<std::int64_t>(record->config.size()) : std::nullopt};
}

} // namespace halvo
