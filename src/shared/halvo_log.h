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

// The general area, for what the shared runtime itself reports. Every other area declares its
// category beside the code that logs to it.
inline const QLoggingCategory& app()
{
    return category("app");
}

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
