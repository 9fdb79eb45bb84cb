/*
 * Exercises the fetching, caching and validation of tunnel configurations, and the wiping of the
 * tunnel's files. The fetch tests send real requests to a fake service through a pinned session
 * and read the outcome from the result, the thrown error, the captured log or the recorded
 * requests. The ConfigCache tests leave the network out and use exchanges that wait at a gate, so
 * that an account change or a clear can happen between start and finish. Time and account are
 * fixture members read through lambdas, so a test changes them by assignment. The workspace tests
 * work on real folders.
 */
#include "services/vpn/tunnel_config_client.h"

#include "models/auth_models.h"
#include "models/tunnel_config_error.h"
#include "services/networking/run_task.h"
#include "shared/halvo_log.h"
#include "shared/vpn_surface_state.h"
#include "store/wakeup.h"
#include "support/fake_service_test.h"
#include "support/installed_layout.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

#include "test_names.h"

#include <gtest/gtest.h>

#include <variant>

namespace halvo {
namespace {

using test::FakeAnswer;
using test::FakeService;

// Has just a tun inbound, one outbound and a final route naming that outbound, which is enough to
// pass validation. Tests that need a failure start from something else, such as an empty inbounds
// list.
const QByteArray smallest =
    R"({"inbounds":[{"type":"tun"}],"outbounds":[{"type":"vless","tag":"proxy"}],"route":{"final":"proxy"}})";

// The arguments are pasted in as raw JSON without quoting, so a caller can send a wrong type:
// "\"60\"" makes ttl_seconds a string, and "[]" makes config an array.
QByteArray envelope(const QByteArray& config, const QByteArray& ttl, const QByteArray& node)
{
    return R"({"config":)" + config + R"(,"ttl_seconds":)" + ttl + R"(,"selected_node_id":)" + node + "}";
}

SelectedNode nodeNumber(qint64 id)
{
    Node node;
    node.id = id;
    return SelectedNode::node(node);
}

// Connects a TunnelConfigClient to the fake service. The client's lambdas point back into this
// fixture, so a client must not be used after the fixture is gone.
class TunnelConfigFetchTest : public test::FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the lines below would go on with a service that may not have started.
        if (HasFatalFailure())
            return;
        PinnedSession::Configuration c;
        // The pin and the trust anchors both come from the running service, so the session judges
        // the certificate that this service really presents.
        c.pinnedKeyHashes = {service_->leafPin()};
        c.extraTrustAnchors = service_->trustAnchors();
        c.clock = Clock::liveValue();
        session_ = std::make_unique<PinnedSession>(c);
    }
    void TearDown() override
    {
        // The session goes first, and the drain then handles what is still queued, so nothing runs
        // on into the next test.
        session_.reset();
        test::drainEvents();
    }

    AuthenticatedRequest http()
    {
        // Both lambdas read the fixture at the time of the call, not when the client is made, so a
        // later change of account_ is seen.
        return {
            .send = [this](URLRequest request) { return session_->cappedData(std::move(request), apiResponseCap); },
            .accountId = [this] { return account_; },
        };
    }
    TunnelConfigClient client()
    {
        // The clock returns now_ on each reading, so a test moves time by assigning it. Every call
        // makes another client; a test about caching therefore keeps one in a local variable.
        return TunnelConfigClient::make(service_->url(), http(), Date{[this] { return now_; }});
    }
    void answer(const QList<FakeAnswer>& answers) { service_->route("POST", QStringLiteral("/api/v1/auth/config"), answers); }

    std::unique_ptr<PinnedSession> session_;
    std::optional<QString> account_ = QStringLiteral("A");
    QDateTime now_ = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
};


using Outcome = std::variant<std::monostate, TunnelConfigError, AuthError>;

// One answer of the service with the outcome and the log line it must lead to. std::monostate as
// expected means the fetch succeeds. The name becomes part of the test's name through rowName, so
// two names must still differ once their spaces have become "_".
struct StatusRow {
    const char* name;
    FakeAnswer answer;
    Outcome expected;
    QString line;
};

