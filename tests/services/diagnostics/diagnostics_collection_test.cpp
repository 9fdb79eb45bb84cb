/*
 * Checks how the diagnostics report is collected: the network stages, the tunnel's answer, the
 * current path and the application's log, and that secrets do not get into the text. The fixture
 * builds an environment in which each source is a double or a fixed value, and a test replaces
 * just the sources it cares about before collecting. Time comes from a test clock that moves only
 * when a test advances it, so deadlines are checked to the millisecond without waiting.
 */
#include "services/diagnostics/diagnostics_client.h"
#include "services/networking/run_task.h"
#include "shared/tunnel_control.h"
#include "support/fake_service_test.h"
#include "support/test_support.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace halvo;
using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeService;

namespace {

// The bundle identifier is what makes a profile count as this application's; the tunnel test
// changes it to get a foreign one.
VpnProfile ourProfile()
{
    VpnProfile profile;
    profile.id = QStringLiteral("profile-1");
    profile.providerBundleIdentifier = TunnelExtensionConstants::bundleIdentifier();
    return profile;
}

// The category is the subsystem, a dot and the area. The report shows only the area, so "auth"
// here becomes [auth] there.
LogEntry entry(const QString& area, const QString& message)
{
    return LogEntry{QDateTime(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc()), HalvoLog::subsystem() + QLatin1Char('.') + area,
                    QtInfoMsg, message, false};
}

class DiagnosticsCollectionTest : public test::FakeServiceTest {
protected:
    void SetUp() override
    {
        FakeServiceTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Without this check
        // the next line would go on to use a service that may not have started.
        if (HasFatalFailure())
            return;
        service_->route("GET", QStringLiteral("/api/v1/health/probe"), {FakeAnswer::json(200, "{}")});
    }
    void TearDown() override
    {
        // Lets finished tasks unwind first. A sleeper left after that means a timeout was neither
        // reached nor cancelled when its work was done.
        test::drainEvents();
        EXPECT_EQ(clock_.pendingSleepers(), 0);
    }

    // Returned by value, so a test can replace single sources without touching another test's
    // setup.
    DiagnosticsEnvironment environment()
    {
        DiagnosticsEnvironment env;
        env.baseURL = service_->url();
        env.clock = clock_.clock();
        env.date = Date::constant(QDateTime(QDate(2026, 3, 1), QTime(9, 30), QTimeZone::utc()));
        env.resolver = [](const QString& host) {
            NetworkProbes::ResolverOutcome outcome;
            outcome.ipv4 = 1;
            outcome.addresses = {host};
            return outcome;
        };
        env.https = {{service_->rootPin()}, service_->trustAnchors(), QStringLiteral("1.2.3")};
        env.path = NetworkPath::constant(
            NetworkPathSnapshot{QStringLiteral("wired"), QStringLiteral("satisfied"), true, true, false, false, false});
        env.preferences = vpn_.preferences();
        env.connection = vpn_.connection();
        env.session = [] {
            AuthSessionState s;
            s.accountId = QStringLiteral("acc-42");
            s.accessToken = QStringLiteral("token-abcdefgh");
            return s;
        };
        env.accountKey = [] { return std::optional<QString>(QStringLiteral("KEY1-KEY2-KEY3")); };
        env.pendingAccountKey = [] { return std::optional<QString>(); };
        // Throws on purpose: the report has to be completed even when the credential cannot be
        // read.
        env.deviceCredential = []() -> std::optional<QString> { throw std::runtime_error("locked"); };
        env.logEntries = [](const QDateTime&) { return std::vector<LogEntry>{}; };
        env.tunnelEvents = [] { return std::vector<TunnelDiagnostics::EventRecord>{}; };
        return env;
    }

    TestClock clock_;
    VpnServiceDouble vpn_;
};


} // namespace

