#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <vector>

namespace halvo {

// The system log: one Qt logging category per area, named "<bundle id>.<area>", and one
// message handler that writes to stderr (journald picks it up) and keeps a bounded ring of
// this process's recent entries for the diagnostics report.
namespace HalvoLog {

// The name every category starts with: the application's bundle identifier.
QString subsystem();

// The category of an area ("app", "vpn", "device-credential", ...), created once per process.
const QLoggingCategory& category(const char* area);

inline const QLoggingCategory& app() { return category("app"); }
inline const QLoggingCategory& home() { return category("home"); }
inline const QLoggingCategory& welcome() { return category("welcome"); }
inline const QLoggingCategory& settings() { return category("settings"); }
inline const QLoggingCategory& setup() { return category("setup"); }
inline const QLoggingCategory& install() { return category("install"); }
inline const QLoggingCategory& announcements() { return category("announcements"); }
inline const QLoggingCategory& metrics() { return category("metrics"); }
inline const QLoggingCategory& auth() { return category("auth"); }
inline const QLoggingCategory& deviceCredential() { return category("device-credential"); }
inline const QLoggingCategory& pinning() { return category("pinning"); }
inline const QLoggingCategory& diagnostics() { return category("diagnostics"); }
inline const QLoggingCategory& geo() { return category("geo"); }
inline const QLoggingCategory& config() { return category("config"); }
inline const QLoggingCategory& vpn() { return category("vpn"); }
inline const QLoggingCategory& ruleset() { return category("ruleset"); }
inline const QLoggingCategory& review() { return category("review"); }

// Levels of the design's log: notice (the "default" level) is written as info, marked as such in its
// entry and on stderr; error as warning, fault as critical.
void debug(const QLoggingCategory& cat, const QString& message);
void info(const QLoggingCategory& cat, const QString& message);
void notice(const QLoggingCategory& cat, const QString& message);
void error(const QLoggingCategory& cat, const QString& message);
void fault(const QLoggingCategory& cat, const QString& message);

} // namespace HalvoLog

struct LogEntry {
    QDateTime time;
    QString category;
    QtMsgType level = QtInfoMsg;
    QString message;
    // An info entry that notice() wrote: the design's "default" level.
    bool defaultLevel = false;
};

// The process's message handler and its ring of recent entries.
class LogStore {
public:
    static constexpr int capacity = 2000;

    // Installs the handler once; later calls do nothing.
    static void install();
    // Entries still in the ring, oldest first, newer than `since` when given.
    static std::vector<LogEntry> recent(const QDateTime& since = {});
    // Whether the handler also writes to stderr (tests may silence it).
    static void setEchoToStderr(bool echo);
};

// Collects every entry logged while it lives; tests assert exact lines through it.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> entries() const;
    // Messages of one area ("vpn"), or of every area when empty, in order.
    QStringList messages(const QString& area = {}) const;
    bool contains(const QString& message) const;
    void clear();

private:
    struct Sink;
    Sink* sink_;
};

} // namespace halvo
