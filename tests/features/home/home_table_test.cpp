// Home's most used rules as one table, on virtual time against doubles that answer at once:
// choosing a server (saved as the default, reconnecting), a fetched node list, the key change
// finishing while Settings is closed, signing in from the connect button, the location lines, the
// kill-switch hint and "Turn off", and the wait for the VPN permission. Each row states what
// the user then sees and what reached the services, written out.
#include "features/home/home_feature.h"
#include "platform/app_storage.h"
#include "services/auth/auth_session.h"
#include "services/auth/keychain_client.h"
#include "services/metrics/connection_metrics_client.h"
#include "services/nodes/geo_client.h"
#include "services/nodes/nodes_client.h"
#include "services/vpn/tunnel_config_client.h"
#include "services/vpn/vpn_manager_client.h"
#include "store/store.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace halvo;
using F = HomeFeature;

namespace {

Node node(qint64 id, const char* country)
{
    Node n;
    n.id = id;
    n.country = QString::fromUtf8(country);
    n.ip = QStringLiteral("198.51.100.%1").arg(id);
    return n;
}

// The doubles: every service answers at once, as the row chose.
struct Services {
    // comesUp reports connecting and then connected before connect returns. staysSilent returns
    // normally without a status. fails throws before any status, so the tunnel stays down.
    enum class Connect { comesUp, staysSilent, fails };
    // Read when Home asks for the status stream, and used only while `running` is false.
    VpnStatus firstStatus = VpnStatus::disconnected; // what the system reports first
    Connect connect = Connect::comesUp;
    std::optional<QString> country = QStringLiteral("Norway"); // the lookup's answer
    bool lookupFails = false;
    bool disconnectSilent = false; // the old tunnel never reports going down
    // The same two nodes the test body puts into the server selector. The rows about a fetched
    // list empty this cache, so the list sent in their step is the one under test.
    std::optional<NodesClient::List> cachedNodes = NodesClient::List{{node(7, "Chile"), node(8, "Peru")}, std::nullopt};
    std::optional<QString> storedKey = QStringLiteral("KEY");

    // No row advances this clock, so a delay that waits on it does not come due during a row.
    TestClock clock;
    // The log of what reached the services, in call order. The metrics, tunnel config and VPN
    // doubles all append to it, which lets a row check the order across services as well as the
    // calls themselves.
    QStringList calls;
    // Empty until Home asks for the status. Each new request replaces it, so a report goes to the
    // latest stream.
    std::optional<AsyncStream<VpnStatus>::Continuation> statusFeed;
    // Whether the double's tunnel is up: connect sets it, a disconnect that reports clears it.
    bool running = false;

    // Sends a status as the system would. Before Home has asked for the stream there is nobody to
    // tell, and the report is dropped.
    void report(VpnStatus s)
    {
        if (statusFeed)
            statusFeed->yield(s);
    }

