/*
 * Builds the effects with which the root reducer repairs or removes the stored VPN configuration,
 * at launch and when a session ends. Each builder takes the VPN client from the dependencies and
 * hands it to an effect that does the work. The tasks that await the client catch what it throws
 * and log it, so a failure is not reported back to the reducer. The re-arm effect is the one that
 * sends an action: it asks Home for the connect instead of touching the profile.
 */
#include "app_feature_steps.h"

#include "platform/vpn_preferences.h"
#include "services/vpn/vpn_manager_client.h"
#include "shared/halvo_log.h"

namespace halvo::AppSteps {

namespace {

using A = AppFeature;

const QLoggingCategory& appLog()
{
    return HalvoLog::app();
}

// Rethrows the stored exception to recover its type, since an exception_ptr cannot be inspected
// directly. `error` must not be null; the callers here pass std::current_exception() from inside a
// catch block, where it is set.
QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VpnError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// A failure ends as a log line and the task completes normally; profileReconciliation chains the
// boundary check after it.
QCoro::Task<void> disarmIfUnstartable(VPNManagerClient vpn)
{
    try {
        co_await vpn.disarmOnDemandIfUnstartable();
    } catch (...) {
        HalvoLog::error(appLog(),
                        QStringLiteral("launch: on-demand reconciliation failed — an unstartable profile may keep looping: %1")
                            .arg(describe(std::current_exception())));
    }
}

QCoro::Task<void> checkKillSwitchBoundary(VPNManagerClient vpn)
{
    // Declared outside the try so the branches below can read it. The starting value is not read:
    // the call either assigns a result or throws, and the catch leaves the task.
    KillSwitchBoundaryCheck check = KillSwitchBoundaryCheck::unchanged;
    try {
        check = co_await vpn.reconcileKillSwitchBoundary();
    } catch (...) {
        HalvoLog::error(appLog(), QStringLiteral("launch: kill switch boundary check failed — the profile keeps what it had, "
                                                 "the next launch checks again: %1 (T-CFG-63b)")
                                      .arg(describe(std::current_exception())));
        co_return;
    }
    // An unchanged profile is the ordinary case and logs nothing.
    if (check == KillSwitchBoundaryCheck::rewritten)
        HalvoLog::notice(appLog(), QStringLiteral("launch: kill switch profile carried the old local-network boundary — "
                                                  "rewritten (T-CFG-63b)"));
    else if (check == KillSwitchBoundaryCheck::leftForLater)
        HalvoLog::notice(appLog(), QStringLiteral("launch: kill switch profile carried the old local-network boundary — "
                                                  "tunnel up, left for later (T-CFG-63b)"));
}

QCoro::Task<void> invalidateAfterSuspension(VPNManagerClient vpn)
{
    HalvoLog::notice(appLog(),
                     QStringLiteral("launch: silent re-login — account suspended, invalidating the stored config (T-AUTH-41b)"));
    try {
        co_await vpn.invalidateStoredConfig();
    } catch (...) {
        HalvoLog::error(appLog(), QStringLiteral("launch: stored-config invalidation failed — %1; the next Connect's 403 "
                                                 "retries it (T-AUTH-41b)")
                                      .arg(VpnError::domainAndCode(std::current_exception())));
    }
}

QCoro::Task<void> invalidateAfterServerEnd(VPNManagerClient vpn, SessionEndReason reason)
{
    // The name feeds only the log line. Every reason but accountDeleted is logged as key_rotated,
    // so a new SessionEndReason needs a branch of its own here.
    const QString name = reason == SessionEndReason::accountDeleted ? QStringLiteral("account_deleted")
                                                                    : QStringLiteral("key_rotated");
    HalvoLog::notice(appLog(), QStringLiteral("app: session ended by the server (%1) — disarming on-demand and deleting the "
                                              "stored config, the activation key is kept (T-AUTH-38)")
                                   .arg(name));
    try {
        co_await vpn.invalidateStoredConfig();
    } catch (...) {
        HalvoLog::error(appLog(), QStringLiteral("app: server-ended session — stored-config invalidation failed — %1 (T-AUTH-38)")
                                      .arg(VpnError::domainAndCode(std::current_exception())));
    }
}

} // namespace

Fx profileReconciliation(const Dependencies& deps)
{
    const VPNManagerClient vpn = deps.get<VPNManagerClient>();
    // The task takes the client by value, so its frame holds a copy for as long as the call is
    // awaited. Each half also carries its own id and can be cancelled separately.
    Fx disarm = Fx::run([vpn](Fx::Send, std::stop_token) {
                    return disarmIfUnstartable(vpn);
                }).cancellable(A::disarmReconcileId, true);
    Fx boundary = Fx::run([vpn](Fx::Send, std::stop_token) {
                      return checkKillSwitchBoundary(vpn);
                  }).cancellable(A::killSwitchBoundaryId, true);
    // The boundary check reads the profile the reconciliation may have just changed.
    return Fx::concatenate({disarm, boundary});
}

Fx rearmOnDemandEffect(const Dependencies& deps)
{
    const VPNManagerClient vpn = deps.get<VPNManagerClient>();
    return Fx::run([vpn](Fx::Send send, std::stop_token) -> QCoro::Task<void> {
               // Read when the effect runs, not when it is built, so the latest intent counts.
               // With nothing pending, the effect ends without sending.
               if (!vpn.isOnDemandRearmPending())
                   co_return;
               HalvoLog::notice(appLog(), QStringLiteral("launch: on-demand re-arm intent found — requesting a repair "
                                                         "connect (T-CFG-53)"));
               send(A::HomeChild{HomeFeature::RearmOnDemandRequested{}});
           })
        .cancellable(A::rearmOnDemandId, true);
}

// Carries no cancel id here, unlike the launch effects above. The same holds for
// serverEndedSessionEffect.
Fx suspendedInvalidationEffect(const Dependencies& deps)
{
    const VPNManagerClient vpn = deps.get<VPNManagerClient>();
    return Fx::run([vpn](Fx::Send, std::stop_token) { return invalidateAfterSuspension(vpn); });
}

Fx serverEndedSessionEffect(SessionEndReason reason, const Dependencies& deps)
{
    const VPNManagerClient vpn = deps.get<VPNManagerClient>();
    return Fx::run([vpn, reason](Fx::Send, std::stop_token) { return invalidateAfterServerEnd(vpn, reason); });
}

} // namespace halvo::AppSteps