class TunnelConfigStatusTest : public TunnelConfigFetchTest, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(TunnelConfigStatusTest, MapsTheAnswer)
{
    const StatusRow& row = GetParam();
    answer({row.answer});
    LogCapture capture;
    Outcome got;
    try {
        // The result is dropped, because a success is told by got keeping its initial monostate.
        test::run(client().fetch(SelectedNode::autoSelect(), DNSPreset::default_, false));
    } catch (const TunnelConfigError& e) {
        got = e;
    } catch (const AuthError& e) {
        got = e;
    }
    // The kinds below are only read from the alternative that was caught. EXPECT doesn't stop the
    // test, so if the wrong error type arrives, std::get on the expected value throws
    // std::bad_variant_access and the test fails there too.
    EXPECT_EQ(got.index(), row.expected.index());
    if (auto* e = std::get_if<TunnelConfigError>(&got)) {
        EXPECT_EQ(e->kind(), std::get<TunnelConfigError>(row.expected).kind()) << e->what();
        // Matters for the 429 rows: a Retry-After header of 7 must give 7.0, and a missing header
        // must give no value, not zero.
        EXPECT_EQ(e->retryAfter(), std::get<TunnelConfigError>(row.expected).retryAfter());
    }
    if (auto* e = std::get_if<AuthError>(&got)) {
        EXPECT_EQ(e->kind(), std::get<AuthError>(row.expected).kind());
    }
    // The log line isn't implied by the kind. The row "403 other cause" ends as transport, yet its
    // line still says "device over cap".
    EXPECT_TRUE(capture.contains(row.line)) << capture.messages().join(QLatin1Char('\n')).toStdString();
}

