#include "tunnel_host.h"

#include "shared/halvo_log.h"

namespace halvo {

namespace {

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
    TunnelControlListener::Options listener;
    listener.container = options_.recordFolder;
    listener.report = &TunnelHost::log;
    listener.peerCheck = options_.peerCheck;
    listener.callerIdentity = options_.callerIdentity;
    listener_ = std::make_unique<TunnelControlListener>(options_.bus, std::move(listener));
}

TunnelHost::~TunnelHost() = default;

bool TunnelHost::resume()
{
    const QDateTime now = options_.now();
    VPNSurfaceState::update(options_.sharedFolder, [now](VPNSurfaceState& state) {
        state.status = VPNSurfaceStatus::disconnected;
        state.connectedSince.reset();
        state.capturedAt = now;
    });
    return listener_->resume();
}

void TunnelHost::log(const TunnelControl::Event& event)
{
    using namespace TunnelControl::Events;
    const auto& category = HalvoLog::vpn();
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Put>)
                HalvoLog::notice(category, QStringLiteral("tunnel-control: put — %1").arg(describe(e.outcome)));
            else if constexpr (std::is_same_v<E, Revoke>)
                HalvoLog::notice(category, QStringLiteral("tunnel-control: revoke — %1").arg(describe(e.outcome)));
            else if constexpr (std::is_same_v<E, KillSwitch>)
                HalvoLog::notice(category, QStringLiteral("tunnel-control: kill switch %1 — %2")
                                               .arg(e.on ? QStringLiteral("on") : QStringLiteral("off"), describe(e.outcome)));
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
    TunnelDiagnostics::record(TunnelDiagnostics::Event::startRequested, std::nullopt, options_.sharedFolder, options_.now());
    const StartDecision decision = startDecision(options, options_.recordFolder);
    if (decision.optionsIgnored)
        HalvoLog::notice(HalvoLog::vpn(), QStringLiteral("tunnel: start options ignored — the cached config runs"));
    if (const auto* refused = std::get_if<Refused>(&decision.outcome)) {
        HalvoLog::error(HalvoLog::vpn(), QStringLiteral("tunnel: start refused — %1").arg(text(refused->refusal)));
        TunnelDiagnostics::record(TunnelDiagnostics::Event::startRefusedMissingConfig, static_cast<int>(refused->refusal),
                                  options_.sharedFolder, options_.now());
        return decision;
    }
    const QDateTime now = options_.now();
    running_ = true;
    startedAt_ = now;
    TunnelDiagnostics::record(TunnelDiagnostics::Event::startSucceeded, std::nullopt, options_.sharedFolder, now);
    VPNSurfaceState::update(options_.sharedFolder, [now](VPNSurfaceState& state) {
        state.status = VPNSurfaceStatus::connected;
        state.connectedSince = now;
        state.capturedAt = now;
    });
    return decision;
}

void TunnelHost::stop()
{
    const QDateTime now = options_.now();
    running_ = false;
    TunnelDiagnostics::record(TunnelDiagnostics::Event::stopped, std::nullopt, options_.sharedFolder, now);
    VPNSurfaceState::update(options_.sharedFolder, [now](VPNSurfaceState& state) {
        state.status = VPNSurfaceStatus::disconnected;
        state.connectedSince.reset();
        state.capturedAt = now;
    });
}

TunnelDiagnostics::State TunnelHost::diagnosticsState() const
{
    // The size of the configuration held now, whoever put it.
    std::optional<std::int64_t> held;
    if (const auto folder = AppGroup::resolve(options_.recordFolder)) {
        const auto file = TunnelConfigCache::readFile(TunnelConfigCache::recordURL(*folder));
        if (const auto* bytes = std::get_if<QByteArray>(&file))
            if (const auto record = TunnelConfigCache::read(*bytes))
                held = record->config.size();
    }
    return {running_, startedAt_, held};
}

} // namespace halvo
