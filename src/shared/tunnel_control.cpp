/*
 * Translates the outcomes of the config cache into the small reply codes of the tunnel's control
 * interface, and supplies the names, hashes and executable paths the two sides agree on.
 * TunnelControlService is bound to one caller and one container. Each of its calls runs the cache
 * operation, hands the result to the optional report, and returns the reduced reply. A successful
 * put also advances the StartCounter, which is passed in by reference and therefore must outlive
 * the service.
 */
#include "shared/tunnel_control.h"

#include "shared/build_settings.h"
#include "shared/build_settings_values.h"
#include "shared/tunnel_paths.h"

#include <QCryptographicHash>

namespace halvo {

namespace TunnelControl {

QString machServiceName()
{
    return AppGroup::identifier() + QStringLiteral(".tunnel");
}

QString interfaceName()
{
    return BuildSettings::live().bundleIdentifier + QStringLiteral(".TunnelControl");
}

std::optional<PutReply> putReply(std::int64_t raw)
{
    // A number from outside is checked before the cast, so 3 is accepted while -1 and 4 give none.
    // The bound must grow along with the enum.
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return static_cast<PutReply>(raw);
}

std::optional<RevokeReply> revokeReply(std::int64_t raw)
{
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return static_cast<RevokeReply>(raw);
}

std::optional<KillSwitchReply> killSwitchReply(std::int64_t raw)
{
    if (raw < 0 || raw > 2)
        return std::nullopt;
    return static_cast<KillSwitchReply>(raw);
}

PutReply reply(const TunnelConfigCache::PutOutcome& outcome)
{
    using namespace TunnelConfigCache;
    if (std::holds_alternative<Cached>(outcome))
        return PutReply::cached;
    // The error number of a failed write has no place in the reply; it remains in the outcome that
    // the service reports.
    switch (std::get<PutRefused>(outcome).refusal) {
    case PutRefusal::malformed: return PutReply::malformed;
    case PutRefusal::invalidConfig: return PutReply::invalidConfig;
    case PutRefusal::writeFailed: return PutReply::writeFailed;
    }
    return PutReply::writeFailed;
}

RevokeReply reply(const TunnelConfigCache::RevokeOutcome& outcome)
{
    using namespace TunnelConfigCache;
    if (std::holds_alternative<Removed>(outcome))
        return RevokeReply::removed;
    if (std::holds_alternative<NothingToRemove>(outcome))
        return RevokeReply::nothingToRemove;
    if (std::holds_alternative<KeptAnotherUsers>(outcome))
        return RevokeReply::keptAnotherUsers;
    // Failed is the one alternative left at this point. A new alternative in the variant would
    // also end up here without a compile error.
    return RevokeReply::failed;
}

KillSwitchReply reply(const TunnelConfigCache::KillSwitchOutcome& outcome)
{
    using namespace TunnelConfigCache;
    if (std::holds_alternative<Set>(outcome))
        return KillSwitchReply::set;
    if (std::holds_alternative<NothingHeld>(outcome))
        return KillSwitchReply::nothingHeld;
    return KillSwitchReply::failed;
}

StartCounter& StartCounter::shared()
{
    // Created on first use, and C++ guarantees that concurrent first calls still build only one.
    static StartCounter counter;
    return counter;
}

void StartCounter::increment()
{
    std::lock_guard guard(lock_);
    ++starts_;
}

int StartCounter::value() const
{
    std::lock_guard guard(lock_);
    return starts_;
}

bool StartCounter::matches(int expected) const
{
    // The answer can be outdated as soon as the lock is released. Use ifMatches when something
    // must happen while the count still holds.
    std::lock_guard guard(lock_);
    return starts_ == expected;
}

bool StartCounter::ifMatches(int expected, const std::function<void()>& action)
{
    std::lock_guard guard(lock_);
    if (starts_ != expected)
        return false;
    // Runs with the lock held, so no increment can slip in between the comparison and the action.
    // The action should be short and must not call back into this counter.
    action();
    return true;
}

QByteArray accountHashLabel()
{
    // The zero byte ends the label, so the label and the id hashed after it cannot run together:
    // "ab" with "c" differs from "a" with "bc".
    return BuildSettings::live().accountHashLabel + QByteArray(1, '\0');
}

QByteArray accountHash(const std::optional<QString>& accountId, const QByteArray& label)
{
    // The result has 32 bytes, the account length the config cache demands. Without an id the
    // label alone is hashed, so that case has a valid value too.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(label);
    if (accountId)
        hash.addData(accountId->toUtf8());
    return hash.result();
}

namespace {

QString peerPath(const char* variable, const QString& fallback)
{
#if HALVO_CFG_ALLOW_SETTINGS_OVERRIDE
    // The environment counts only in builds that allow overrides, and an empty variable is treated
    // like an unset one. Other builds always use the fallback.
    const QString overridden = qEnvironmentVariable(variable);
    if (!overridden.isEmpty())
        return overridden;
#else
    (void)variable;
#endif
    return fallback;
}

} // namespace

QString appRequirement()
{
    return peerPath("HALVO_TUNNEL_PEER_EXECUTABLE", QStringLiteral(HALVO_APP_EXECUTABLE_PATH));
}

QString extensionRequirement()
{
    return peerPath("HALVO_TUNNEL_SERVICE_EXECUTABLE", QStringLiteral(HALVO_TUNNEL_EXECUTABLE_PATH));
}

} // namespace TunnelControl

namespace TunnelExtensionConstants {
QString bundleIdentifier()
{
    return BuildSettings::live().bundleIdentifier + QStringLiteral(".tunnel");
}
} // namespace TunnelExtensionConstants

TunnelControlService::TunnelControlService(std::uint32_t caller, ContainerDir container, TunnelControl::StartCounter& starts,
                                           TunnelControl::Report report)
    : caller_(caller), container_(std::move(container)), starts_(starts), report_(std::move(report))
{
}

TunnelControl::PutReply TunnelControlService::put(const QByteArray& config, bool killSwitch, const QByteArray& account)
{
    const auto outcome = TunnelConfigCache::put(config, killSwitch, account, caller_, container_);
    // Counted before the report and the reply, so whoever hears of the cached config already finds
    // the new count. Refused puts leave it unchanged.
    if (std::holds_alternative<TunnelConfigCache::Cached>(outcome))
        starts_.increment();
    if (report_)
        report_(TunnelControl::Events::Put{outcome});
    return TunnelControl::reply(outcome);
}

TunnelControl::KillSwitchReply TunnelControlService::setKillSwitch(bool on)
{
    const auto outcome = TunnelConfigCache::setKillSwitch(on, container_);
    // The event carries the requested value as well, since the outcome alone does not tell on from
    // off.
    if (report_)
        report_(TunnelControl::Events::KillSwitch{on, outcome});
    return TunnelControl::reply(outcome);
}

TunnelControl::RevokeReply TunnelControlService::revoke()
{
    const auto outcome = TunnelConfigCache::revoke(caller_, container_);
    if (report_)
        report_(TunnelControl::Events::Revoke{outcome});
    return TunnelControl::reply(outcome);
}

TunnelControl::State TunnelControlService::state()
{
    const auto state = TunnelConfigCache::state(caller_, container_);
    // Only whether a record is held is reported; the account goes to the caller alone.
    if (report_)
        report_(TunnelControl::Events::StateQuery{state.held});
    return {state.held, state.account, state.putByCaller};
}

} // namespace halvo