using C = TunnelConfigError::Case;
// The status alone doesn't decide: a 409 is nodeFull only with the code node_full and otherwise
// transport, and a 503 without a code means noNodesAvailable. The node id 18446744073709551616 is
// 2 to the power of 64, one more than an unsigned 64-bit integer holds, so it must fail to decode
// and not wrap to 0. The "ok" row computes its byte count from the compact form Qt writes, since
// the logged size is that of the serialized configuration and not of the envelope.
INSTANTIATE_TEST_SUITE_P(
    Statuses, TunnelConfigStatusTest,
    ::testing::Values(
        StatusRow{"platform", FakeAnswer::json(403, R"({"error":"platform_cannot_tunnel"})"),
                  TunnelConfigError(C::platformCannotTunnel),
                  "tunnelConfig: platform cannot tunnel (HTTP 403, error=platform_cannot_tunnel)"},
        StatusRow{"suspended", FakeAnswer::json(403, R"({"error":"account_suspended"})"), AuthError::accountSuspended(),
                  "tunnelConfig: account suspended (HTTP 403, error=account_suspended)"},
        StatusRow{"over cap", FakeAnswer::json(403, R"({"error":"device_over_limit"})"), TunnelConfigError(C::deviceOverCap),
                  "tunnelConfig: device over cap (HTTP 403, error=device_over_limit)"},
        StatusRow{"403 no code", FakeAnswer::json(403, ""), TunnelConfigError(C::deviceOverCap),
                  "tunnelConfig: device over cap (HTTP 403, error=-)"},
        StatusRow{"403 other cause", FakeAnswer::json(403, R"({"error":"reauthentication_failed"})"),
                  TunnelConfigError(C::transport), "tunnelConfig: device over cap (HTTP 403, error=reauthentication_failed)"},
        StatusRow{"404", FakeAnswer::json(404, "{}"), TunnelConfigError(C::nodeUnavailable),
                  "tunnelConfig: node unavailable (HTTP 404)"},
        StatusRow{"full", FakeAnswer::json(409, R"({"error":"node_full"})"), TunnelConfigError(C::nodeFull),
                  "tunnelConfig: node full (HTTP 409, error=node_full)"},
        StatusRow{"409 no code", FakeAnswer::json(409, ""), TunnelConfigError(C::transport), "tunnelConfig: unexpected HTTP 409"},
        StatusRow{"429", FakeAnswer::json(429, "").header("Retry-After", "7"), TunnelConfigError::rateLimited(7.0),
                  "tunnelConfig: rate limited (HTTP 429, error=-, retryAfter=7)"},
        StatusRow{"429 no delay", FakeAnswer::json(429, ""), TunnelConfigError::rateLimited(std::nullopt),
                  "tunnelConfig: rate limited (HTTP 429, error=-, retryAfter=-)"},
        StatusRow{"503 service", FakeAnswer::json(503, R"({"error":"service_unavailable"})"),
                  TunnelConfigError(C::serviceUnavailable),
                  "tunnelConfig: service unavailable (HTTP 503, error=service_unavailable)"},
        StatusRow{"503 empty", FakeAnswer::json(503, ""), TunnelConfigError(C::noNodesAvailable),
                  "tunnelConfig: no nodes available (HTTP 503, error=-)"},
        StatusRow{"500", FakeAnswer::json(500, ""), TunnelConfigError(C::transport), "tunnelConfig: unexpected HTTP 500"},
        StatusRow{"ttl string", FakeAnswer::json(200, envelope(smallest, "\"60\"", "1")), TunnelConfigError(C::decode),
                  "tunnelConfig: decode error — malformed envelope"},
        StatusRow{"config array", FakeAnswer::json(200, envelope("[]", "60", "1")), TunnelConfigError(C::decode),
                  "tunnelConfig: decode error — malformed envelope"},
        StatusRow{"node beyond 64 bits", FakeAnswer::json(200, envelope(smallest, "60", "18446744073709551616")),
                  TunnelConfigError(C::decode), "tunnelConfig: decode error — malformed envelope"},
        StatusRow{"invalid", FakeAnswer::json(200, envelope(R"({"inbounds":[]})", "60", "1")), TunnelConfigError(C::invalidConfig),
                  "tunnelConfig: config validation failed: missingTunInbound"},
        StatusRow{"ok", FakeAnswer::json(200, envelope(smallest, "60", "12")), std::monostate{},
                  QString::fromUtf8("tunnelConfig: fetched config (%1 bytes, TTL 60 s, node 12)")
                      .arg(QJsonDocument::fromJson(smallest).toJson(QJsonDocument::Compact).size())}),
    [](const auto& info) { return test::rowName(info); });

TEST_F(TunnelConfigFetchTest, TwoCallersShareOneRequestAndTheResultIsCachedUntilItExpires)
{
    answer({FakeAnswer::json(200, envelope(smallest, "60", "12"))});
    auto tunnel = client();
    // Both fetches are started before either result is awaited and ask for the same node, preset
    // and kill switch, so the second one joins the request of the first.
    test::Running<FetchedTunnelConfig> a(tunnel.fetch(nodeNumber(12), DNSPreset::family, true));
    test::Running<FetchedTunnelConfig> b(tunnel.fetch(nodeNumber(12), DNSPreset::family, true));
    const FetchedTunnelConfig fetched = a.get();
    EXPECT_EQ(b.get(), fetched);
    EXPECT_EQ(fetched.selectedNodeId, 12);
    // Compared as parsed documents, because the raw bytes may have other key order or spacing than
    // the text that was sent.
    EXPECT_EQ(QJsonDocument::fromJson(fetched.config.raw), QJsonDocument::fromJson(smallest));
    const QJsonArray requests = service_->requests();
    ASSERT_EQ(requests.size(), 1);
    // The fake service records bodies in base64. The request must carry all three choices, with
    // the node as a number.
    EXPECT_EQ(
        QJsonDocument::fromJson(QByteArray::fromBase64(requests[0][QStringLiteral("bodyBase64")].toString().toLatin1())).object(),
        (QJsonObject{{"node_id", 12}, {"dns_preset", "family"}, {"kill_switch", true}}));

    // The answer gave 60 seconds to live, so 59 seconds later the stored result still serves and
    // the request count stays at one.
    now_ = now_.addSecs(59);
    test::run(tunnel.fetch(nodeNumber(12), DNSPreset::family, true));
    EXPECT_EQ(service_->requests().size(), 1);
    now_ = now_.addSecs(1); // exactly at expiry: a miss
    test::run(tunnel.fetch(nodeNumber(12), DNSPreset::family, true));
    EXPECT_EQ(service_->requests().size(), 2);
}

