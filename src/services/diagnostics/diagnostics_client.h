#pragma once

#include "models/auth_models.h"
#include "platform/network_path.h"
#include "platform/vpn_preferences.h"
#include "services/diagnostics/diagnostics_report.h"
#include "services/diagnostics/network_probes.h"
#include "shared/halvo_log.h"
#include "store/clock.h"

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace halvo {

namespace HalvoLog {
const QLoggingCategory& diagnostics();
} // namespace HalvoLog

// What a collection reaches: the service, the machine's path, the tunnel service, this process's
// log and the keychain. Every read here is allowed to fail; the report says so.
struct DiagnosticsEnvironment {
    QUrl baseURL;
    Clock clock;
    Date date;
    NetworkProbes::Resolver resolver;
    NetworkProbes::HTTPSConfiguration https; // its trust anchors serve the TLS probe too
    NetworkPath path;
    VpnPreferences preferences;
    VpnConnection connection;
    std::function<AuthSessionState()> session;
    // Stored secrets; a throw counts as none. The pending key is the new key of a key change
    // not yet confirmed.
    std::function<std::optional<QString>()> accountKey;
    std::function<std::optional<QString>()> pendingAccountKey;
    std::function<std::optional<QString>()> deviceCredential;
    std::function<std::vector<LogEntry>(const QDateTime& since)> logEntries;
    std::function<std::vector<TunnelDiagnostics::EventRecord>()> tunnelEvents;
};

// Gathers the plain-text report the user copies for support. Never fails.
struct DiagnosticsClient {
    std::function<QCoro::Task<QString>(QStringList deviceLines)> collect;

    static DiagnosticsClient make(DiagnosticsEnvironment environment);
    // Built once, with the API base URL of that moment.
    static DiagnosticsClient liveValue();
    static DiagnosticsClient placeholder();
};

namespace DiagnosticsCollection {
inline constexpr auto pathDeadline = std::chrono::seconds(5);
inline constexpr auto tunnelReplyDeadline = std::chrono::seconds(2);
inline constexpr int logWindowSeconds = 1800;

QCoro::Task<std::optional<DiagnosticsPath>> currentPath(NetworkPath path, Clock clock);
QCoro::Task<DiagnosticsTunnel> collectTunnel(VpnPreferences preferences, VpnConnection connection, Clock clock,
                                             std::vector<TunnelDiagnostics::EventRecord> events);
// This application's entries (category "<subsystem>.<area>", printed as the area), the newest 60.
std::vector<DiagnosticsLogLine> appLogLines(const std::vector<LogEntry>& entries);
QString statusText(VpnStatus status);
} // namespace DiagnosticsCollection

} // namespace halvo
