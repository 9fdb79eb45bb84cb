/*
 * Gathers a diagnostics report: network probes against the API host, the network path, the VPN
 * tunnel's state, recent log lines and session data, all rendered to one text. The steps run one
 * after another in a single coroutine. Waits on the path monitor and the tunnel extension race a
 * deadline through a shared ProbeGate, where the first answer wins. Failures in loading VPN
 * profiles, asking the extension or reading keys become notes or empty fields, so the report still
 * comes out. The data sources are callables of an environment, which the live client binds to the
 * process's own services.
 */
#include "services/diagnostics/diagnostics_client.h"

#include "services/auth/auth_session.h"
#include "services/networking/app_config.h"
#include "services/networking/pinned_session.h"
#include "shared/build_settings.h"
#include "shared/cancellation.h"
#include "shared/shared_keychain.h"
#include "shared/tunnel_control.h"
#include "shared/unimplemented.h"

#include <deque>

namespace halvo {

namespace HalvoLog {
const QLoggingCategory& diagnostics()
{
    return category("diagnostics");
}
} // namespace HalvoLog

namespace DiagnosticsCollection {

namespace {

// A refused send counts as no answer, handed over at once.
QCoro::Task<void> sendStateMessage(VpnConnection connection, VpnManagerRef manager,
                                   std::shared_ptr<ProbeGate<std::optional<QByteArray>>> gate)
{
    std::optional<QByteArray> reply;
    try {
        const QByteArray message = TunnelDiagnostics::stateKey.toUtf8();
        reply = co_await connection.sendProviderMessage(manager, message);
    } catch (...) {
        reply.reset();
    }
    // The deadline may have filled the gate while the reply was under way; the late reply is then
    // dropped, as the gate takes one answer.
    if (!gate->done())
        gate->deliver(std::move(reply));
}

// Covers a missing, empty or undecodable reply alike. The figure comes from the deadline constant
// and is printed as seconds, so that constant has to stay in seconds.
QString secondsNote()
{
    return QStringLiteral("not running, or no reply within %1 s").arg(tunnelReplyDeadline.count());
}

} // namespace

QString statusText(VpnStatus status)
{
    // Without a default label the compiler can warn when a new status is not handled; the return
    // after the switch covers a value outside the enumeration.
    switch (status) {
    case VpnStatus::invalid: return QStringLiteral("invalid");
    case VpnStatus::disconnected: return QStringLiteral("disconnected");
    case VpnStatus::connecting: return QStringLiteral("connecting");
    case VpnStatus::connected: return QStringLiteral("connected");
    case VpnStatus::reasserting: return QStringLiteral("reasserting");
    case VpnStatus::disconnecting: return QStringLiteral("disconnecting");
    }
    return QStringLiteral("unknown");
}

// Gives the first path the monitor reports, or none when the deadline comes first.
QCoro::Task<std::optional<DiagnosticsPath>> currentPath(NetworkPath path, Clock clock)
{
    using Result = std::optional<DiagnosticsPath>;
    // Shared ownership, because the monitor's callback and the deadline task hold the gate besides
    // this function.
    auto gate = std::make_shared<ProbeGate<Result>>();
    std::function<Result()> noPath = [] { return Result(); };
    std::stop_source deadlineStop;
    QCoro::Task<void> deadline = deliverAtDeadline<Result>(clock, pathDeadline, gate, noPath, deadlineStop.get_token());
    // Only the first path counts.
    NetworkPath::OnPath onPath = [gate](const std::optional<NetworkPathSnapshot>& snapshot) {
        if (!gate->done())
            gate->deliver(snapshot);
    };
    NetworkPath::Stop stop = path.monitor(onPath);
    co_await gate->wait();
    // The monitor is stopped before the next suspension. The deadline task is then asked to stop
    // and awaited, so it has ended by the time this function returns, even when the path came
    // early.
    stop();
    deadlineStop.request_stop();
    co_await deadline;
    co_return gate->take();
}

QCoro::Task<DiagnosticsTunnel> collectTunnel(VpnPreferences preferences, VpnConnection connection, Clock clock,
                                             std::vector<TunnelDiagnostics::EventRecord> events)
{
    DiagnosticsTunnel tunnel;
    tunnel.events = std::move(events);
    // The ring is a file this process reads itself on Linux.
    tunnel.ringAvailable = true;
    // These values describe "no profile" and are what each early return below hands back. A
    // failure to load the profiles therefore reads the same as having none.
    tunnel.connectionStatus = QStringLiteral("—");
    tunnel.extensionNote = QStringLiteral("no VPN profile installed");

    std::vector<VpnManagerRef> managers;
    try {
        managers = co_await preferences.loadAll();
    } catch (...) {
        co_return tunnel;
    }
    const QString ours = TunnelExtensionConstants::bundleIdentifier();
    VpnManagerRef manager;
    for (const auto& candidate : managers) {
        // The first profile with this application's extension identifier wins; null entries and
        // profiles of other providers are passed over.
        if (candidate && candidate->profile.providerBundleIdentifier == ours) {
            manager = candidate;
            break;
        }
    }
    if (!manager)
        co_return tunnel;

    tunnel.profileInstalled = true;
    // Read before the extension is asked, so the status is that of the moment before the wait,
    // which may last until the deadline.
    tunnel.connectionStatus = statusText(connection.status(manager));

    using Reply = std::optional<QByteArray>;
    auto gate = std::make_shared<ProbeGate<Reply>>();
    std::function<Reply()> noReply = [] { return Reply(); };
    std::stop_source deadlineStop;
    QCoro::Task<void> deadline = deliverAtDeadline<Reply>(clock, tunnelReplyDeadline, gate, noReply, deadlineStop.get_token());
    // Started but not awaited: awaiting it would hold the report for as long as the extension
    // stays silent. It works on its own copies of the connection, manager and gate, so it may
    // outlast this function.
    QCoro::Task<void> send = sendStateMessage(connection, manager, gate);
    co_await gate->wait();
    deadlineStop.request_stop();
    co_await deadline;
    const Reply reply = gate->take();
    // A late answer finds the gate done; the call itself ends on its own.
    const auto state = reply && !reply->isEmpty() ? TunnelDiagnostics::State::decode(*reply) : std::nullopt;
    // From here the result carries either a decoded state or a note saying why there is none, not
    // both.
    if (state) {
        tunnel.extensionState = state;
        tunnel.extensionNote.reset();
    } else {
        tunnel.extensionNote = secondsNote();
    }
    co_return tunnel;
}

// Keeps this application's entries, strips the subsystem from their category and limits their
// number. With the subsystem "app", the category "app.auth" becomes "auth", while
// "application.auth" is skipped because the prefix includes the dot.
std::vector<DiagnosticsLogLine> appLogLines(const std::vector<LogEntry>& entries)
{
    const QString prefix = HalvoLog::subsystem() + QLatin1Char('.');
    std::deque<DiagnosticsLogLine> kept;
    for (const auto& entry : entries) {
        if (!entry.category.startsWith(prefix))
            continue;
        kept.push_back({entry.time, entry.category.mid(prefix.size()), entry.message});
        // Drops from the front, so the last entries stay in their given order: with a limit of 3,
        // entries a, b, c, d leave b, c, d. Those are the most recent ones if the input runs from
        // oldest to newest.
        if (kept.size() > static_cast<std::size_t>(DiagnosticsReport::maxLogLines))
            kept.pop_front();
    }
    return {kept.begin(), kept.end()};
}

} // namespace DiagnosticsCollection

namespace {

// An unset callable, a missing item and a failing read all give none, so a locked keychain does
// not cost the user the whole report.
std::optional<QString> readQuietly(const std::function<std::optional<QString>()>& read)
{
    if (!read)
        return std::nullopt;
    try {
        return read();
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<QString> collectReport(DiagnosticsEnvironment env, QStringList deviceLines)
{
    HalvoLog::notice(HalvoLog::diagnostics(), QStringLiteral("diagnostics: collecting report"));
    const QString host = env.baseURL.host(QUrl::FullyEncoded);
    // A base URL that names no port gives 443 and the stage name "TCP :443"; one with port 8443
    // gives "TCP :8443".
    const int port = env.baseURL.port(443);

    const QString tcpName = QStringLiteral("TCP :%1").arg(port);
    const QString connected = QStringLiteral("connected");
    const QString tlsName = QStringLiteral("TLS");
    const QString handshake = QStringLiteral("handshake completed");
    const QList<QSslCertificate> anchors = env.https.extraTrustAnchors;

    // Each probe runs whatever the ones before it gave.
    std::vector<ProbeStage> stages;
    ProbeStage dns = co_await NetworkProbes::probeDNS(host, env.resolver, env.clock);
    stages.push_back(dns);
    ProbeStage tcp = co_await NetworkProbes::probeConnection(tcpName, host, port, NetworkProbes::Transport::tcp, connected,
                                                             env.clock);
    stages.push_back(tcp);
    // A separate connection from the TCP stage, given the same extra trust anchors as the HTTPS
    // probes, so a certificate issued under one of them is judged alike in both.
    ProbeStage tls = co_await NetworkProbes::probeConnection(tlsName, host, port, NetworkProbes::Transport::tls, handshake,
                                                             env.clock, anchors);
    stages.push_back(tls);
    std::vector<ProbeStage> https = co_await NetworkProbes::probeHTTPS(env.baseURL, env.https, env.clock);
    stages.insert(stages.end(), https.begin(), https.end());

    DiagnosticsReport::Input input;
    input.generatedAt = env.date.now();
    // One snapshot supplies the account ID and the access token below, so the two belong to the
    // same session even if it changes during the awaits in between.
    const AuthSessionState session = env.session ? env.session() : AuthSessionState{};
    input.accountID = session.accountId;
    std::optional<DiagnosticsPath> path = co_await DiagnosticsCollection::currentPath(env.path, env.clock);
    input.path = path;
    std::vector<TunnelDiagnostics::EventRecord> events;
    if (env.tunnelEvents)
        events = env.tunnelEvents();
    DiagnosticsTunnel tunnel = co_await DiagnosticsCollection::collectTunnel(env.preferences, env.connection, env.clock, events);
    input.tunnel = tunnel;
    // The window is counted back from now, after the probes, so it also takes in what the
    // application logged while they ran.
    const QDateTime since = env.date.now().addSecs(-DiagnosticsCollection::logWindowSeconds);
    input.logLines = DiagnosticsCollection::appLogLines(env.logEntries ? env.logEntries(since) : std::vector<LogEntry>{});
    input.secrets = {readQuietly(env.accountKey), session.accessToken, readQuietly(env.deviceCredential)};
    input.accountKeys = {readQuietly(env.accountKey), readQuietly(env.pendingAccountKey)};
    input.deviceLines = std::move(deviceLines);
    input.probeHost = host;
    input.stages = std::move(stages);
    // Whole minutes, rounded down: a window of 600 seconds gives 10, one of 90 would give 1.
    input.logWindowMinutes = DiagnosticsCollection::logWindowSeconds / 60;
    co_return DiagnosticsReport::render(input);
}

} // namespace

DiagnosticsClient DiagnosticsClient::make(DiagnosticsEnvironment environment)
{
    // The lambda is a plain function that returns the task, not a coroutine itself. collectReport
    // takes the environment by value, so a running report does not depend on the client or the
    // lambda's captures staying alive.
    return DiagnosticsClient{[environment](QStringList deviceLines) -> QCoro::Task<QString> {
        return collectReport(environment, std::move(deviceLines));
    }};
}

DiagnosticsClient DiagnosticsClient::liveValue()
{
    // Built on the first call and shared afterwards. The base URL and the pinning settings are
    // fixed at that point, while session, keys, logs and tunnel events sit behind callables and
    // are read anew for each report.
    static const DiagnosticsClient client = [] {
        const PinnedSession::Configuration session = PinnedSession::liveConfiguration(BuildSettings::live());
        DiagnosticsEnvironment env;
        env.baseURL = AppConfig::apiBaseURL();
        env.clock = Clock::liveValue();
        env.date = Date::liveValue();
        env.resolver = NetworkProbes::systemResolve;
        // Filled by position, so the order has to follow the field order of the target type.
        env.https = {session.pinnedKeyHashes, session.extraTrustAnchors, session.appVersion};
        env.path = NetworkPath::liveValue();
        env.preferences = VpnPreferences::liveValue();
        env.connection = VpnConnection::liveValue();
        env.session = [] { return AuthSession::current(); };
        env.accountKey = [] { return SharedKeychain::readActivationKey(); };
        // May throw when the keychain cannot be read; collectReport calls the key readers through
        // readQuietly, which turns that into none.
        env.pendingAccountKey = [] {
            return SharedKeychain::readString(SharedKeychain::service(),
                                              QString::fromLatin1(SharedKeychain::Account::activationKeyPending),
                                              SharedKeychain::accessGroup());
        };
        env.deviceCredential = [] {
            return SharedKeychain::readString(SharedKeychain::service(),
                                              QString::fromLatin1(SharedKeychain::Account::deviceCredential),
                                              SharedKeychain::accessGroup());
        };
        env.logEntries = [](const QDateTime& since) { return LogStore::recent(since); };
        env.tunnelEvents = [] { return TunnelDiagnostics::readEvents(); };
        return make(env);
    }();
    return client;
}

DiagnosticsClient DiagnosticsClient::placeholder()
{
    return DiagnosticsClient{unimplemented<QCoro::Task<QString>(QStringList)>("DiagnosticsClient", "collect")};
}

} // namespace halvo