TEST_F(TunnelConfigFetchTest, NothingIsStoredWithoutATimeToLive)
{
    // The three fetches share one key and run one after another, so neither joining nor storing
    // may spare a request. The second fetch shows that a TTL of 0 stored nothing, the third that
    // -5 stored nothing either.
    answer({FakeAnswer::json(200, envelope(smallest, "0", "3")), FakeAnswer::json(200, envelope(smallest, "-5", "3"))});
    auto tunnel = client();
    test::run(tunnel.fetch(SelectedNode::autoSelect(), DNSPreset::default_, false));
    test::run(tunnel.fetch(SelectedNode::autoSelect(), DNSPreset::default_, false));
    test::run(tunnel.fetch(SelectedNode::autoSelect(), DNSPreset::default_, false));
    ASSERT_EQ(service_->requests().size(), 3);
    // Compared byte for byte to show what is left out: automatic selection is sent as a null node,
    // while the default preset and a kill switch that is off don't appear at all.
    EXPECT_EQ(QByteArray::fromBase64(service_->requests()[0][QStringLiteral("bodyBase64")].toString().toLatin1()),
              QByteArray(R"({"node_id":null})"));
}

// Installed, a cache file is accepted where the tunnel service names it: in the owner's container
// below the home the system gives, not below a data folder of the user's choosing.
TEST_F(TunnelConfigFetchTest, InstalledTheCacheFileMayLieOnlyWhereTheServiceNamesIt)
{
    QTemporaryDir data;
    // Declared after the temporary folder, so it is destroyed before the folder it refers to is
    // removed.
    const test::InstalledLayout installed(data.path());
    // Taken from the user's password entry and not from the environment, as the accepted location
    // must not move when HOME or a data folder setting does.
    const QByteArray home = QFile::encodeName(QFile::decodeName(::getpwuid(::getuid())->pw_dir));
    // The path goes into the JSON unescaped, so it must not contain a quote or a backslash.
    const auto withCache = [](const QByteArray& path) {
        return R"({"inbounds":[{"type":"tun"}],"outbounds":[{"type":"vless","tag":"proxy"}],"route":{"final":"proxy"},)"
               R"("experimental":{"cache_file":{"enabled":true,"path":")"
             + path + R"("}}})";
    };
    // A TTL of 0 keeps the first configuration from being stored. Otherwise the second fetch,
    // which has the same key, would return it and the rejected path would never be tried.
    answer(
        {FakeAnswer::json(200, envelope(withCache(home + "/.local/share/group.app.halvo.Halvo/cache.db"), "0", "1")),
         FakeAnswer::json(200, envelope(withCache(QFile::encodeName(data.path()) + "/group.app.halvo.Halvo/cache.db"), "0", "1"))});
    auto tunnel = client();
    EXPECT_NO_THROW(test::run(tunnel.fetch(SelectedNode::autoSelect(), DNSPreset::default_, false)));
    try {
        test::run(tunnel.fetch(SelectedNode::autoSelect(), DNSPreset::default_, false));
        ADD_FAILURE() << "a cache file outside the owner's container was accepted";
    } catch (const TunnelConfigError& e) {
        EXPECT_EQ(e.kind(), TunnelConfigError::Case::invalidConfig);
    }
}

