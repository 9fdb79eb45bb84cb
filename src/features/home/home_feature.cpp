/*
 * Ties the Home state and its reducers together. Each action goes to the child features first and
 * to home::core only if they don't take it; a review tracker then compares the state before and
 * after, and both effects are merged. The rest supports that path: helpers that send child actions
 * back into the reducer, conversion of exceptions into HomeError and ControlPlaneOutcome, equality
 * and dump of the state, and the ids that end Home's running effects together.
 */
#include "home_feature.h"

#include "features/home/home_internal.h"
#include "models/node.h"
#include "models/announcement.h"
#include "services/networking/url_error.h"
#include "services/settings/app_settings_storage.h"
#include "shared/error_as.h"
#include "shared/halvo_log.h"

#include <atomic>
#include <typeinfo>

namespace halvo {

namespace home {

const QLoggingCategory& log()
{
    return HalvoLog::category("home");
}

// The action comes back through HomeFeature::reduce as a new one, so the child features and the
// review tracking see it just like a tap on the button itself.
Fx sendButton(ButtonFeature::Action action)
{
    return Fx::send(F::Button{std::move(action)});
}

Fx sendNetworkStatus(NetworkStatusFeature::Action action)
{
    return Fx::send(F::NetworkStatus{std::move(action)});
}

// Invalid counts as down along with disconnected. Disconnecting does not: the old tunnel may still
// carry traffic, so reconnects and location lookups wait for the final status.
bool isDown(VpnStatus status)
{
    return status == VpnStatus::invalid || status == VpnStatus::disconnected;
}

} // namespace home

// Keeps the exception itself for later checks of its type, plus a text for the log. The pointer
// must hold an exception, since rethrowing an empty one is undefined behaviour.
HomeError HomeError::of(std::exception_ptr error)
{
    HomeError e{error, {}};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& x) {
        e.what = QString::fromUtf8(x.what());
    } catch (...) {
        // Something thrown that doesn't derive from std::exception carries no readable text, yet
        // the log line still needs one.
        e.what = QStringLiteral("<unknown>");
    }
    return e;
}

// Only the settings are bound to the app's storage; all other fields start from their defaults.
HomeFeature::State HomeFeature::State::live(const Dependencies& deps)
{
    State s;
    s.appSettings = AppSettingsStorage::key(deps);
    return s;
}

Shared<AppSettings> HomeFeature::State::freshSettings()
{
    // Gives each call its own key, such as home.settings.1 and then home.settings.2, so two states
    // built this way don't share settings. The counter is atomic, so calls from several threads
    // still get different numbers.
    static std::atomic<int> counter{0};
    return Shared<AppSettings>::inMemory(QStringLiteral("home.settings.%1").arg(++counter), AppSettings{});
}

// Used when the review moment elapses, to avoid asking on top of something else. Besides open
// sheets, it counts a pending permission prompt, a connection error and a lost signal, where a
// request would come at a bad time.
bool HomeFeature::State::isHomeBusy() const
{
    return login || settings || networkConfiguration || serverSelector.isSheetPresented || analytics.isPresentingSheet
        || analytics.isPresentingResetConfirm || isAwaitingVPNPermission || networkStatus.connectionError
        || networkStatus.status == NetworkStatusState::noSignal;
}