    // The closures capture `this` and read the fields when they are called, not when they are
    // built. So a row can change an answer halfway, as the row that clears the hint does with
    // lookupFails. It also means that Services has to outlive the store that holds these
    // dependencies.
    Dependencies deps()
    {
        auto d = Dependencies::testing();
        d.set(clock.clock());
        d.set(Date::constant(QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc())));
        d.set(AppStorage::inMemory());
        ConnectionMetricsClient metrics = ConnectionMetricsClient::placeholder();
        metrics.reconnect = [this]() -> QCoro::Task<void> {
            calls << QStringLiteral("reconnect");
            co_return;
        };
        d.set(metrics);
        TunnelConfigClient tunnel;
        tunnel.fetch = [this](SelectedNode chosen, DNSPreset, bool) -> QCoro::Task<FetchedTunnelConfig> {
            // node() is null for automatic selection. The config then reports node 42, an id that
            // is in neither the cached nor the fetched lists (7 and 8), so an expected
            // resolvedNodeId of 42 can only have come from this fetch.
            const Node* n = chosen.node();
            calls << (n ? QStringLiteral("fetch(%1)").arg(n->id) : QStringLiteral("fetch(auto)"));
            co_return FetchedTunnelConfig{SingBoxConfig{"{}"}, n ? n->id : 42};
        };
        tunnel.clearCache = []() -> QCoro::Task<void> { co_return; };
        d.set(tunnel);
        VPNManagerClient vpn = VPNManagerClient::placeholder();
        vpn.connect = [this](SingBoxConfig, std::stop_token) -> QCoro::Task<void> {
            calls << QStringLiteral("vpn.connect");
            // The call is already logged at this point, so a refused connect still appears in the
            // row's calls.
            if (connect == Connect::fails)
                throw VpnError::refused(VpnService::ErrorCode::configurationReadWriteFailed);
            if (connect == Connect::staysSilent)
                co_return; // the system shows its permission prompt and reports nothing yet
            report(VpnStatus::connecting);
            running = true;
            report(VpnStatus::connected);
        };
        vpn.disconnect = [this]() -> QCoro::Task<void> {
            calls << QStringLiteral("vpn.disconnect");
            // The exchange makes one tunnel report going down once: a stop with nothing running is
            // logged but reports nothing. With disconnectSilent set the exchange is skipped, so
            // `running` stays true and the old tunnel still counts as up.
            if (!disconnectSilent && std::exchange(running, false)) {
                report(VpnStatus::disconnecting);
                report(VpnStatus::disconnected);
            }
            co_return;
        };
        vpn.status = [this]() {
            auto [stream, feed] = AsyncStream<VpnStatus>::make();
            // Kept before the first value goes out, so later reports continue on the same stream
            // that carries the initial status.
            statusFeed = feed;
            feed.yield(running ? VpnStatus::connected : firstStatus);
            return stream;
        };
        vpn.connectedDate = []() -> QCoro::Task<std::optional<SecondsDate>> { co_return std::nullopt; };
        vpn.invalidateStoredConfig = []() -> QCoro::Task<void> { co_return; };
        d.set(vpn);
        GeoClient geo;
        // Throws or answers according to the fields at the time of the call. The address is the
        // one Expected has as its default, so rows that do not name an address expect the
        // looked-up one.
        geo.fetch = [this](std::stop_token) -> QCoro::Task<GeoLocation> {
            if (lookupFails)
                throw GeoError::transport();
            co_return GeoLocation{QStringLiteral("203.0.113.9"), country, {}, {}, {}};
        };
        d.set(geo);
        NodesClient nodes = NodesClient::placeholder();
        nodes.cached = [this] { return cachedNodes; };
        d.set(nodes);
        KeychainClient keychain = KeychainClient::placeholder();
        keychain.getActivationKey = [this] { return storedKey; };
        d.set(keychain);
        return d;
    }
};

// What a row expects after its steps. Fields a row does not name keep these values: signed in,
// disconnected on automatic selection, the lookup's Norwegian address, nothing on the card.
struct Expected {
    VPNState vpn = VPNState::disconnected;
    // "auto" here and "fastest" below are the words selectionText and observed write, not stored
    // values. The two fields are separate because the selection on screen and the saved default
    // can differ, as in the row whose saved node 9 is not in the list.
    QString selection = QStringLiteral("auto");
    QString savedServer = QStringLiteral("fastest");
    std::optional<qint64> resolvedNodeId;
    QStringList calls; // from the row's step on
    QString location = QStringLiteral("Norway");
    QString ip = QStringLiteral("203.0.113.9");
    QString notice; // the status card's notice; empty for none
    bool lockout = false;
    bool killSwitch = false;
    bool awaitingPermission = false;
    bool signInShown = false;
    QString keyRotation = QStringLiteral("none");
    // Compares every field, so a row also checks what it does not name: a stray service call or a
    // leftover notice fails it.
    bool operator==(const Expected&) const = default;

    // GoogleTest prints both sides with this when a row fails, which makes the differing field
    // readable.
    friend std::ostream& operator<<(std::ostream& out, const Expected& e)
    {
        return out << "vpn=" << int(e.vpn) << " selection=" << e.selection.toStdString() << " saved=" << e.savedServer.toStdString()
                   << " resolved=" << (e.resolvedNodeId ? std::to_string(*e.resolvedNodeId) : "none") << " calls=["
                   << e.calls.join(QStringLiteral(", ")).toStdString() << "] location=" << e.location.toStdString()
                   << " ip=" << e.ip.toStdString() << " notice=\"" << e.notice.toStdString() << "\" lockout=" << e.lockout
                   << " killSwitch=" << e.killSwitch << " awaitingPermission=" << e.awaitingPermission
                   << " signIn=" << e.signInShown << " keyRotation=" << e.keyRotation.toStdString();
    }
};

