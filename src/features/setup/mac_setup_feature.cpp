/*
 * Drives the permissions flow as a reducer: an action changes the state in place and returns an
 * effect, whose coroutine may send further actions back. The launch action loads the saved
 * progress and starts two streams, one for the app becoming active and one for the VPN status. An
 * extension tap starts an activation whose outcome comes back as another action. While the system
 * awaits approval, a timer and each return to the app repeat the request until it completes or
 * asks for a restart. Step progress is written to the state and the client together, so the saved
 * copy follows what the view shows.
 */
#include "features/setup/mac_setup_feature.h"

#include "platform/login_item.h"
#include "services/vpn/system_extension_client.h"
#include "services/vpn/vpn_manager_client.h"
#include "shared/halvo_log.h"
#include "shared/unimplemented.h"
#include "store/cancellation.h"
#include "store/clock.h"
#include "store/overloaded.h"

#include <QGuiApplication>

#include <memory>

namespace halvo {

namespace {

using F = MacSetupFeature;
using Send = Effect<F::Action>::Send;
namespace Phase = MacExtensionPhase;

const QLoggingCategory& setupLog()
{
    return HalvoLog::category("setup");
}

// The system's own words for an error, as the view shows them. A refused activation shows the
// bus error's message; its name and step are in the activation's own log line.
QString describe(std::exception_ptr error)
{
    // Rethrowing is the way to select a handler by the type held in an exception_ptr. Handlers are
    // tried from top to bottom, so the specific types stand before std::exception and the
    // catch-all comes last.
    try {
        std::rethrow_exception(error);
    } catch (const SystemExtensionActivationFailure& e) {
        // An error without a message falls back to its domain, so the failure can still be told
        // apart.
        return e.failure.description.isEmpty() ? e.failure.domain : e.failure.description;
    } catch (const LoginItem::Error& e) {
        return e.description;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QCoro::Task<void> appActiveEffect(ApplicationActivity activity, Send send, std::stop_token token)
{
    AsyncStream<bool> stream = activity.becameActive();
    // The loop ends when next gives an empty result, and with it the effect.
    while (co_await stream.next(token))
        send(F::AppBecameActive{});
}

QCoro::Task<void> vpnStatusEffect(VPNManagerClient vpn, Send send, std::stop_token token)
{
    AsyncStream<VpnStatus> stream = vpn.status();
    while (auto status = co_await stream.next(token))
        send(F::VpnStatusChanged{*status});
}

QCoro::Task<void> activateEffect(MacSetupClient client, Send send)
{
    // Either result or error is filled, never both. A failure is sent as an ordinary action
    // because the reducer has to clear isCheckingExtension in that case too.
    F::ActivationFinished finished;
    try {
        finished.result = co_await client.activateExtension();
    } catch (const CancellationError&) {
        // Cancellation leaves as an exception and sends nothing, so a cancelled request is not
        // shown to the user as a failed activation.
        throw;
    } catch (...) {
        finished.error = describe(std::current_exception());
    }
    send(finished);
}

QCoro::Task<void> recheckEffect(Clock clock, Send send, std::stop_token token)
{
    // There is no exit condition: the loop runs until the reducer cancels recheckId. It sleeps
    // before sending, so the first tick comes three seconds after the approval wait begins, not at
    // once.
    for (;;) {
        co_await clock.sleep(std::chrono::seconds(3), token);
        send(F::RecheckTick{});
    }
}

// The client is taken by value so that the coroutine frame owns its copy.
QCoro::Task<void> openSettingsEffect(MacSetupClient client)
{
    client.openExtensionSettings();
    co_return;
}

Effect<F::Action> openExtensionSettings(const Dependencies& deps)
{
    const MacSetupClient client = deps.get<MacSetupClient>();
    // The lambda is not a coroutine itself. It passes its capture to a function that copies it
    // into the frame, so the coroutine does not depend on the lambda staying alive.
    return Effect<F::Action>::run([client](Send, std::stop_token) { return openSettingsEffect(client); });
}

bool isDone(const F::State& state, MacSetupStep step)
{
    // A step with no entry counts as not done.
    const auto it = state.progress.find(step);
    return it != state.progress.end() && it->second == MacSetupProgress::done;
}

// Changes of a step's progress go through here, which keeps the state and the saved copy equal.
// Writing to the map alone would lose the change at the next launch.
void setProgress(F::State& state, const MacSetupClient& client, MacSetupStep step, MacSetupProgress progress)
{
    state.progress[step] = progress;
    client.saveProgress(step, progress);
}

// Turns what is observed now into lasting progress. It works one way: a login item switched off
// later leaves its step done. The network extension gains nothing here, because its isSatisfied
// already reads the done entry; its step has to be recorded explicitly.
void recordSatisfiedSteps(F::State& state, const MacSetupClient& client)
{
    for (MacSetupStep step : allMacSetupSteps)
        if (state.isSatisfied(step) && !isDone(state, step))
            setProgress(state, client, step, MacSetupProgress::done);
}

bool anyNeedsAttention(const F::State& state)
{
    for (MacSetupStep step : allMacSetupSteps)
        if (state.needsAttention(step))
            return true;
    return false;
}

Effect<F::Action> startActivation(F::State& state, const Dependencies& deps)
{
    // Set before the effect runs, so a tick handled in the meantime cannot start a second request.
    // ActivationFinished clears it.
    state.isCheckingExtension = true;
    const MacSetupClient client = deps.get<MacSetupClient>();
    return Effect<F::Action>::run([client](Send send, std::stop_token) { return activateEffect(client, std::move(send)); })
        .cancellable(F::activateId, true);
}

} // namespace

ApplicationActivity ApplicationActivity::liveValue()
{
    return {[] {
        // The elements only signal that something happened, so keeping the newest one is enough
        // when several arrive before the reader takes them.
        auto [stream, continuation] = AsyncStream<bool>::make(AsyncStream<bool>::Buffering::newest);
        // Without a QGuiApplication there is nothing to connect to, and the returned stream yields
        // no elements.
        auto* app = qGuiApp;
        if (!app)
            return stream;
        // The application is also the context object, so Qt drops the connection when it is
        // destroyed.
        auto connection = std::make_shared<QMetaObject::Connection>(QObject::connect(
            app, &QGuiApplication::applicationStateChanged, app, [continuation](Qt::ApplicationState applicationState) {
                if (applicationState == Qt::ApplicationActive)
                    continuation.yield(true);
            }));
        // Without this the connection, and the continuation it captures, would outlive the reader
        // until the application ends.
        continuation.onTermination([connection] { QObject::disconnect(*connection); });
        return stream;
    }};
}

ApplicationActivity ApplicationActivity::placeholder()
{
    return {unimplemented<AsyncStream<bool>()>("ApplicationActivity", "becameActive")};
}

bool MacSetupFeature::State::isSatisfied(MacSetupStep step) const
{
    // Each step has its own source of truth: recorded progress for the extension, the VPN status
    // for the profile, the login item status for the last. An unknown profile counts as not
    // installed, and a login item that still requires approval is not satisfied.
    switch (step) {
    case MacSetupStep::networkExtension: return isDone(*this, step);
    case MacSetupStep::vpnConfiguration: return isProfileInstalled.value_or(false);
    case MacSetupStep::openAtLogin: return loginItemStatus == MacLoginItemStatus::enabled;
    }
    return false;
}

bool MacSetupFeature::State::hasPendingSteps() const
{
    // Wider than needsAttention, since postponed steps and steps without an entry count too. With
    // openAtLogin at later and the login item not enabled, this returns true while needsAttention
    // returns false.
    for (MacSetupStep step : allMacSetupSteps)
        if (!isSatisfied(step) && !isDone(*this, step))
            return true;
    return false;
}

bool MacSetupFeature::State::needsAttention(MacSetupStep step) const
{
    const auto it = progress.find(step);
    return it != progress.end() && it->second == MacSetupProgress::pending && !isSatisfied(step);
}

Effect<F::Action> MacSetupFeature::reduce(State& state, const Action& action, const Dependencies& deps)
{
    using E = Effect<Action>;
    // Repeats the activation request only while approval is awaited and no request is running. If
    // the request started by the tick at 3 s takes 7 s, the ticks at 6 s and 9 s do nothing and
    // the one at 12 s asks again.
    const auto onTick = [&]() {
        if (std::holds_alternative<Phase::WaitingForApproval>(state.extensionPhase) && !state.isCheckingExtension)
            return startActivation(state, deps);
        return E::none();
    };
    return std::visit(
        Overloaded{
            [&](const Launched&) {
                // A repeated launch action must not reload progress over the current state or
                // start the streams again.
                if (state.didLaunch)
                    return E::none();
                state.didLaunch = true;
                const MacSetupClient& client = deps.get<MacSetupClient>();
                state.progress = client.loadProgress();
                state.loginItemStatus = client.loginItemStatus();
                recordSatisfiedSteps(state, client);
                // The profile is still unknown here, so a pending VPN step opens the screen even
                // if the profile exists. The first VpnStatusChanged corrects that.
                state.isPresented = anyNeedsAttention(state);
                const ApplicationActivity activity = deps.get<ApplicationActivity>();
                const VPNManagerClient vpn = deps.get<VPNManagerClient>();
                return E::merge({
                    E::run([activity](Send send, std::stop_token token) {
                        return appActiveEffect(activity, std::move(send), std::move(token));
                    }).cancellable(appActiveId, true),
                    E::run([vpn](Send send, std::stop_token token) {
                        return vpnStatusEffect(vpn, std::move(send), std::move(token));
                    }).cancellable(vpnStatusId, true),
                });
            },
            [&](const VpnStatusChanged& changed) {
                const MacSetupClient& client = deps.get<MacSetupClient>();
                // Kept before the overwrite to recognise the first status, the only one for which
                // it is empty.
                const std::optional<bool> old = state.isProfileInstalled;
                // Any status other than invalid means that a profile exists.
                state.isProfileInstalled = changed.status != VpnStatus::invalid;
                // A running tunnel proves that the extension works, so the step is completed even
                // if no activation has reported it.
                if (changed.status == VpnStatus::connected && !isDone(state, MacSetupStep::networkExtension)) {
                    HalvoLog::notice(setupLog(), QStringLiteral("setup: extension active (a tunnel is up)"));
                    state.extensionPhase = Phase::Intro{};
                    setProgress(state, client, MacSetupStep::networkExtension, MacSetupProgress::done);
                }
                recordSatisfiedSteps(state, client);
                // Only the first status may close the screen by itself. Later ones leave it open,
                // so a screen the user reopened does not vanish when the connection changes.
                if (!old && state.isPresented && !anyNeedsAttention(state))
                    state.isPresented = false;
                return E::none();
            },
            [&](const PanelVisibilityChanged& changed) {
                if (changed.visible) {
                    const MacSetupClient& client = deps.get<MacSetupClient>();
                    // The login item can be changed outside the app, so it is read again whenever
                    // the panel appears.
                    state.loginItemStatus = client.loginItemStatus();
                    recordSatisfiedSteps(state, client);
                }
                return E::none();
            },
            [&](const AppBecameActive&) {
                const MacSetupClient& client = deps.get<MacSetupClient>();
                state.loginItemStatus = client.loginItemStatus();
                recordSatisfiedSteps(state, client);
                // The user may be returning from the system's settings, so the approval is checked
                // now instead of at the next timer tick.
                return onTick();
            },
            [&](const RecheckTick&) { return onTick(); },
            [&](const ExtensionTapped&) {
                return std::visit(Overloaded{
                                      [&](const Phase::Activating&) { return E::none(); },
                                      [&](const Phase::RestartRequired&) { return E::none(); },
                                      [&](const Phase::WaitingForApproval&) { return openExtensionSettings(deps); },
                                      [&](const auto&) {
                                          // This assignment destroys the alternative being
                                          // visited. The handler's parameter is left unnamed and
                                          // must not be used after it. Only Intro and Failed reach
                                          // this branch.
                                          state.extensionPhase = Phase::Activating{};
                                          return startActivation(state, deps);
                                      },
                                  },
                                  state.extensionPhase);
            },
            [&](const ActivationFinished& finished) {
                // Cleared for every outcome, before any return; otherwise onTick would not ask
                // again.
                state.isCheckingExtension = false;
                const bool waiting = std::holds_alternative<Phase::WaitingForApproval>(state.extensionPhase);
                if (!finished.result) {
                    HalvoLog::error(setupLog(), QStringLiteral("setup: extension activation failed (%1)").arg(finished.error));
                    // A failed recheck is only logged, so the card keeps its approval hint and the
                    // next tick tries again. A failure of the user's own first request is shown.
                    if (!waiting)
                        state.extensionPhase = Phase::Failed{finished.error};
                    return E::none();
                }
                switch (*finished.result) {
                case SystemExtensionActivationResult::completed:
                    HalvoLog::notice(setupLog(), QStringLiteral("setup: extension active"));
                    state.extensionPhase = Phase::Intro{};
                    setProgress(state, deps.get<MacSetupClient>(), MacSetupStep::networkExtension, MacSetupProgress::done);
                    return E::cancel(recheckId);
                case SystemExtensionActivationResult::willCompleteAfterReboot:
                    // The step is not marked done yet, and polling stops because asking again
                    // cannot replace the restart.
                    state.extensionPhase = Phase::RestartRequired{};
                    return E::cancel(recheckId);
                case SystemExtensionActivationResult::awaitingApproval:
                    // A recheck that still awaits approval changes nothing. Going on would open
                    // the settings window again after every such recheck.
                    if (waiting)
                        return E::none();
                    state.extensionPhase = Phase::WaitingForApproval{};
                    {
                        const Clock clock = deps.get<Clock>();
                        return E::merge({openExtensionSettings(deps), E::run([clock](Send send, std::stop_token token) {
                                                                          return recheckEffect(clock, std::move(send),
                                                                                               std::move(token));
                                                                      }).cancellable(recheckId, true)});
                    }
                }
                return E::none();
            },
            [&](const LoginItemTapped&) {
                const MacSetupClient& client = deps.get<MacSetupClient>();
                try {
                    const MacLoginItemStatus status = client.registerLoginItem();
                    HalvoLog::notice(setupLog(),
                                     QStringLiteral("setup: open at login registered, status %1").arg(caseName(status)));
                    state.loginItemStatus = status;
                    state.loginItemError.reset();
                    // Registration can succeed and still need the user's consent. The step then
                    // stays open until a later read of the status, on app activation or when the
                    // panel shows, finds it enabled.
                    if (status == MacLoginItemStatus::requiresApproval)
                        client.openLoginItemsSettings();
                    recordSatisfiedSteps(state, client);
                } catch (const UnimplementedError&) {
                    // A dependency that was not provided must surface as such, not as a login
                    // error in the view.
                    throw;
                } catch (...) {
                    const QString description = describe(std::current_exception());
                    HalvoLog::error(setupLog(), QStringLiteral("setup: open at login failed (%1)").arg(description));
                    state.loginItemError = description;
                }
                return E::none();
            },
            [&](const OpenLoginItemsTapped&) {
                deps.get<MacSetupClient>().openLoginItemsSettings();
                return E::none();
            },
            [&](const ContinueTapped&) {
                const MacSetupClient& client = deps.get<MacSetupClient>();
                // Open steps become later, so they no longer open the screen at launch but still
                // count in hasPendingSteps.
                for (MacSetupStep step : allMacSetupSteps)
                    if (!state.isSatisfied(step) && !isDone(state, step))
                        setProgress(state, client, step, MacSetupProgress::later);
                state.isPresented = false;
                // Only a failure is dropped. A wait for approval stays, and its rechecks go on
                // with the screen closed.
                if (std::holds_alternative<Phase::Failed>(state.extensionPhase))
                    state.extensionPhase = Phase::Intro{};
                state.loginItemError.reset();
                return E::none();
            },
            [&](const ResumeTapped&) {
                // Progress is left alone, so postponed steps remain later until they are
                // satisfied.
                state.isPresented = true;
                if (std::holds_alternative<Phase::Failed>(state.extensionPhase))
                    state.extensionPhase = Phase::Intro{};
                state.loginItemError.reset();
                return E::none();
            },
        },
        action);
}

} // namespace halvo
