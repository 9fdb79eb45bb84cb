#include "app_feature.h"

#include "app_feature_steps.h"

#include "platform/power_state.h"
#include "services/auth/key_change.h"
#include "services/auth/auth_session.h"
#include "services/auth/keychain_client.h"
#include "services/metrics/connection_metrics_client.h"
#include "services/nodes/nodes_client.h"
#include "shared/app_group.h"
#include "shared/error_as.h"
#include "shared/halvo_log.h"
#include "shared/keychain_error.h"
#include "store/async_stream.h"
#include "store/clock.h"
#include "models/nodes_cache.h"

#include <QDateTime>

#include <chrono>
#include <typeinfo>

namespace halvo {

namespace {

using A = AppFeature;
using Fx = Effect<A::Action>;

const QLoggingCategory& appLog()
{
    return HalvoLog::app();
}

// Error identity for tests and logs: the type, and the case where the error has one.
QString errorIdentity(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(typeid(e).name()) + u':' + QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("<unknown>");
    }
}

bool isAuthErrorCase(const std::exception_ptr& error, AuthErrorCase c)
{
    std::optional<AuthError> e;
    return errorAs(error, e) && e->kind() == c;
}

using AppSteps::authObserverEffect;
using AppSteps::freshHome;
using AppSteps::freshWelcome;
using AppSteps::refreshAnnouncements;
using AppSteps::sendHome;

void logThermalState(const PowerState& power, bool baseline)
{
    const QString name = A::thermalStateName(power.thermalState());
    HalvoLog::notice(HalvoLog::category("metrics"),
                     baseline ? QStringLiteral("thermal: %1 (baseline)").arg(name) : QStringLiteral("thermal: %1").arg(name));
}

// A line now, then one for each event the kernel sends; where it sends none the panel's showing
// reads again (thermalReadingEffect). Never a poll.
QCoro::Task<void> watchThermalState(PowerState power, std::stop_token token)
{
    logThermalState(power, true);
    if (!power.watchThermalEvents)
        co_return;
    auto [events, continuation] = AsyncStream<int>::make();
    const std::shared_ptr<void> watch = power.watchThermalEvents([continuation] { continuation.yield(0); });
    if (!watch)
        co_return;
    while (co_await events.next(token))
        logThermalState(power, false);
}

bool sendsThermalEvents(const PowerState& power)
{
    return power.sendsThermalEvents && power.sendsThermalEvents();
}

Fx thermalStateEffect(const Dependencies& deps)
{
    const PowerState power = deps.get<PowerState>();
    return Fx::run([power](Fx::Send, std::stop_token token) { return watchThermalState(power, token); })
        .cancellable(A::thermalStateId, true);
}

Fx thermalReadingEffect(const Dependencies& deps)
{
    const PowerState power = deps.get<PowerState>();
    if (sendsThermalEvents(power))
        return Fx::none();
    return Fx::run([power](Fx::Send, std::stop_token) -> QCoro::Task<void> {
        logThermalState(power, false);
        co_return;
    });
}

Fx splashTimerEffect(const Dependencies& deps)
{
    auto clock = deps.get<Clock>();
    return Fx::run([clock](Fx::Send send, std::stop_token token) -> QCoro::Task<void> {
               try {
                   co_await clock.sleep(std::chrono::seconds(2), token);
               } catch (const CancellationError&) {
                   co_return;
               }
               send(A::SplashTimerFired{});
           })
        .cancellable(A::splashTimerId, true);
}

// Falls back to a pending key the service already made current, and adopts it.
Fx silentReLoginEffect(const Dependencies& deps, const QString& key)
{
    const AuthClient auth = deps.get<AuthClient>();
    const KeychainClient keychain = deps.get<KeychainClient>();
    return Fx::run([auth, keychain, key](Fx::Send send, std::stop_token token) -> QCoro::Task<void> {
               A::SilentReLoginResponse response;
               try {
                   const KeyChange::StoredKeySignIn signedIn = co_await KeyChange::signInWithStoredKey(
                       key, auth.login, keychain, QStringLiteral("launch"), AuthOptions{}, token);
                   response.result = signedIn.result;
               } catch (const CancellationError&) {
                   throw;
               } catch (...) {
                   response.error = std::current_exception();
               }
               send(std::move(response));
           })
        .cancellable(A::silentReLoginId, true);
}

Fx surfaceConnectEffect(const char* logLine)
{
    const QString line = QString::fromUtf8(logLine);
    return Fx::run([line](Fx::Send send, std::stop_token) -> QCoro::Task<void> {
               if (!AppGroup::isSurfaceConnectPending())
                   co_return;
               AppGroup::setSurfaceConnectPending(false);
               HalvoLog::notice(appLog(), line);
               send(A::HomeChild{HomeFeature::SurfaceConnectRequested{}});
           })
        .cancellable(A::surfaceConnectId, true);
}

// The client keeps the fetched list in its cache; nothing is sent.
Fx nodesRefreshEffect(const Dependencies& deps)
{
    const NodesClient nodes = deps.get<NodesClient>();
    return Fx::run([nodes](Fx::Send, std::stop_token token) -> QCoro::Task<void> {
               try {
                   co_await nodes.fetch(token);
               } catch (const CancellationError&) {
               } catch (const std::exception& e) {
                   HalvoLog::notice(appLog(), QStringLiteral("foreground: nodes refresh failed — the cached list stays: %1")
                                                  .arg(QString::fromUtf8(e.what())));
               }
           })
        .cancellable(A::nodesRefreshId, true);
}

Fx logMetricsSnapshot(const Dependencies& deps)
{
    auto metrics = deps.get<ConnectionMetricsClient>();
    return Fx::run([metrics](Fx::Send, std::stop_token) -> QCoro::Task<void> { co_await metrics.logSnapshot(); });
}

Fx goHome(A::State& state, const Dependencies& deps)
{
    state.destination = A::Home{freshHome(deps)};
    return authObserverEffect();
}

Fx onAppear(A::State& state, const Dependencies& deps)
{
    Fx r = refreshAnnouncements(state, deps);
    if (state.didStart)
        return r;
    state.didStart = true;
    Fx t = Fx::merge({thermalStateEffect(deps), AppSteps::profileReconciliation(deps)});
    if (!std::holds_alternative<A::Launching>(state.destination))
        return Fx::merge({r, t});

    const auto keychain = deps.get<KeychainClient>();
    std::optional<QString> key;
    try {
        key = keychain.getActivationKey();
    } catch (...) {
        return Fx::merge({r, t, goHome(state, deps)});
    }
    if (!key) {
        state.destination = A::Welcome{freshWelcome(deps)};
        return Fx::merge({r, t});
    }

    // A pending key of an unfinished key change that the user has not yet seen comes first.
    try {
        if (auto pending = keychain.getPendingActivationKey(); pending && !keychain.getPendingActivationKeyAcknowledged()) {
            WelcomeState welcome = freshWelcome(deps);
            welcome.pendingKey = *pending;
            welcome.isPresentingSaveKeyModal = true;
            welcome.confirmsKeyChange = true;
            state.destination = A::Welcome{welcome};
            return Fx::merge({r, t});
        }
    } catch (const KeychainError& e) {
        HalvoLog::error(appLog(), QStringLiteral("launch: pending-key read failed, OSStatus=%1").arg(e.status()));
    } catch (...) {
        HalvoLog::error(appLog(), QStringLiteral("launch: pending-key read failed, OSStatus unavailable"));
    }

    bool acknowledged = false;
    try {
        acknowledged = keychain.getActivationKeyAcknowledged();
    } catch (...) {
    }
    if (!acknowledged) {
        WelcomeState welcome = freshWelcome(deps);
        welcome.pendingKey = *key;
        welcome.isPresentingSaveKeyModal = true;
        state.destination = A::Welcome{welcome};
        return Fx::merge({r, t});
    }
    return Fx::merge({r, t, silentReLoginEffect(deps, *key), splashTimerEffect(deps)});
}

Fx silentReLoginResponse(A::State& state, const A::SilentReLoginResponse& response, const Dependencies& deps)
{
    const Fx cancelSplash = Fx::cancel(A::splashTimerId);
    // A session set while this sign-in was out came from a renewal or from the user signing in
    // another way, perhaps with another key: it stays, whatever this sign-in's answer. The launch's
    // own follow-ups still run for a session of the same account.
    const AuthSessionState meanwhile = AuthSession::current();
    const bool signedInMeanwhile = meanwhile.accessToken.has_value();
    if (response.result && signedInMeanwhile)
        HalvoLog::notice(appLog(), QStringLiteral("launch: another session was set during the re-login; result dropped"));
    if (response.result && (!signedInMeanwhile || meanwhile.accountId == response.result->accountId)) {
        const auto& r = *response.result;
        if (!signedInMeanwhile)
            AuthSession::set(r.accessToken, r.accountId, r.deviceId, r.deviceStatus);
        if (std::holds_alternative<A::Launching>(state.destination))
            state.destination = A::Home{freshHome(deps)};
        return Fx::merge({refreshAnnouncements(state, deps), cancelSplash, authObserverEffect(),
                          AppSteps::rearmOnDemandEffect(deps),
                          surfaceConnectEffect("launch: surface connect request found — replaying the connect (T-EXT-0)"),
                          AppSteps::confirmRepeatEffect(deps)});
    }

    AppGroup::setSurfaceConnectPending(false);
    // The refusal says nothing about a session set meanwhile or its key.
    if (isAuthErrorCase(response.error, AuthErrorCase::invalidKey) && !signedInMeanwhile) {
        AuthSession::refuseStoredKey();
        AuthSession::end(std::nullopt);
        WelcomeState welcome = freshWelcome(deps);
        welcome.message = A::bannerSessionExpired();
        // Home may already show (the splash ended first): its effects end with it.
        Fx cancelHome = A::cancelHomeEffects(state);
        state.destination = A::Welcome{welcome};
        return Fx::merge({cancelSplash, cancelHome});
    }
    Fx r = refreshAnnouncements(state, deps);
    if (std::holds_alternative<A::Launching>(state.destination))
        state.destination = A::Home{freshHome(deps)};
    Fx outcome = AppSteps::reportControlPlaneOutcome(response.error);
    Fx observer = authObserverEffect();
    if (isAuthErrorCase(response.error, AuthErrorCase::accountSuspended))
        return Fx::merge({cancelSplash, r, observer, AppSteps::suspendedInvalidationEffect(deps), outcome});
    return Fx::merge({cancelSplash, r, observer, outcome});
}

Fx authSessionCleared(A::State& state, const Dependencies& deps)
{
    auto* shown = std::get_if<A::Home>(&state.destination);
    if (!shown)
        return Fx::none();
    HomeFeature::State home = shown->state;
    // The key the user was typing: in Home's own sign-in sheet, else in the settings' one.
    std::optional<QString> typed;
    if (home.login)
        typed = home.login->keyInput;
    else if (home.settings && home.settings->login)
        typed = home.settings->login->keyInput;
    const auto reason = AuthSession::current().endReason;
    // The service ended it: the stored configuration goes, unless the user is deleting the
    // account themselves.
    const bool deletingItself = home.isEndingSession || (home.settings && home.settings->isDeletingAccount);
    const bool cleanUp = reason == SessionEndReason::keyRotated || (reason == SessionEndReason::accountDeleted && !deletingItself);

    // The sheets over Home close through Home's own reducer, so their effects end too.
    std::vector<Fx> effects;
    if (home.settings)
        effects.push_back(AppSteps::reduceHome(home, HomeFeature::SettingsDismissed{}, deps));
    if (home.networkConfiguration)
        effects.push_back(AppSteps::reduceHome(home, HomeFeature::NetworkConfigurationDismissed{}, deps));

    WelcomeState welcome = freshWelcome(deps);
    std::optional<QString> key;
    try {
        key = deps.get<KeychainClient>().getActivationKey();
    } catch (...) {
    }
    if (key) {
        if (!reason)
            welcome.message = A::bannerSessionExpired();
        else if (*reason == SessionEndReason::keyRotated)
            welcome.message = A::bannerKeyRotated();
        else
            welcome.message = A::bannerAccountDeleted();
    }
    if (typed && !typed->isEmpty())
        welcome.keyInput = *typed;
    effects.push_back(A::cancelHomeEffects(state));
    state.destination = A::Welcome{welcome};
    // A launch re-login still running would answer into the welcome flow, replacing its message
    // or setting a session behind it: it ends here.
    effects.push_back(Fx::cancel(A::silentReLoginId));
    if (cleanUp)
        effects.push_back(AppSteps::serverEndedSessionEffect(*reason, deps));
    return Fx::merge(std::move(effects));
}

Fx scenePhaseChanged(A::State& state, A::ScenePhase phase, const Dependencies& deps)
{
    if (phase == A::ScenePhase::background)
        return Fx::merge({AppSteps::endAnnouncementsVisit(state, deps), logMetricsSnapshot(deps)});
    if (phase != A::ScenePhase::active)
        return Fx::none();
    Fx r = Fx::merge({refreshAnnouncements(state, deps), thermalReadingEffect(deps)});
    Fx g, s;
    if (state.isHome()) {
        g = sendHome(HomeFeature::RefreshGeo{});
        s = surfaceConnectEffect("foreground: surface connect request found — replaying the connect (T-EXT-2)");
    }
    // An age that is unknown, not a number or negative is not fresh: the catalogue is fetched.
    const auto age = deps.get<NodesClient>().cacheAge();
    if (NodesCache::isFresh(age, A::catalogueMaximumAge))
        return Fx::merge({r, g, s});
    return Fx::merge({r, nodesRefreshEffect(deps), g, s});
}

} // namespace