// Unscripted, the stand-in configures every server its catalogue lists (the demo connects to any
// one the user picks) and automatic selection lands on the one it recommends.
TEST_F(TunnelConfigFetchTest, TheStandInConfiguresEveryListedNode)
{
    // No answer() call comes first, so the service replies from its own catalogue.
    auto tunnel = client();
    const std::pair<SelectedNode, qint64> listed[] = {
        {SelectedNode::autoSelect(), 21}, {nodeNumber(2), 2}, {nodeNumber(9), 9}, {nodeNumber(15), 15}, {nodeNumber(30), 30}};
    for (const auto& [node, id] : listed)
        EXPECT_EQ(test::run(tunnel.fetch(node, DNSPreset::default_, false)).selectedNodeId, id) << id;
    for (qint64 unlisted : {1, 5, 99}) {
        try {
            test::run(tunnel.fetch(nodeNumber(unlisted), DNSPreset::default_, false));
            ADD_FAILURE() << unlisted << " is not in the catalogue";
        } catch (const TunnelConfigError& e) {
            EXPECT_EQ(e.kind(), TunnelConfigError::Case::nodeUnavailable) << unlisted;
        }
    }
}

// The cache on its own, with an exchange the test lets finish.
class ConfigCacheTest : public ::testing::Test {
protected:
    // Makes an exchange that stops at its own gate until open() is called. It returns its running
    // number as the node id, which lets a test tell which exchange an answer came from. The number
    // is taken before the wait, so it follows the order of starting and not of finishing.
    ConfigCache::Remote gatedRemote()
    {
        return [this]() -> QCoro::Task<std::pair<FetchedTunnelConfig, std::int64_t>> {
            const int number = ++exchanges;
            auto gate = std::make_shared<Wakeup>();
            gates.push_back(gate);
            co_await WakeupAwaiter(gate, {});
            // 600 seconds to live against a clock that stands still: a stored result never expires
            // within a test.
            co_return std::pair{FetchedTunnelConfig{SingBoxConfig{smallest}, number}, std::int64_t{600}};
        };
    }
    QCoro::Task<FetchedTunnelConfig> fetch()
    {
        // The arguments are the same every time, so the key differs only by account. Two calls
        // under one account either join, hit the cache, or show that something prevented both.
        return cache.fetch(SelectedNode::autoSelect(), DNSPreset::default_, false, gatedRemote());
    }
    void open()
    {
        // The list is emptied before the first wake, because a resumed coroutine may start another
        // exchange and add its gate, which would invalidate the iterators of a loop over the
        // member itself.
        for (auto& gate : std::exchange(gates, {}))
            gate->wake();
    }

    std::optional<QString> account = QStringLiteral("A");
    // The account is looked up through the fixture, so a test can change it while an exchange is
    // waiting at its gate.
    ConfigCache cache{[this] { return account; }, Date::constant(QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC))};
    int exchanges = 0;
    std::vector<std::shared_ptr<Wakeup>> gates;
};

TEST_F(ConfigCacheTest, KeysNameAccountNodePresetAndKillSwitch)
{
    // A missing account reads "anon" in the key, and automatic selection "auto" where a chosen
    // node gives "node-12".
    EXPECT_EQ(ConfigCache::key(std::nullopt, SelectedNode::autoSelect(), DNSPreset::default_, false),
              QStringLiteral("anon/auto/dns-default/ks-false"));
    EXPECT_EQ(ConfigCache::key(QStringLiteral("A"), nodeNumber(12), DNSPreset::family, true),
              QStringLiteral("A/node-12/dns-family/ks-true"));
}

TEST_F(ConfigCacheTest, AClearInFlightAnswersTheWaiterButStoresNothing)
{
    test::Running<FetchedTunnelConfig> first(fetch());
    // The clear must detach the running exchange from the key without ending it: its waiter still
    // gets number 1, but a later fetch may not join it.
    cache.clearCache();
    test::Running<FetchedTunnelConfig> second(fetch()); // a new exchange, not a join
    EXPECT_EQ(exchanges, 2);
    open();
    EXPECT_EQ(first.get().selectedNodeId, 1);
    EXPECT_EQ(second.get().selectedNodeId, 2);
    // No gate is opened after this call, so it can only finish if the result was stored.
    test::run(fetch()); // the second exchange was stored
    EXPECT_EQ(exchanges, 2);
}