// node() is dereferenced only after automatic selection is ruled out, since it has no node to
// point to.
QString selectionText(const SelectedNode& s)
{
    return s.isAutoSelect() ? QStringLiteral("auto") : QStringLiteral("node %1").arg(s.node()->id);
}

// Puts the attempt into one text: "none" without an attempt, otherwise whether it is in flight,
// followed by the failure the user has not been told. An attempt no longer in flight that holds a
// rateLimited failure reads "settled, rateLimited".
QString keyRotationText(const std::optional<KeyRotationAttempt>& a)
{
    if (!a)
        return QStringLiteral("none");
    QString text = a->isInFlight ? QStringLiteral("in flight") : QStringLiteral("settled");
    if (a->untold) {
        switch (a->untold->kind) {
        case KeyRotationFailureCase::changedTooRecently: text += QStringLiteral(", changedTooRecently"); break;
        case KeyRotationFailureCase::notChanged: text += QStringLiteral(", notChanged"); break;
        case KeyRotationFailureCase::rateLimited: text += QStringLiteral(", rateLimited"); break;
        case KeyRotationFailureCase::accountSuspended: text += QStringLiteral(", accountSuspended"); break;
        }
    }
    return text;
}

// Gathers what the user sees and what the services got into the form the rows are written in. The
// values are matched to Expected's members by position, and neighbours such as location and ip
// share a type, so a swapped pair would still compile. Keep both orders in step.
Expected observed(const F::State& s, const QStringList& calls)
{
    const AppSettings settings = s.appSettings.get();
    const auto saved = settings.defaultServer.nodeId();
    return Expected{s.button.vpnState,
                    selectionText(s.serverSelector.selectedNode),
                    saved ? QStringLiteral("node %1").arg(*saved) : QStringLiteral("fastest"),
                    s.resolvedNodeId,
                    calls,
                    s.displayLocation,
                    s.displayIP,
                    s.networkStatus.connectionError.value_or(QString()),
                    s.networkStatus.isKillSwitchLockout,
                    settings.killSwitch,
                    s.isAwaitingVPNPermission,
                    s.login.has_value(),
                    keyRotationText(s.keyRotation)};
}

using Step = std::function<void(Store<F>&, Services&)>;

// Draining after each action lets the work it started against the doubles run, including the
// actions that work sends back, before the next line of a row acts on the state.
void send(Store<F>& store, F::Action action)
{
    store.send(std::move(action));
    test::drainEvents();
}

// Has the signature of a Step, so rows can name it directly. The same button connects while down
// and stops while up, so two taps in a row bring a tunnel up and take it down again.
void tap(Store<F>& store, Services&)
{
    send(store, F::Button{ButtonFeature::ButtonTapped{}});
}

void select(Store<F>& store, SelectedNode chosen)
{
    send(store, F::ServerSelector{ServerSelectorFeature::NodeSelected{std::move(chosen)}});
}

F::Action keyChange(SettingsFeature::Action action)
{
    return F::Settings{std::move(action)};
}

// Both an expected notice and the text one row sends itself to raise the hint. It has to stand
// above `rows`, because objects in one source file are initialised in the order they are defined.
const QString hint = QStringLiteral("No connection. Turn off Kill Switch to try without it");

// One rule of Home. `given` and `before` may be null and are then skipped; `step` is always
// called, so a row about what appearing alone does gives an empty lambda.
struct Row {
    const char* name;
    std::function<void(F::State&, Services&)> given; // before Home appears
    Step before;                                     // what led up to the step
    Step step;                                       // the row's subject
    Expected expected;
};

} // namespace

class HomeTable : public ::testing::TestWithParam<Row> {
protected:
    HomeTable()
    {
        // The session is process-wide, so it is set for each row and ended in the destructor. It
        // is in place before the row's `given` runs, which lets the sign-in row end it again.
        AuthSession::set(QStringLiteral("token"), QStringLiteral("acct"), QStringLiteral("dev"), QStringLiteral("active"));
    }
    ~HomeTable() override { AuthSession::end(std::nullopt); }
    LogCapture log;
};