TEST_F(DiagnosticsCollectionTest, TheReportRunsEveryStageInOrderAndHidesTheSecrets)
{
    auto env = environment();
    // Two entries of this application, each carrying one of the environment's secrets, with a
    // foreign entry between them that must be dropped.
    env.logEntries = [](const QDateTime&) {
        return std::vector<LogEntry>{entry(QStringLiteral("auth"), QStringLiteral("signed in with token-abcdefgh")),
                                     LogEntry{{}, QStringLiteral("qt.network.ssl"), QtWarningMsg, QStringLiteral("foreign"), false},
                                     entry(QStringLiteral("vpn"), QStringLiteral("key KEY1-KEY2-KEY3 stored"))};
    };
    const QString report = test::run(DiagnosticsClient::make(env).collect({QStringLiteral("App: 1.2.3 (7)")}));
    const QStringList lines = report.split(QLatin1Char('\n'));

    const int port = service_->url().port();
    QStringList stageNames;
    // Collects the stage names in the order of their lines, so a missing, repeated or misplaced
    // stage breaks the comparison. The space after each name keeps longer words with the same
    // beginning from matching.
    for (const QString& line : lines)
        for (const QString& name : {QStringLiteral("DNS "), QStringLiteral("TCP :%1 ").arg(port), QStringLiteral("TLS "),
                                    QStringLiteral("SPKI pin "), QStringLiteral("HTTP ")})
            if (line.startsWith(name))
                stageNames << name.trimmed();
    EXPECT_EQ(stageNames, (QStringList{QStringLiteral("DNS"), QStringLiteral("TCP :%1").arg(port), QStringLiteral("TLS"),
                                       QStringLiteral("SPKI pin"), QStringLiteral("HTTP")}));
    EXPECT_TRUE(lines.contains(QStringLiteral("All stages that ran passed.")));
    EXPECT_TRUE(lines.contains(QStringLiteral("## 3. Probes against 127.0.0.1")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Account ID: acc-42")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Interface: wired   Status: satisfied")));
    EXPECT_TRUE(lines.contains(QStringLiteral("App: 1.2.3 (7)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("2026-03-01T09:00:00.000Z [auth] signed in with «redacted»")));
    EXPECT_TRUE(lines.contains(QStringLiteral("2026-03-01T09:00:00.000Z [vpn] key «redacted» stored")));
    EXPECT_FALSE(report.contains(QStringLiteral("foreign")));
    // No profile has been stored in the VPN double, so the report has to say so and give the same
    // reason for the missing extension answer.
    EXPECT_TRUE(lines.contains(QStringLiteral("VPN profile: not installed   Connection: —")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Extension did not answer: no VPN profile installed")));
}

// The account key and the pending key of a key change are hidden however they were written:
// as stored, grouped with dashes or spaces, ungrouped, one character at a time, in either case.
TEST_F(DiagnosticsCollectionTest, AccountKeysLeaveNoTraceInAnyForm)
{
    auto env = environment();
    env.accountKey = [] { return std::optional<QString>(QStringLiteral("7K3M-9QXA-2B4C-HJ8T")); };
    env.pendingAccountKey = [] { return std::optional<QString>(QStringLiteral("PQRS-TV0W-XY12-3456")); };
    const QStringList forms{
        QStringLiteral("7K3M-9QXA-2B4C-HJ8T"),
        QStringLiteral("7K3M 9QXA 2B4C HJ8T"),
        QStringLiteral("7K3M9QXA2B4CHJ8T"),
        QStringLiteral("7k3m-9qxa-2b4c-hj8t"),
        QStringLiteral("7 K 3 M 9 Q X A 2 B 4 C H J 8 T"),
        QStringLiteral("PQRS-TV0W-XY12-3456"),
        QStringLiteral("pqrs tv0w xy12 3456"),
        QStringLiteral("PqRsTv0wXy123456"),
    };
    // The forms are captured by value because the closure runs later, during the collection.
    env.logEntries = [forms](const QDateTime&) {
        std::vector<LogEntry> entries;
        for (const QString& form : forms)
            entries.push_back(entry(QStringLiteral("auth"), QStringLiteral("key ") + form + QStringLiteral(" seen")));
        return entries;
    };
    // The forms also go in as the caller's own lines, so hiding is checked there as well as in the
    // log.
    const QString report = test::run(DiagnosticsClient::make(env).collect(forms));
    // Lower case without dashes and white space brings every spelling to one form: "7 K 3 M" and
    // "7k3m" both become "7k3m". A key that was only regrouped or split over lines would still be
    // found.
    QString squeezed = report.toLower();
    squeezed.remove(QRegularExpression(QStringLiteral("[-\\s]")));
    EXPECT_FALSE(squeezed.contains(QStringLiteral("7k3m9qxa2b4chj8t"))) << report.toStdString();
    EXPECT_FALSE(squeezed.contains(QStringLiteral("pqrstv0wxy123456"))) << report.toStdString();
    const QStringList lines = report.split(QLatin1Char('\n'));
    // Eight forms must give eight such lines: the entries are kept, and only the key in them is
    // replaced.
    EXPECT_EQ(lines.filter(QStringLiteral("[auth] key «redacted» seen")).size(), forms.size());
    for (const QString& form : forms)
        EXPECT_FALSE(report.contains(form, Qt::CaseInsensitive)) << form.toStdString();
}

TEST_F(DiagnosticsCollectionTest, TunnelResults)
{
    const auto collect = [this] {
        return test::run(DiagnosticsCollection::collectTunnel(vpn_.preferences(), vpn_.connection(), clock_.clock(), {}));
    };
    // A: no profile, or only another provider's.
    EXPECT_FALSE(collect().profileInstalled);
    VpnProfile foreign = ourProfile();
    foreign.providerBundleIdentifier = QStringLiteral("org.example.other");
    vpn_.stored = foreign;
    EXPECT_EQ(collect().extensionNote, QStringLiteral("no VPN profile installed"));
    // A failed load of the profiles counts as no profile and does not throw. The failure is used
    // up by this one call, so the collections below load normally.
    vpn_.failNext.emplace(QStringLiteral("loadAll"), VpnError::refused(VpnService::ErrorCode::configurationReadWriteFailed));
    EXPECT_FALSE(collect().profileInstalled);

    // C: the tunnel answers with its state.
    vpn_.stored = ourProfile();
    TunnelDiagnostics::State state;
    state.running = true;
    state.configBytes = 512;
    vpn_.providerReply = state.encode();
    // The state is taken although the connection reads as disconnected: the two are reported side
    // by side, and neither decides the other.
    auto tunnel = collect();
    EXPECT_TRUE(tunnel.profileInstalled);
    EXPECT_EQ(tunnel.connectionStatus, QStringLiteral("disconnected"));
    EXPECT_EQ(tunnel.extensionState, state);
    EXPECT_EQ(tunnel.extensionNote, std::nullopt);
    EXPECT_TRUE(tunnel.ringAvailable);

    // D: an empty, undecodable or refused answer.
    for (const QByteArray& reply : {QByteArray(), QByteArray("not json")}) {
        vpn_.providerReply = reply;
        tunnel = collect();
        EXPECT_EQ(tunnel.extensionState, std::nullopt);
        EXPECT_EQ(tunnel.extensionNote, QStringLiteral("not running, or no reply within 2 s"));
    }
    vpn_.failNext.emplace(QStringLiteral("providerMessage"), VpnError::refused(VpnService::ErrorCode::configurationUnknown));
    EXPECT_EQ(collect().extensionNote, QStringLiteral("not running, or no reply within 2 s"));
}

TEST_F(DiagnosticsCollectionTest, AnAnswerAfterTheTwoSecondDeadlineIsIgnored)
{
    vpn_.stored = ourProfile();
    TunnelDiagnostics::State state;
    vpn_.providerReply = state.encode();
    // Holds the reply back, so that only the deadline can end the collection.
    vpn_.holdCalls = QStringLiteral("providerMessage");
    test::Running<DiagnosticsTunnel> running(
        DiagnosticsCollection::collectTunnel(vpn_.preferences(), vpn_.connection(), clock_.clock(), {}));
    // Lets the collection reach its wait before the clock moves. Time advanced earlier would not
    // count towards the two seconds.
    test::drainEvents();
    clock_.advance(1999ms);
    test::drainEvents();
    EXPECT_FALSE(running.done());
    // Makes 1999 + 1 = 2000 ms, exactly the deadline.
    clock_.advance(1ms);
    const DiagnosticsTunnel tunnel = running.get();
    // The held reply goes out once the result has been taken, and draining lets it arrive at a
    // collection that has already finished.
    vpn_.release();
    test::drainEvents();
    EXPECT_EQ(tunnel.extensionState, std::nullopt);
    EXPECT_EQ(tunnel.extensionNote, QStringLiteral("not running, or no reply within 2 s"));
}

TEST_F(DiagnosticsCollectionTest, APathThatNeverComesIsAbsentAfterFiveSeconds)
{
    // Accepts the subscription but never calls back, so the result depends on the timeout alone.
    NetworkPath silent{[](NetworkPath::OnPath) -> NetworkPath::Stop { return [] {}; }};
    test::Running<std::optional<DiagnosticsPath>> running(DiagnosticsCollection::currentPath(silent, clock_.clock()));
    // Nothing is drained before this, so the five seconds must already be running once the task
    // has been started.
    clock_.advance(4999ms);
    test::drainEvents();
    EXPECT_FALSE(running.done());
    clock_.advance(1ms);
    EXPECT_EQ(running.get(), std::nullopt);
    // Here a path without a value is delivered, which ends the wait without the clock being moved.
    EXPECT_EQ(test::run(DiagnosticsCollection::currentPath(NetworkPath::constant(std::nullopt), clock_.clock())), std::nullopt)
        << "no network information: absent at once";
}

TEST(DiagnosticsCollection, OnlyThisApplicationsNewestSixtyLines)
{
    std::vector<LogEntry> entries;
    for (int i = 1; i <= 70; ++i) {
        entries.push_back(entry(QStringLiteral("vpn"), QStringLiteral("line %1").arg(i)));
        entries.push_back(LogEntry{{}, QStringLiteral("qt.core"), QtInfoMsg, QStringLiteral("other"), false});
    }
    const auto lines = DiagnosticsCollection::appLogLines(entries);
    // Fatal on purpose, because front() and back() below are undefined on an empty vector.
    ASSERT_EQ(lines.size(), 60u);
    EXPECT_EQ(lines.front().message, QStringLiteral("line 11"));
    EXPECT_EQ(lines.back().message, QStringLiteral("line 70"));
    // The subsystem prefix has been removed, leaving the area alone.
    EXPECT_EQ(lines.back().category, QStringLiteral("vpn"));
}