namespace AppSteps {

Fx authObserverEffect()
{
    return Fx::run([](Fx::Send send, std::stop_token token) -> QCoro::Task<void> {
               auto values = AuthSession::shared().changes();
               co_await values.next(token); // the value current at the start
               while (auto value = co_await values.next(token)) {
                   if (!value->accessToken)
                       send(A::AuthSessionCleared{});
               }
           })
        .cancellable(A::authObserverId, true);
}

} // namespace AppSteps

bool AppFeature::SilentReLoginResponse::operator==(const SilentReLoginResponse& o) const
{
    if (result.has_value() != o.result.has_value())
        return false;
    if (result) {
        const auto &a = *result, &b = *o.result;
        return a.accessToken == b.accessToken && a.accountId == b.accountId && a.deviceId == b.deviceId
            && a.deviceStatus == b.deviceStatus;
    }
    return errorIdentity(error) == errorIdentity(o.error);
}

void dumpValue(Dumper& d, const AppFeature::SilentReLoginResponse& r)
{
    if (r.result)
        d.record("success").field("accountId", r.result->accountId).end();
    else
        d.record("failure").field("error", errorIdentity(r.error)).end();
}

Effect<AppFeature::Action> AppFeature::reduce(State& state, const Action& action, const Dependencies& deps)
{
    if (std::holds_alternative<OnAppear>(action))
        return onAppear(state, deps);
    if (std::holds_alternative<SplashTimerFired>(action)) {
        if (!std::holds_alternative<Launching>(state.destination))
            return Fx::none();
        return goHome(state, deps);
    }
    if (auto* phase = std::get_if<ScenePhaseChanged>(&action))
        return scenePhaseChanged(state, phase->phase, deps);
    if (auto* response = std::get_if<SilentReLoginResponse>(&action))
        return silentReLoginResponse(state, *response, deps);
    if (std::holds_alternative<AuthSessionCleared>(action))
        return authSessionCleared(state, deps);
    if (auto* welcome = std::get_if<WelcomeChild>(&action))
        return AppSteps::welcomeAction(state, welcome->action, deps);
    if (auto* announcements = std::get_if<AnnouncementsChild>(&action))
        return AppSteps::announcementsAction(state, announcements->action, deps);
    if (auto* home = std::get_if<HomeChild>(&action))
        return AppSteps::homeAction(state, home->action, deps);
    return Fx::none();
}

QString AppFeature::thermalStateName(int raw)
{
    switch (raw) {
    case 0: return QStringLiteral("nominal");
    case 1: return QStringLiteral("fair");
    case 2: return QStringLiteral("serious");
    case 3: return QStringLiteral("critical");
    default: return QStringLiteral("unknown(%1)").arg(raw);
    }
}

QString AppFeature::bannerSessionExpired()
{
    //: Error banner at the top of the first screen after the server ended the session. Neutral: it does not promise the problem will pass by itself. No final full stop.
    //% "We can't verify you. Try again"
    static const QString text = qtTrId("app.session_expired");
    return text;
}

QString AppFeature::bannerAccountDeleted()
{
    //: Error banner at the top of the first screen: the server reports this account no longer exists. No final full stop.
    //% "This account was deleted"
    static const QString text = qtTrId("app.account_deleted");
    return text;
}

QString AppFeature::bannerKeyRotated()
{
    //: Welcome screen notice: the account key was replaced on another device; sign in with the new key. Account key = the account's one secret key.
    //% "The account key was changed on another device. Sign in with the new key"
    static const QString text = qtTrId("app.key_rotated");
    return text;
}

} // namespace halvo