TEST_F(ConfigCacheTest, AnAccountChangeInFlightStoresNothing)
{
    test::Running<FetchedTunnelConfig> first(fetch());
    account = QStringLiteral("B");
    open();
    first.get();
    // Switching back to A asks for the key the first exchange started under. That it takes a
    // second exchange shows that a result begun as A and finished as B was not kept for A.
    account = QStringLiteral("A");
    test::Running<FetchedTunnelConfig> again(fetch());
    EXPECT_EQ(exchanges, 2);
    open();
    again.get();
}

TEST_F(ConfigCacheTest, ASignedOutFetchIsStoredUnderTheAccountThatSignedIn)
{
    // Starts without an account and finishes as A. The fetch after that finds the result under A,
    // so the count stays at 1; going from no account to one is not treated like a change between
    // two accounts.
    account.reset();
    test::Running<FetchedTunnelConfig> first(fetch());
    account = QStringLiteral("A");
    open();
    first.get();
    test::run(fetch());
    EXPECT_EQ(exchanges, 1);
}

TEST(TunnelWorkspaceTest, WipeRemovesScratchSurfaceStateAndTheConnectMarker)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    QDir(root).mkpath(QStringLiteral("Working/x"));
    // Creates one file of each kind next to the nested Working folder. Only the configuration
    // cache may survive, so a wipe that simply emptied the root would fail here.
    for (const QString& name : {QStringLiteral("cache.db"), VPNSurfaceState::fileName, AppGroup::surfaceConnectPendingFileName,
                                AppGroup::tunnelConfigCacheFileName}) {
        QFile file(QDir(root).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    LogCapture capture;
    TunnelWorkspace::wipe(root);
    EXPECT_EQ(QDir(root).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{AppGroup::tunnelConfigCacheFileName});
    EXPECT_TRUE(capture.messages().isEmpty());
    // Without a root there is nothing to remove, and the call just has to return.
    TunnelWorkspace::wipe(std::nullopt);
}

TEST(TunnelWorkspaceTest, InstalledWipeAlsoRemovesTheSnapshotTheServiceKeepsForThisUser)
{
    QTemporaryDir data;
    const test::InstalledLayout installed(data.path());
    // The service's folder for this user, as the installed service makes it.
    const QString runtime = QString::fromLatin1(AppGroup::tunnelRuntimeFolder);
    const QString mine = AppGroup::userSharedFolder(runtime, ::getuid());
    // The files below are created in mine, so the test first makes sure that this is the folder
    // the code under test will look in.
    ASSERT_EQ(AppGroup::tunnelSharedContainer(), mine);
    // Has to be read before mkpath creates the folder, since it decides how much the clean-up may
    // remove: the whole runtime folder if this test made it, else only the user's part.
    const bool madeRuntime = !QDir(runtime).exists();
    // This is a real system path, not a temporary one. A folder that already exists may belong to
    // a running service, so the test skips before the clean-up guard is set and deletes nothing.
    if (QDir(mine).exists() || !QDir().mkpath(mine))
        GTEST_SKIP() << "the service's folder for this user is in use or cannot be made: " << mine.toStdString();
    const auto cleanUp = qScopeGuard([&] { QDir(madeRuntime ? runtime : mine).removeRecursively(); });

    const QString container = *AppGroup::containerURL();
    QDir().mkpath(container);
    for (const QString& folder : {container, mine}) {
        QFile file(QDir(folder).filePath(VPNSurfaceState::fileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The form without an argument has to cover both places, the user's container and the
    // service's folder.
    TunnelWorkspace::wipe();
    EXPECT_FALSE(QFile::exists(QDir(container).filePath(VPNSurfaceState::fileName)));
    EXPECT_FALSE(QFile::exists(QDir(mine).filePath(VPNSurfaceState::fileName)));
}

} // namespace
} // namespace halvo