TEST_P(HomeTable, Row)
{
    const Row& row = GetParam();
    Services services;
    F::State state;
    state.serverSelector.isWindowVisible = false; // no latency probes
    // Set for every row, also those that empty the cache.
    state.serverSelector.nodes = {node(7, "Chile"), node(8, "Peru")};
    if (row.given)
        row.given(state, services);
    Store<F> store(std::move(state), services.deps());
    // The first status and the first lookup have been handled when this returns. For the rows with
    // an empty step this is all that happens.
    send(store, F::OnAppear{});
    if (row.before)
        row.before(store, services);
    // Drops the calls made by appearing and by `before`, so a row lists just what its step caused.
    services.calls.clear();
    row.step(store, services);
    EXPECT_EQ(observed(store.state(), services.calls), row.expected);
}

namespace {

// The order of the calls is part of the rule: the old tunnel is stopped before the config for node
// 8 is fetched and the new tunnel started. Location and address are those of node(8, "Peru"), not
// of the lookup.
const Expected connectedTo8{.vpn = VPNState::connected,
                            .selection = QStringLiteral("node 8"),
                            .savedServer = QStringLiteral("node 8"),
                            .resolvedNodeId = 8,
                            .calls = {QStringLiteral("reconnect"), QStringLiteral("vpn.disconnect"), QStringLiteral("fetch(8)"),
                                      QStringLiteral("vpn.connect")},
                            .location = QStringLiteral("Peru"),
                            .ip = QStringLiteral("198.51.100.8")};

const Row rows[] = {
    // Choosing a server saves it as the default; a change while up reconnects to it.
    {"another node while connected reconnects to it", nullptr,
     [](Store<F>& s, Services& v) {
         // Choosing while down saves the node but opens no tunnel; the tap does that. The step's
         // choice of node 8 then meets a running tunnel to node 7.
         select(s, SelectedNode::node(node(7, "Chile")));
         tap(s, v);
     },
     [](Store<F>& s, Services&) { select(s, SelectedNode::node(node(8, "Peru"))); }, connectedTo8},
    {"the same node again while connected changes nothing",
     nullptr,
     [](Store<F>& s, Services& v) {
         // The step repeats this choice on the running tunnel. The row names no calls, so a stop,
         // a fetch or a reconnect would fail it.
         select(s, SelectedNode::node(node(8, "Peru")));
         tap(s, v);
     },
     [](Store<F>& s, Services&) { select(s, SelectedNode::node(node(8, "Peru"))); },
     {.vpn = VPNState::connected,
      .selection = QStringLiteral("node 8"),
      .savedServer = QStringLiteral("node 8"),
      .resolvedNodeId = 8,
      .location = QStringLiteral("Peru"),
      .ip = QStringLiteral("198.51.100.8")}},
    {"a node while a reconnect is pending starts no second one",
     nullptr,
     [](Store<F>& s, Services& v) {
         // The order matters: the tunnel first comes up on automatic selection, which resolves to
         // 42, and only then turns silent. The stop that follows is never reported, so the restart
         // is still waiting when the step picks node 8. The choice is saved, but no call is made
         // and the resolved node stays 42.
         tap(s, v);
         v.disconnectSilent = true;
         send(s, F::DnsPresetChanged{}); // stops the tunnel to start it again
     },
     [](Store<F>& s, Services&) { select(s, SelectedNode::node(node(8, "Peru"))); },
     {.vpn = VPNState::connecting,
      .selection = QStringLiteral("node 8"),
      .savedServer = QStringLiteral("node 8"),
      .resolvedNodeId = 42}},
    {"automatic while disconnected saves fastest and forgets the resolved node",
     nullptr,
     [](Store<F>& s, Services& v) {
         // Connects to node 7 and stops again, which leaves a saved node and a resolved node
         // behind. The step has to clear both: the row expects "fastest" and no resolved node
         // through its defaults.
         select(s, SelectedNode::node(node(7, "Chile")));
         tap(s, v);
         tap(s, v);
     },
     [](Store<F>& s, Services&) { select(s, SelectedNode::autoSelect()); },
     {.calls = {}}},
    // A node list that arrives while disconnected on automatic selection brings back the saved node.
    {"a fetched list holding the saved node selects it",
     [](F::State& s, Services& v) {
         v.cachedNodes.reset();
         // The saved default names node 8 while the selection is still automatic, which is the
         // difference the list is to settle.
         s.appSettings.update([](AppSettings& a) { a.defaultServer = DefaultServerSelection::node(8); });
     },
     nullptr,
     [](Store<F>& s, Services&) {
         // Only the selection changes. No calls and no resolved node are expected, so bringing
         // back the saved node does not connect.
         send(s, F::ServerSelector{ServerSelectorFeature::NodesFetched{
                     ServerSelectorFeature::NodesFetched::Success{{node(7, "Chile"), node(8, "Peru")}, {}}}});
     },
     {.selection = QStringLiteral("node 8"), .savedServer = QStringLiteral("node 8")}},
    {"a fetched list without the saved node stays automatic",
     [](F::State& s, Services& v) {
         v.cachedNodes.reset();
         // Node 9 is in neither list. The selection stays automatic, yet the saved default must
         // remain node 9 and not be overwritten with "fastest".
         s.appSettings.update([](AppSettings& a) { a.defaultServer = DefaultServerSelection::node(9); });
     },
     nullptr,
     [](Store<F>& s, Services&) {
         send(s, F::ServerSelector{ServerSelectorFeature::NodesFetched{
                     ServerSelectorFeature::NodesFetched::Success{{node(7, "Chile"), node(8, "Peru")}, {}}}});
     },
     {.savedServer = QStringLiteral("node 9")}},
    // The key change finishes while Settings is closed.
    {"prepared with Settings closed: the attempt is over",
     [](F::State& s, Services&) {
         // In flight with nothing to tell. A successful prepare removes the attempt altogether, so
         // the expected text is "none" and not "settled".
         s.keyRotation = KeyRotationAttempt{true, std::nullopt};
     },
     nullptr,
     [](Store<F>& s, Services&) { send(s, keyChange(SettingsFeature::KeyChangePrepared{QStringLiteral("NEWKEY")})); },
     {}},
    {"a failed prepare keeps the failure still to tell, no longer in flight",
     [](F::State& s, Services&) {
         // The attempt already holds a failure. It goes from "in flight, rateLimited" to "settled,
         // rateLimited", so the user can still be told later.
         s.keyRotation = KeyRotationAttempt{true, KeyRotationFailure::rateLimited()};
     },
     nullptr,
     [](Store<F>& s, Services&) {
         send(s, keyChange(
                     SettingsFeature::KeyChangePrepared{SettingsFailure::of(std::make_exception_ptr(AuthError::rateLimited()))}));
     },
     {.keyRotation = QStringLiteral("settled, rateLimited")}},
    {"a voided confirm leaves not changed to tell",
     [](F::State& s, Services&) {
         // No failure is held here, so the "notChanged" the row expects comes from the voided
         // outcome itself.
         s.keyRotation = KeyRotationAttempt{true, std::nullopt};
     },
     nullptr,
     [](Store<F>& s, Services&) { send(s, keyChange(SettingsFeature::KeyChangeConfirmFinished{KeyChangeConfirmOutcome::voided})); },
     {.keyRotation = QStringLiteral("settled, notChanged")}},
    {"a confirmed change with nothing to tell is over",
     [](F::State& s, Services&) {
         // The counterpart of the voided row: from the same start, a confirmed outcome leaves no
         // attempt at all.
         s.keyRotation = KeyRotationAttempt{true, std::nullopt};
     },
     nullptr,
     [](Store<F>& s, Services&) {
         send(s, keyChange(SettingsFeature::KeyChangeConfirmFinished{KeyChangeConfirmOutcome::confirmed}));
     },
     {}},
    // Connect without a session or a stored key asks to sign in, then connects once.
    {"signing in from the connect button connects once",
     [](F::State&, Services& v) {
         // Both have to go: the fixture has signed in and the double holds a key, and the row is
         // about a connect that finds neither.
         AuthSession::end(std::nullopt);
         v.storedKey.reset();
     },
     tap,
     [](Store<F>& s, Services&) {
         // The session comes first, because the login action resumes the waiting connect at once.
         // One fetch and one vpn.connect are expected, so a second connect would show as extra
         // calls.
         AuthSession::set(QStringLiteral("token"), QStringLiteral("acct"), QStringLiteral("dev"), QStringLiteral("active"));
         send(s, F::Login{WelcomeFeature::LoginSucceeded{}});
     },
     {.vpn = VPNState::connected, .resolvedNodeId = 42, .calls = {QStringLiteral("fetch(auto)"), QStringLiteral("vpn.connect")}}},
    {"signing in without a waiting connect only closes the sheet",
     [](F::State& s, Services&) { s.login = WelcomeFeature::State{}; },
     nullptr,
     [](Store<F>& s, Services&) { send(s, F::Login{WelcomeFeature::LoginSucceeded{}}); },
     {}},
    // The location lines.
    {"a lookup without a country",
     [](F::State&, Services& v) { v.country.reset(); },
     nullptr,
     [](Store<F>&, Services&) {},
     {.location = QStringLiteral("Unknown location")}},
    {"a failed lookup",
     [](F::State&, Services& v) { v.lookupFails = true; },
     nullptr,
     [](Store<F>&, Services&) {},
     {.location = QStringLiteral("Couldn't determine location"), .ip = QStringLiteral("—")}},
    // The kill-switch hint, its clearing and "Turn off".
    {"a failed lookup with the kill switch on shows the hint",
     [](F::State& s, Services& v) {
         // The lookup made when Home appears fails with the kill switch already on, and that alone
         // raises the hint; the step is empty.
         v.lookupFails = true;
         s.appSettings.update([](AppSettings& a) { a.killSwitch = true; });
     },
     nullptr,
     [](Store<F>&, Services&) {},
     {.location = QStringLiteral("Couldn't determine location"),
      .ip = QStringLiteral("—"),
      .notice = hint,
      .lockout = true,
      .killSwitch = true}},
    {"a lookup that answers clears the hint",
     [](F::State& s, Services& v) {
         v.lookupFails = true;
         s.appSettings.update([](AppSettings& a) { a.killSwitch = true; });
     },
     nullptr,
     [](Store<F>& s, Services& v) {
         // The first lookup has already failed and raised the hint. The double now answers, and
         // the refresh asks it again. The setting itself stays on, since an answer clears only the
         // hint.
         v.lookupFails = false;
         send(s, F::RefreshGeo{});
     },
     {.killSwitch = true}},
    {"a lookup while connected keeps the exit address but still clears the hint",
     [](F::State& s, Services&) { s.appSettings.update([](AppSettings& a) { a.killSwitch = true; }); },
     [](Store<F>& s, Services& v) {
         // No lookup fails in this row, so the hint is put up by hand, after the tunnel is up.
         tap(s, v);
         send(s, F::NetworkStatus{NetworkStatusFeature::SetKillSwitchLockoutError{hint}});
     },
     [](Store<F>& s, Services&) {
         // An address and country found nowhere else in the table. Neither may reach the card
         // while connected, but the result still has to take the notice and the lockout away.
         send(s, F::LocationLoaded{QStringLiteral("192.0.2.1"), QStringLiteral("Iceland"), {}, {}});
     },
     {.vpn = VPNState::connected, .resolvedNodeId = 42, .killSwitch = true}},
    {"Turn off: the kill switch goes off, the hint goes and the tunnel stops",
     [](F::State& s, Services& v) {
         // The lookup keeps failing after "Turn off", so the failed location lines stay. The stop
         // is expected even though no tunnel is running here.
         v.lookupFails = true;
         s.appSettings.update([](AppSettings& a) { a.killSwitch = true; });
     },
     nullptr,
     [](Store<F>& s, Services&) { send(s, F::KillSwitchEscapeTapped{}); },
     {.calls = {QStringLiteral("vpn.disconnect")},
      .location = QStringLiteral("Couldn't determine location"),
      .ip = QStringLiteral("—")}},
    // The first connect waits for the system's VPN permission prompt.
    {"a first connect waits for the VPN permission",
     [](F::State&, Services& v) {
         // With `invalid` as the first status, a connect that reports nothing counts as waiting
         // for the prompt. The last row differs only in its first status, `disconnected`, and
         // expects no wait.
         v.firstStatus = VpnStatus::invalid;
         v.connect = Services::Connect::staysSilent;
     },
     nullptr,
     tap,
     {.vpn = VPNState::connecting,
      .resolvedNodeId = 42,
      .calls = {QStringLiteral("fetch(auto)"), QStringLiteral("vpn.connect")},
      .awaitingPermission = true}},
    {"any status but invalid ends the wait",
     [](F::State&, Services& v) {
         v.firstStatus = VpnStatus::invalid;
         v.connect = Services::Connect::staysSilent;
     },
     tap,
     [](Store<F>&, Services& v) {
         // Sent straight through the feed and not by an action, so the row has to drain the events
         // itself. The button stays at connecting; only the wait ends.
         v.report(VpnStatus::connecting);
         test::drainEvents();
     },
     {.vpn = VPNState::connecting, .resolvedNodeId = 42}},
    {"a failed connect ends the wait",
     [](F::State&, Services& v) {
         // The fetch succeeds before the connect is refused, so the resolved node 42 stays
         // although the button is back at disconnected.
         v.firstStatus = VpnStatus::invalid;
         v.connect = Services::Connect::fails;
     },
     nullptr,
     tap,
     {.resolvedNodeId = 42,
      .calls = {QStringLiteral("fetch(auto)"), QStringLiteral("vpn.connect")},
      .notice = QStringLiteral("Check your connection")}},
    {"with a profile already seen there is no prompt to wait for",
     [](F::State&, Services& v) { v.connect = Services::Connect::staysSilent; },
     nullptr,
     tap,
     {.vpn = VPNState::connecting, .resolvedNodeId = 42, .calls = {QStringLiteral("fetch(auto)"), QStringLiteral("vpn.connect")}}},
};

// GoogleTest accepts only letters, digits and underscores in a parameter's name, and wants each
// name once. Other characters are dropped and the next letter is raised: "a failed lookup" becomes
// "AFailedLookup". Two rows that differ only in punctuation would therefore collide.
std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    std::string name;
    bool upper = true;
    for (const char* c = info.param.name; *c; ++c) {
        // The cast matters because isalnum and toupper are undefined for a negative char, which a
        // non-ASCII byte can be.
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

} // namespace

// The names come out as Home/HomeTable.Row/AFailedLookup, which is what a test filter has to
// match.
INSTANTIATE_TEST_SUITE_P(Home, HomeTable, ::testing::ValuesIn(rows), rowName);

// The stop's and the routing apply's failure lines give the error's domain and code.
TEST(HomeErrorLines, AFailedStopAndAFailedRoutingApplyNameDomainAndCode)
{
    LogCapture log;
    Services services;
    Dependencies deps = services.deps();
    // A copy of the client: it takes effect only once it is set again below.
    VPNManagerClient vpn = deps.get<VPNManagerClient>();
    vpn.disconnect = []() -> QCoro::Task<void> {
        throw VpnError::refused(VpnService::ErrorCode::configurationReadWriteFailed);
        // Never reached, but it makes the lambda a coroutine, so the error comes out when the task
        // is awaited and not from the call itself.
        co_return;
    };
    vpn.applyRouting = []() -> QCoro::Task<void> {
        throw VpnError::refused(VpnService::ErrorCode::configurationStale);
        co_return;
    };
    deps.set(vpn);
    F::State state;
    state.serverSelector.isWindowVisible = false;
    // Starts as connected so that the tap means stop. Home is not made to appear, so no status
    // from the double corrects this.
    state.button.vpnState = VPNState::connected;
    Store<F> store(std::move(state), deps);
    send(store, F::Button{ButtonFeature::ButtonTapped{}});
    send(store, F::RoutingModeChanged{});
    // Code 5 belongs to configurationReadWriteFailed, thrown by the stop; the 4 in the next check
    // belongs to configurationStale, thrown by the routing apply.
    EXPECT_TRUE(log.contains(QStringLiteral("home: vpnManager.disconnect failed — NEVPNErrorDomain 5")))
        << log.messages().join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(
        QStringLiteral("home: routing reify failed — NEVPNErrorDomain 4; the next connect stores the chosen mode (P15)")));
}