// Settings are compared by value, so states with different storage keys can be equal. The handle
// of the running connect, vpnConnectInFlight, is left out because it tracks work rather than what
// Home shows. A new field must be added by hand, or a change in it alone goes unnoticed here.
bool operator==(const HomeFeature::State& a, const HomeFeature::State& b)
{
    return a.appSettings.get() == b.appSettings.get() && a.button == b.button && a.networkStatus == b.networkStatus
        && a.serverSelector == b.serverSelector && a.analytics == b.analytics
        && a.isServerSelectorDisabled == b.isServerSelectorDisabled && a.selectedTab == b.selectedTab
        && a.userLocation == b.userLocation && a.userIP == b.userIP && a.displayLocation == b.displayLocation
        && a.displayIP == b.displayIP && a.login == b.login && a.settings == b.settings && a.keyRotation == b.keyRotation
        && a.networkConfiguration == b.networkConfiguration && a.pendingConnect == b.pendingConnect
        && a.pendingReconnect == b.pendingReconnect && a.isEndingSession == b.isEndingSession
        && a.resolvedNodeId == b.resolvedNodeId && a.storedNodeId == b.storedNodeId && a.lastVPNStatus == b.lastVPNStatus
        && a.hasObservedVPNStatus == b.hasObservedVPNStatus && a.isAwaitingVPNPermission == b.isAwaitingVPNPermission
        && a.didAppear == b.didAppear && a.controlPlaneFailureStreak == b.controlPlaneFailureStreak
        && a.dropsCachedConfigOnConnect == b.dropsCachedConfigOnConnect && a.reviewArmedByConnect == b.reviewArmedByConnect
        && a.reviewArmedByStop == b.reviewArmedByStop && a.reviewSkipsNextTap == b.reviewSkipsNextTap
        && a.isAnnouncementShowing == b.isAnnouncementShowing && a.connectHandedOver == b.connectHandedOver;
}

// Lists nearly the same fields as the comparison above and has to be extended with it. Settings
// are reduced to three values, and of the network configuration only its presence is written.
void dumpValue(Dumper& d, const HomeFeature::State& s)
{
    const AppSettings settings = s.appSettings.get();
    d.record(QStringLiteral("HomeFeature::State"))
        .field(QStringLiteral("killSwitch"), settings.killSwitch)
        .field(QStringLiteral("defaultServer"), settings.defaultServer.nodeId())
        .field(QStringLiteral("savedServerResetDone"), settings.savedServerResetDone)
        .field(QStringLiteral("button"), s.button)
        .field(QStringLiteral("networkStatus"), s.networkStatus)
        .field(QStringLiteral("serverSelector"), s.serverSelector)
        .field(QStringLiteral("analytics"), s.analytics)
        .field(QStringLiteral("isServerSelectorDisabled"), s.isServerSelectorDisabled)
        .field(QStringLiteral("selectedTab"), s.selectedTab)
        .field(QStringLiteral("userLocation"), s.userLocation)
        .field(QStringLiteral("userIP"), s.userIP)
        .field(QStringLiteral("displayLocation"), s.displayLocation)
        .field(QStringLiteral("displayIP"), s.displayIP)
        .field(QStringLiteral("login"), s.login)
        .field(QStringLiteral("settings"), s.settings)
        .field(QStringLiteral("keyRotation"), s.keyRotation)
        .field(QStringLiteral("hasNetworkConfiguration"), s.networkConfiguration.has_value())
        .field(QStringLiteral("pendingConnect"), s.pendingConnect)
        .field(QStringLiteral("pendingReconnect"), s.pendingReconnect)
        .field(QStringLiteral("isEndingSession"), s.isEndingSession)
        .field(QStringLiteral("resolvedNodeId"), s.resolvedNodeId)
        .field(QStringLiteral("storedNodeId"), s.storedNodeId)
        .field(QStringLiteral("lastVPNStatus"), static_cast<long long>(s.lastVPNStatus))
        .field(QStringLiteral("hasObservedVPNStatus"), s.hasObservedVPNStatus)
        .field(QStringLiteral("isAwaitingVPNPermission"), s.isAwaitingVPNPermission)
        .field(QStringLiteral("didAppear"), s.didAppear)
        .field(QStringLiteral("controlPlaneFailureStreak"), s.controlPlaneFailureStreak)
        .field(QStringLiteral("dropsCachedConfigOnConnect"), s.dropsCachedConfigOnConnect)
        .field(QStringLiteral("reviewArmedByConnect"), s.reviewArmedByConnect)
        .field(QStringLiteral("reviewArmedByStop"), s.reviewArmedByStop)
        .field(QStringLiteral("reviewSkipsNextTap"), s.reviewSkipsNextTap)
        .field(QStringLiteral("isAnnouncementShowing"), s.isAnnouncementShowing)
        .field(QStringLiteral("connectHandedOver"), s.connectHandedOver)
        .end();
}

