#pragma once

#include "platform/network_path.h"
#include "shared/tunnel_diagnostics.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace halvo {

// The outcome of one probe stage.
struct ProbeStatus {
    enum class Case { ok, failed, skipped, notReached };
    Case kind = Case::notReached;
    QString detail; // the detail of ok and failed, the reason of skipped

    static ProbeStatus ok(QString detail) { return {Case::ok, std::move(detail)}; }
    static ProbeStatus failed(QString detail) { return {Case::failed, std::move(detail)}; }
    static ProbeStatus skipped(QString reason) { return {Case::skipped, std::move(reason)}; }
    static ProbeStatus notReached() { return {Case::notReached, {}}; }
    friend bool operator==(const ProbeStatus&, const ProbeStatus&) = default;
};

struct ProbeStage {
    QString name;
    ProbeStatus status;
    std::optional<std::int64_t> elapsedMS;
    friend bool operator==(const ProbeStage&, const ProbeStage&) = default;
};

// The network path as the report prints it.
using DiagnosticsPath = NetworkPathSnapshot;

struct DiagnosticsTunnel {
    bool profileInstalled = false;
    QString connectionStatus;
    std::optional<TunnelDiagnostics::State> extensionState;
    std::optional<QString> extensionNote;
    std::vector<TunnelDiagnostics::EventRecord> events;
    bool ringAvailable = true;
    friend bool operator==(const DiagnosticsTunnel&, const DiagnosticsTunnel&) = default;
};

struct DiagnosticsLogLine {
    QDateTime date;
    QString category;
    QString message;
    friend bool operator==(const DiagnosticsLogLine&, const DiagnosticsLogLine&) = default;
};

// The plain-text report the user copies for support. English, never localised; every secret and
// account key it is given and anything shaped like a JSON web token is replaced before the text
// leaves. Log messages are kept to one line: line breaks and other control characters (but tabs)
// become spaces.
namespace DiagnosticsReport {

struct Input {
    QDateTime generatedAt;
    QStringList deviceLines;
    std::optional<QString> accountID;
    QString probeHost;
    std::optional<DiagnosticsPath> path;
    std::vector<ProbeStage> stages;
    DiagnosticsTunnel tunnel;
    std::vector<DiagnosticsLogLine> logLines;
    int logWindowMinutes = 30;
    std::vector<std::optional<QString>> secrets;
    // Account keys (the stored one and the pending one of a key change), also replaced wherever
    // the text holds a form the sign-in would read as the key.
    std::vector<std::optional<QString>> accountKeys;
};

inline constexpr int maxLogLines = 60;
inline constexpr int maxMessageLength = 200;
inline const QString tokenPattern = QStringLiteral(R"(eyJ[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{4,})");
inline const QString tokenReplacement = QStringLiteral("«redacted-jwt»");
inline const QString secretReplacement = QStringLiteral("«redacted»");

// Reads the current time zone for the local timestamp; `zone` replaces it.
QString render(const Input& input);
QString render(const Input& input, const QTimeZone& zone);
// Secrets are matched as written, also percent-encoded or split by white space or a line break;
// account keys in every form the sign-in reads as the key (any separators, either case, the
// letters it reads as digits, fullwidth digits, percent escapes).
QString redact(const QString& text, const std::vector<std::optional<QString>>& secrets,
               const std::vector<std::optional<QString>>& accountKeys = {});
QString stageLine(const ProbeStage& stage);
std::optional<QString> firstFailure(const std::vector<ProbeStage>& stages);
QStringList cannotDetermine(const Input& input);
// "2026-03-01 10:05:07+01:00" (Z at a zero offset).
QString localTimestamp(const QDateTime& date, const QTimeZone& zone = QTimeZone::systemTimeZone());
// "2026-03-01T09:05:07.042Z".
QString utcStyle(const QDateTime& date);

} // namespace DiagnosticsReport
} // namespace halvo
