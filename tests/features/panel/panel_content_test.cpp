// What the panel shows and how it dresses, the connection notice, and the control centre's
// decisions: pure functions over the stores' state.
#include "features/panel/control_centre.h"
#include "features/panel/mac_notice.h"
#include "features/panel/panel_content.h"
#include "features/panel/panel_home.h"
#include "features/panel/server_tile.h"
#include "features/network_configuration/network_configuration_view_model.h"
#include "services/auth/auth_session.h"
#include "store/store.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace halvo;
using namespace std::chrono_literals;

namespace {

constexpr auto firstRun = WelcomeMode::firstRun;
constexpr auto gate = WelcomeMode::loginGate;

// The defaults describe the plain welcome screen of the given mode, so a case names only the
// overlay it adds.
PanelSignIn signIn(WelcomeMode mode, bool intro = false, bool login = false, bool saveKey = false)
{
    return PanelSignIn{mode, intro, login, saveKey};
}

} // namespace

// Expected values are in the order screen, width, backed, radius, back, skip, banner allowed. The
// control centre is 300 wide without backing or radius, while the other screens are 320 wide,
// backed, with radius 12. The banner is allowed on the control centre and the set-up steps alone.
TEST(PanelContent, ScreenChromeBackSkipAndBanner)
{
    using S = PanelScreen;
    using B = PanelBack;
    using K = PanelSkip;
    const PanelRoot launching{PanelDestination::launching, {}};
    const PanelRoot home{PanelDestination::home, {}};
    const auto welcome = [](PanelSignIn s) { return PanelRoot{PanelDestination::welcome, s}; };
    // The two helpers fill different slots of the home state: the first is Home's own sign-in
    // sheet, while the other marks the settings as present and puts an optional sign-in inside
    // them.
    const auto sheet = [](PanelSignIn s) { return PanelHome{s, false, {}}; };
    const auto settings = [](std::optional<PanelSignIn> s) { return PanelHome{{}, true, s}; };
    // The order of precedence shows in the rows that set several things at once. A save-key modal
    // removes back even with the sign-in screen open beneath it, a sign-in hides the set-up steps,
    // and Home's sheet comes before the one in the settings.
    const struct {
        const char* name;
        PanelRoot root;
        // Empty for the launching and welcome rows; only the home destination has a home state to
        // read.
        std::optional<PanelHome> home;
        bool setup;
        PanelContent want;
    } cases[] = {
        {"launching", launching, {}, false, {S::launching, 320, true, 12, B::none, K::none, false}},
        {"launching ignores set-up", launching, {}, true, {S::launching, 320, true, 12, B::none, K::none, false}},
        {"first run: intro Skip",
         welcome(signIn(firstRun, true)),
         {},
         false,
         {S::welcome, 320, true, 12, B::none, K::intro, false}},
        {"first run: welcome Skip", welcome(signIn(firstRun)), {}, false, {S::welcome, 320, true, 12, B::none, K::welcome, false}},
        {"first run: sign-in screen",
         welcome(signIn(firstRun, false, true)),
         {},
         false,
         {S::welcome, 320, true, 12, B::loginViewDismissed, K::none, false}},
        {"first run: save-key modal",
         welcome(signIn(firstRun, false, false, true)),
         {},
         false,
         {S::welcome, 320, true, 12, B::none, K::none, false}},
        {"sign-in gate never skips", welcome(signIn(gate)), {}, false, {S::welcome, 320, true, 12, B::none, K::none, false}},
        {"control centre", home, PanelHome{}, false, {S::controlCentre, 300, false, 0, B::none, K::none, true}},
        {"set-up steps", home, PanelHome{}, true, {S::setup, 320, true, 12, B::none, K::none, true}},
        {"home sheet closes", home, sheet(signIn(gate)), true, {S::homeSignIn, 320, true, 12, B::loginDismissed, K::none, false}},
        {"home sheet's sign-in screen",
         home,
         sheet(signIn(gate, false, true)),
         false,
         {S::homeSignIn, 320, true, 12, B::loginViewDismissed, K::none, false}},
        {"home sheet's save-key modal",
         home,
         sheet(signIn(gate, false, true, true)),
         false,
         {S::homeSignIn, 320, true, 12, B::none, K::none, false}},
        {"settings without sign-in",
         home,
         settings(std::nullopt),
         false,
         {S::controlCentre, 300, false, 0, B::none, K::none, true}},
        {"settings sign-in",
         home,
         settings(signIn(gate)),
         true,
         {S::settingsSignIn, 320, true, 12, B::settingsLoginDismissed, K::none, false}},
        {"home sheet before the settings'",
         home,
         PanelHome{signIn(gate), true, signIn(gate)},
         false,
         {S::homeSignIn, 320, true, 12, B::loginDismissed, K::none, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared field by field below, so a failure names the field as well as the row.
        const PanelContent got = panelContent(c.root, c.home, c.setup);
        EXPECT_EQ(got.screen, c.want.screen);
        EXPECT_EQ(got.width, c.want.width);
        EXPECT_EQ(got.backed, c.want.backed);
        EXPECT_EQ(got.radius, c.want.radius);
        EXPECT_EQ(got.back, c.want.back);
        EXPECT_EQ(got.skip, c.want.skip);
        EXPECT_EQ(got.bannerAllowed, c.want.bannerAllowed);
    }
}

TEST(PanelContent, SignInFactsComeFromTheWelcomeState)
{
    // A default state is a first run, which the mode check below relies on.
    WelcomeFeature::State state;
    state.isPresentingLogin = true;
    const PanelSignIn s = PanelSignIn::of(state);
    EXPECT_EQ(s.mode, WelcomeMode::firstRun);
    EXPECT_TRUE(s.isPresentingLogin);
    EXPECT_FALSE(s.isPresentingSaveKeyModal);
    // Only the mode changes here, so the missing intro follows from the gate alone.
    state.mode = WelcomeMode::loginGate;
    EXPECT_FALSE(PanelSignIn::of(state).introActive) << "a sign-in gate shows no intro";
}

// The settings' embedded sign-in, as the panel reads and closes it in Home's state: shown only
// while Home's own sheet is not; back steps out of its sign-in screen, then closes it.
TEST(PanelHomeState, TheSettingsSignInLivesInHomesSettings)
{
    using W = WelcomeFeature;
    // The state is built by hand from the outside in: the settings must exist before a sign-in can
    // be placed inside them.
    HomeFeature::State initial;
    initial.settings = SettingsFeature::State{};
    initial.settings->login = WelcomeFeature::State{};
    initial.settings->login->mode = gate;
    initial.settings->login->isPresentingLogin = true;
    // Something typed in advance, so that the check after the first back can tell a cleared key
    // from one that was never there.
    initial.settings->login->keyInput = QStringLiteral("ABCD");
    Store<HomeFeature> store(initial, Dependencies::testing());
    const ScopedStore<HomeFeature> home(store);
    // Works the content out anew on each call, so every check sees the state left by the step
    // before it.
    const auto screen = [&] { return panelContent({PanelDestination::home, {}}, PanelHomeState::of(*home.state()), false); };

    EXPECT_EQ(screen().screen, PanelScreen::settingsSignIn);
    // Addresses are compared, not values: the scoped store must lead to the sign-in inside Home's
    // live state and not to a copy of it.
    EXPECT_EQ(PanelHomeState::settingsLogin(home).state(), &*store.state().settings->login);
    EXPECT_EQ(PanelHomeState::login(home).state(), nullptr);

    // Home's own sheet comes first, and back is its own.
    const_cast<HomeFeature::State&>(store.state()).login = WelcomeFeature::State{};
    EXPECT_EQ(screen().screen, PanelScreen::homeSignIn);
    // This back belongs to the settings' sign-in, which is covered by Home's sheet at this moment,
    // so it must change nothing there.
    PanelHomeState::back(home, PanelBack::settingsLoginDismissed);
    EXPECT_TRUE(store.state().settings->login) << "not the one on screen";
    // Takes the sheet away by writing the state directly, so no action of Home's runs and the
    // settings' sign-in is exactly as before.
    const_cast<HomeFeature::State&>(store.state()).login.reset();

    // The sign-in has two levels. The first back leaves its sign-in screen and empties the key but
    // keeps the sign-in itself; only a second back, from the welcome screen, closes it.
    ASSERT_EQ(screen().back, PanelBack::loginViewDismissed);
    PanelHomeState::back(home, screen().back);
    ASSERT_TRUE(store.state().settings->login);
    EXPECT_FALSE(store.state().settings->login->isPresentingLogin);
    EXPECT_EQ(store.state().settings->login->keyInput, QString());
    // What the sign-in screen sends goes to the settings' sign-in too.
    PanelHomeState::settingsLogin(home).send(W::OpenLoginTapped{});
    EXPECT_TRUE(store.state().settings->login->isPresentingLogin);
    // Returns to the welcome screen, so that the next back offered is the one that closes the
    // sign-in.
    PanelHomeState::back(home, PanelBack::loginViewDismissed);

    ASSERT_EQ(screen().back, PanelBack::settingsLoginDismissed);
    PanelHomeState::back(home, screen().back);
    // Only the inner sign-in goes; with neither sheet left, the panel falls back to the control
    // centre.
    EXPECT_FALSE(store.state().settings->login);
    EXPECT_EQ(screen().screen, PanelScreen::controlCentre);
    EXPECT_TRUE(store.state().settings) << "the settings state stays for its window";
}

// The configuration module's view model, made as the panel makes it before the module first
// opens: once the module shows, it follows writes by other holders of the settings and the
// session's end, and again after the module closed and opened.
TEST(PanelHomeState, TheConfigurationFollowsSettingsAndSessionMadeBeforeItOpens)
{
    // The DNS choice is enabled only while signed in, so a session has to exist before the model
    // is checked. The session is process-wide; the test ends it again further down.
    AuthSession::set(QStringLiteral("token"), QStringLiteral("acct"), QStringLiteral("dev"), QStringLiteral("active"));
    const HomeFeature::State initial;
    // A second handle to the same settings value, used to write from outside the store.
    const Shared<AppSettings> otherHolder = initial.appSettings;
    Store<HomeFeature> store(initial, Dependencies::testing());
    const ScopedStore<HomeFeature> home(store);
    // Made while the configuration state is still empty, so the model has to pick that state up
    // when it appears, not just once at construction.
    NetworkConfigurationViewModel model(PanelHomeState::networkConfiguration(home));

    // The second round shows that the model attaches again after its state has gone and come back.
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        PanelHomeState::openNetworkConfiguration(home);
        ASSERT_TRUE(store.state().networkConfiguration);
        EXPECT_TRUE(model.dnsPresetEnabled());
        // Each round writes another preset, so the second also brings a real change: family is
        // expected at index 3, then malware at index 2. A model stuck on the first round would
        // still report 3.
        otherHolder.update([&](AppSettings& s) { s.dnsPreset = opening == 1 ? DNSPreset::family : DNSPreset::malware; });
        EXPECT_EQ(model.selectedDnsPreset(), opening == 1 ? 3 : 2);
        PanelHomeState::dismissNetworkConfiguration(home);
    }
    PanelHomeState::openNetworkConfiguration(home);
    // Ends the session from outside the store while the module is open; the model must notice
    // without any action being sent to it.
    AuthSession::end(std::nullopt);
    EXPECT_FALSE(model.dnsPresetEnabled()) << "signed out elsewhere";
    // Work still queued runs here, while the model and the store exist.
    test::drainEvents();
}

TEST(MacNotice, FromTheConnectionError)
{
    // The arguments are the error text, the icon and whether the kill switch is blocking the
    // connection. Without an error there is no notice, whatever the last flag says.
    EXPECT_FALSE(MacNotice::connectionNotice(std::nullopt, QStringLiteral("network.slash"), false));
    EXPECT_FALSE(MacNotice::connectionNotice(std::nullopt, QStringLiteral("network.slash"), true)) << "no error, no lockout banner";

    // An ordinary error can be dismissed, and dismissing it clears the error; it offers no button.
    const auto ordinary = MacNotice::connectionNotice(QStringLiteral("Server unavailable"), QStringLiteral("network.slash"), false);
    ASSERT_TRUE(ordinary);
    EXPECT_EQ(ordinary->text, QStringLiteral("Server unavailable"));
    EXPECT_EQ(ordinary->systemImage, QStringLiteral("network.slash"));
    EXPECT_TRUE(ordinary->isDismissible);
    EXPECT_FALSE(ordinary->button);
    EXPECT_EQ(ordinary->onDismiss, MacNotice::Action::clearConnectionError);

    // In a lockout the notice can't be waved away: dismissing is off and has no action, and the
    // only way out is the button that turns the kill switch off.
    const auto lockout = MacNotice::connectionNotice(QStringLiteral("No connection"), QStringLiteral("lock.fill"), true);
    ASSERT_TRUE(lockout);
    EXPECT_FALSE(lockout->isDismissible);
    EXPECT_EQ(lockout->onDismiss, MacNotice::Action::none);
    // Asserted and not just expected, because the lines below read through the optional.
    ASSERT_TRUE(lockout->button);
    EXPECT_EQ(lockout->button->title, QStringLiteral("Turn off"));
    EXPECT_TRUE(lockout->button->isDestructive);
    EXPECT_EQ(lockout->button->perform, MacNotice::Action::killSwitchEscape);
}

TEST(ControlCentre, SnapshotEmptiness)
{
    // The parameters follow the order traffic, protected seconds, successes, failures, kill-switch
    // blocks.
    const auto snapshot = [](std::optional<std::int64_t> traffic, std::int64_t seconds, std::int64_t ok, std::int64_t failed,
                             std::int64_t blocks) {
        AnalyticsSnapshot s;
        s.trafficBytes = traffic;
        s.protectedSeconds = seconds;
        s.succeeded = ok;
        s.failed = failed;
        s.killSwitchBlocks = blocks;
        return s;
    };
    // Traffic counts by being there at all, so a counter at 0 already makes the snapshot
    // non-empty. Protected time, successes and blocks count only above zero, which leaves the row
    // with -3, -1 and -2 empty. Failures are ignored, so five of them alone are still empty.
    const struct {
        const char* name;
        AnalyticsSnapshot snapshot;
        bool empty;
    } cases[] = {
        {"fresh account", snapshot({}, 0, 0, 0, 0), true},        {"failures alone", snapshot({}, 0, 0, 5, 0), true},
        {"negative counts", snapshot({}, -3, -1, 0, -2), true},   {"a traffic counter, even at 0", snapshot(0, 0, 0, 0, 0), false},
        {"protected time", snapshot({}, 1, 0, 0, 0), false},      {"a successful connection", snapshot({}, 0, 1, 0, 0), false},
        {"a kill-switch block", snapshot({}, 0, 0, 0, 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ControlCentre::isSnapshotEmpty(c.snapshot), c.empty);
    }
}

TEST(ControlCentre, ConnectChoice)
{
    using C = ControlCentre::ConnectChoice;
    // The loops cover all four pairs of flags, and each pair is checked with the first argument
    // false and true.
    for (bool login : {false, true}) {
        for (bool settings : {false, true}) {
            SCOPED_TRACE(testing::Message() << "login " << login << ", settings " << settings);
            EXPECT_EQ(ControlCentre::connectChoice(false, login, settings), C::tapButton) << "connecting or connected stops";
            // The settings open only when a connection would be started and a sign-in or the
            // settings need attention. With the first argument false, neither flag matters and the
            // button is tapped.
            EXPECT_EQ(ControlCentre::connectChoice(true, login, settings), login || settings ? C::openSettings : C::tapButton);
        }
    }
}

namespace {

Node node(qint64 id, const char* name, const char* country)
{
    Node n;
    n.id = id;
    n.name = QString::fromUtf8(name);
    n.country = QString::fromUtf8(country);
    return n;
}

struct MenuRow {
    QString title;
    bool on;
};

// Keeps one element per entry, with a separator as an empty optional, so the indices in the tests
// match the menu's own and a missing or extra separator shows up.
std::vector<std::optional<MenuRow>> rowsOf(const std::vector<MacMenuEntry>& entries)
{
    std::vector<std::optional<MenuRow>> rows;
    for (const auto& e : entries) {
        if (const auto* row = std::get_if<MacMenuEntry::Row>(&e.value))
            rows.push_back(MenuRow{row->title, row->isOn});
        else
            rows.push_back(std::nullopt);
    }
    return rows;
}

} // namespace

TEST(ServerTile, LabelFollowsTheChoiceAndTheConnectedNode)
{
    ServerSelectorFeature::State state;
    state.nodes = {node(3, "de-1", "Germany"), node(7, "nl-1", "Netherlands"), node(9, "de-2", "Germany")};
    // Node 9 is left out on purpose: it exists in the list but has no label, which leads to the
    // fallback on its name.
    const QHash<qint64, QString> labels{{3, QStringLiteral("Germany 1")}, {7, QStringLiteral("Netherlands")}};

    EXPECT_EQ(ServerTile::label(state, labels), QStringLiteral("Auto-select"));
    state.connectedNodeId = 7;
    EXPECT_EQ(ServerTile::label(state, labels), QStringLiteral("Netherlands")) << "automatic, connected to node 7";
    // The id alone is not enough. Nothing in the list matches 42, so there is no name to show and
    // the label returns to the automatic one.
    state.connectedNodeId = 42;
    EXPECT_EQ(ServerTile::label(state, labels), QStringLiteral("Auto-select")) << "a connected id not in the list";
    state.connectedNodeId = 9;
    EXPECT_EQ(ServerTile::label(state, labels), QStringLiteral("de-2")) << "no label: the node's name";
    // Node 9 is still connected here, so "Germany 1" can only come from the chosen node 3.
    state.selectedNode = SelectedNode::node(node(3, "de-1", "Germany"));
    EXPECT_EQ(ServerTile::label(state, labels), QStringLiteral("Germany 1")) << "a chosen node wins over the connected one";
    // Node 11 is neither in the list nor among the labels, so the text comes from the node held in
    // the selection. Its empty name is used as it is, without falling back to "Auto-select".
    state.selectedNode = SelectedNode::node(node(11, "", "Nowhere"));
    EXPECT_EQ(ServerTile::label(state, labels), QString()) << "an empty name stays empty, cut by the text system";
}

TEST(ServerTile, MenuRows)
{
    ServerSelectorFeature::State state;
    state.connectedNodeId = 7;
    const QHash<qint64, QString> labels{{3, QStringLiteral("Germany")}};
    std::vector<SelectedNode> chosen;
    // Collects what the rows send. The list is captured by reference, so it has to outlive the
    // entries whose actions are called at the end.
    const auto select = [&](SelectedNode n) { chosen.push_back(std::move(n)); };

    // An empty list: the automatic row alone, checked, without separator.
    auto entries = ServerTile::menu(state, labels, select);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(rowsOf(entries)[0]->on);

    state.nodes = {node(3, "de-1", "Germany"), node(7, "nl-1", "Netherlands")};
    // Two latencies in different units: 41,900 µs is 41.9 ms and shows as 41ms, while -5 ms is no
    // usable value and leaves its row without a latency.
    state.latencies = {{3, 41'900us}, {7, -5ms}};
    entries = ServerTile::menu(state, labels, select);
    auto rows = rowsOf(entries);
    // The automatic row, one separator and two nodes; the separator appears only once there are
    // nodes to set apart.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]->title, QStringLiteral("Auto-select"));
    EXPECT_TRUE(rows[0]->on) << "automatic while connected to node 7 still checks Auto-select";
    EXPECT_FALSE(rows[1]);
    EXPECT_EQ(rows[2]->title, QStringLiteral("Germany  41ms")) << "truncated, not rounded";
    EXPECT_EQ(rows[3]->title, QStringLiteral("nl-1")) << "a negative latency shows the label alone";
    EXPECT_FALSE(rows[2]->on);
    EXPECT_FALSE(rows[3]->on);

    state.selectedNode = SelectedNode::node(state.nodes[1]);
    // Only the rows are read from the new menu. The entries still hold the menu built before the
    // choice, which the last part of the test needs.
    rows = rowsOf(ServerTile::menu(state, labels, select));
    EXPECT_FALSE(rows[0]->on);
    EXPECT_TRUE(rows[3]->on);

    // A row chosen after the list changed still sends the node it was built for.
    std::get<MacMenuEntry::Row>(entries[2].value).action();
    // The automatic row sends an automatic selection, not a node, and the two calls arrive in the
    // order they were made.
    std::get<MacMenuEntry::Row>(entries[0].value).action();
    ASSERT_EQ(chosen.size(), 2u);
    ASSERT_TRUE(chosen[0].node());
    EXPECT_EQ(chosen[0].node()->id, 3);
    EXPECT_TRUE(chosen[1].isAutoSelect());
}

TEST(ServerTile, LatencyText)
{
    // Zero is a valid latency and gets a text; only values below it have none.
    EXPECT_EQ(ServerTile::latencyText(0ns), QStringLiteral("0ms"));
    // One nanosecond short of a millisecond still shows as 0ms, because the fraction is cut off.
    EXPECT_EQ(ServerTile::latencyText(999'999ns), QStringLiteral("0ms"));
    EXPECT_EQ(ServerTile::latencyText(1'500ms), QStringLiteral("1,500ms"));
    // The sign has to be checked before the value is cut to milliseconds: -1 ns would become 0 and
    // pass for a real latency.
    EXPECT_FALSE(ServerTile::latencyText(-1ns));
}