Effect<HomeFeature::Action> HomeFeature::reduce(State& state, const Action& action, const Dependencies& deps)
{
    // Must be taken before the reducers run, because they change the state in place and the review
    // tracking needs the values from before the action.
    const home::ReviewSnapshot snapshot = home::reviewSnapshot(state);
    home::Fx coreEffect;
    // A returned effect means a child feature took the action, even if that effect does nothing.
    // Only an empty result passes the action on to core, so the two never both handle it.
    if (auto child = home::children(state, action, deps))
        coreEffect = std::move(*child);
    else
        coreEffect = home::core(state, action, deps);
    // Runs after the reducers, so it sees the old values in the snapshot and the new ones in the
    // state.
    home::Fx review = home::trackReviewMoment(snapshot, action, state, deps);
    return home::Fx::merge({std::move(coreEffect), std::move(review)});
}

// Holds the ids of Home's own effects and of the child features' effects. A new cancellable effect
// needs its id here, or it keeps running after cancelIDs has ended the others.
const std::vector<std::string>& HomeFeature::cancelIdList()
{
    static const std::vector<std::string> ids{vpnStatusObserverId,
                                              accountObserverId,
                                              appSettingsSyncId,
                                              refreshGeoId,
                                              connectId,
                                              storeConfigId,
                                              connectedDateId,
                                              NetworkStatusFeature::timerId,
                                              ServerSelectorFeature::measureLatenciesId,
                                              ServerSelectorFeature::fetchId,
                                              HomeAnalyticsFeature::refreshID};
    return ids;
}

Effect<HomeFeature::Action> HomeFeature::cancelIDs()
{
    return home::Fx::cancel(cancelIdList());
}

// Tells whether a failed request got as far as the service. Each known error type is tried in
// turn, and only one that clearly says unreachable gives that outcome; a refusal or a bad answer
// still proves the service was reached.
ControlPlaneOutcome HomeFeature::controlPlaneOutcome(const std::exception_ptr& error)
{
    std::optional<GeoError> geo;
    if (errorAs(error, geo))
        return geo->kind() == GeoErrorCase::unreachable ? ControlPlaneOutcome::unreachable : ControlPlaneOutcome::reached;
    std::optional<NodesError> nodes;
    if (errorAs(error, nodes))
        return nodes->kind() == NodesErrorCase::unreachable ? ControlPlaneOutcome::unreachable : ControlPlaneOutcome::reached;
    std::optional<AnnouncementsError> announcements;
    if (errorAs(error, announcements))
        return announcements->kind() == AnnouncementsErrorCase::unreachable ? ControlPlaneOutcome::unreachable
                                                                            : ControlPlaneOutcome::reached;
    std::optional<AuthError> auth;
    // All three conditions are needed. A transport error without an underlying cause, or with one
    // that isn't a reachability problem, counts as reached.
    if (errorAs(error, auth))
        return auth->kind() == AuthErrorCase::transport && auth->underlying() && isUnreachableError(auth->underlying())
                 ? ControlPlaneOutcome::unreachable
                 : ControlPlaneOutcome::reached;
    // An error of any other type gives no sign of an unreachable service, so it isn't counted as
    // one.
    return ControlPlaneOutcome::reached;
}

// The static keeps the translation from the first call, so the translations must be loaded before
// that; a later change of language doesn't alter the text. The same holds for the two texts below.
QString HomeFeature::locatingText()
{
    //: Location line while the user's location is being looked up.
    //% "Locating…"
    static const QString text = qtTrId("home.location.locating");
    return text;
}

// Differs from the failed lookup: here an address did arrive, and locationLoaded shows it next to
// this text.
QString HomeFeature::unknownLocationText()
{
    //: Location line when the service reported an address without a country.
    //% "Unknown location"
    static const QString text = qtTrId("home.location.unknown");
    return text;
}

// Used by locationLoadFailed together with the placeholder address, since there is neither a
// country nor an address to show.
QString HomeFeature::couldntDetermineLocationText()
{
    //: Location line when the location lookup failed.
    //% "Couldn't determine location"
    static const QString text = qtTrId("home.location.couldnt_determine");
    return text;
}

} // namespace halvo
