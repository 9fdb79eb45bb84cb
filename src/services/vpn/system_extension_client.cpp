/*
 * Turns the callbacks of one system extension activation into a single awaited answer. The
 * coroutine submits the request with callbacks that share a Delegate, then suspends until one of
 * them wakes it with a result or an exception. SystemExtensionClient wraps this as a replaceable
 * function.
 */
#include "services/vpn/system_extension_client.h"

#include "services/vpn/vpn_log.h"
#include "shared/tunnel_control.h"
#include "shared/unimplemented.h"
#include "store/wakeup.h"

#include <memory>

namespace halvo {

namespace {

using VpnLog::text;

// Shared by the callbacks and the coroutine, so it stays alive for callbacks that arrive after the
// coroutine has returned.
struct Delegate {
    std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();
    std::optional<SystemExtensionActivationResult> result;
    // Set when the replacing callback answers cancel, so that the failure this causes can be told
    // from a cancellation with another cause.
    bool answeredCancel = false;

    // The first callback decides; later ones only log.
    void resolve(SystemExtensionActivationResult value)
    {
        if (wakeup->woken)
            return;
        // The result has to be stored before waking, since the woken coroutine reads it without a
        // check.
        result = value;
        wakeup->wake();
    }
};

} // namespace

QCoro::Task<SystemExtensionActivationResult> runSystemExtensionActivation(QString identifier, ExtensionActivator activator)
{
    auto delegate = std::make_shared<Delegate>();
    const auto log = [](const QString& line) { HalvoLog::notice(VpnLog::category(), line); };
    ExtensionActivator::Callbacks callbacks{
        .finished =
            [delegate, log](std::int64_t result) {
                if (result == 1) {
                    log(text("vpn: sysext activation — will complete after reboot"));
                    delegate->resolve(SystemExtensionActivationResult::willCompleteAfterReboot);
                    return;
                }
                // Values other than 0 and 1 are logged as unknown but still resolve as completed.
                log(result == 0 ? text("vpn: sysext activation — completed")
                                : text("vpn: sysext activation — finished with unknown result %1").arg(result));
                delegate->resolve(SystemExtensionActivationResult::completed);
            },
        .failed =
            [delegate, log](const ExtensionActivator::Failure& failure) {
                // Declining to replace an equal version ends the request as a cancelled failure,
                // which here means success. All three conditions are needed, or real failures
                // would be hidden.
                if (delegate->answeredCancel && failure.domain == QLatin1String(ExtensionActivator::cancelledDomain)
                    && failure.code == ExtensionActivator::cancelledCode) {
                    log(text("vpn: sysext activation — completed (same version already installed, %1 %2)")
                            .arg(failure.domain)
                            .arg(failure.code));
                    delegate->resolve(SystemExtensionActivationResult::completed);
                    return;
                }
                HalvoLog::error(VpnLog::category(),
                                text("vpn: sysext activation — failed %1 %2").arg(failure.domain).arg(failure.code));
                // Does not go through resolve, because it wakes with an exception and no result,
                // so it has to repeat the first-callback check.
                if (!delegate->wakeup->woken)
                    delegate->wakeup->wake(std::make_exception_ptr(SystemExtensionActivationFailure(failure)));
            },
        .replacing =
            [delegate, log](const ExtensionActivator::Version& installed, const ExtensionActivator::Version& replacement) {
                // Both version strings must match: 1.2 build 5 against 1.2 build 6 is replaced.
                if (installed.bundleVersion == replacement.bundleVersion
                    && installed.bundleShortVersion == replacement.bundleShortVersion) {
                    delegate->answeredCancel = true;
                    log(text("vpn: sysext activation — same version already installed, not replacing (T-MAC-21)"));
                    return ExtensionActivator::ReplacementAction::cancel;
                }
                log(text("vpn: sysext activation — replacing existing extension (version differs)"));
                return ExtensionActivator::ReplacementAction::replace;
            },
        .needsApproval =
            [delegate, log] {
                log(text(
                    "vpn: sysext activation — awaiting user approval to start halvo-tunnel.service (resolving awaitingApproval)"));
                // Ends the wait without waiting for the user. A finish or failure arriving
                // afterwards is only logged.
                delegate->resolve(SystemExtensionActivationResult::awaitingApproval);
            },
    };
    log(text("vpn: sysext activation — submitting request"));
    activator.submit(identifier, callbacks);
    co_await WakeupAwaiter(delegate->wakeup, {});
    // After a failure the result is empty, so this line relies on the await above rethrowing the
    // exception.
    co_return *delegate->result;
}

SystemExtensionClient SystemExtensionClient::liveValue()
{
    return {.activate = [] {
        return runSystemExtensionActivation(TunnelExtensionConstants::bundleIdentifier(), ExtensionActivator::liveValue());
    }};
}

SystemExtensionClient SystemExtensionClient::placeholder()
{
    return {.activate = unimplemented<QCoro::Task<SystemExtensionActivationResult>()>("SystemExtensionClient", "activate")};
}

} // namespace halvo
