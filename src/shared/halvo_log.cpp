/*
 * Sends Qt's log messages through one handler that keeps them in a bounded ring in memory, passes
 * them to registered captures and may echo them to stderr. The HalvoLog functions produce such
 * messages, which reach the ring only after LogStore::install() has run. One mutex guards the
 * ring, the sink list and the flags; each LogCapture has a second one for its own entries.
 */
#include "shared/halvo_log.h"

#include "shared/build_settings.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace halvo {

namespace {

// The fields are used with the mutex held. The sinks are borrowed pointers, which their LogCapture
// must take out before freeing them.
struct LogState {
    QMutex mutex;
    std::deque<LogEntry> ring;
    std::vector<std::function<void(const LogEntry&)>*> sinks;
    bool echo = true;
    bool installed = false;
    QtMessageHandler previous = nullptr;
};

// Set while notice() logs, so that its line, written at Qt's info level, still says "default".
thread_local bool loggingDefaultLevel = false;

LogState& state()
{
    static LogState s;
    return s;
}

const char* levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "?";
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogEntry entry{QDateTime::currentDateTimeUtc(), QString::fromUtf8(context.category ? context.category : "default"), type,
                   message, type == QtInfoMsg && loggingDefaultLevel};
    LogState& s = state();
    {
        // The mutex is not recursive and stays locked while the sinks run, so a sink must not log
        // or create or destroy a LogCapture: that would deadlock.
        QMutexLocker lock(&s.mutex);
        s.ring.push_back(entry);
        while (s.ring.size() > static_cast<size_t>(LogStore::capacity))
            s.ring.pop_front();
        for (auto* sink : s.sinks)
            (*sink)(entry);
        // A fatal message is printed even with echo off, since the process aborts next and the
        // ring is lost with it.
        if (s.echo || type == QtFatalMsg) {
            // Passing the four strings in one arg() call fills the places in a single pass, so a
            // "%1" inside the message stays as it is.
            const QByteArray line = QStringLiteral("%1 [%2] %3: %4\n")
                                        .arg(entry.time.toString(Qt::ISODateWithMs), entry.category,
                                             QString::fromLatin1(entry.defaultLevel ? "default" : levelName(type)), message)
                                        .toUtf8();
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        }
    }
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

QString HalvoLog::subsystem()
{
    return BuildSettings::live().bundleIdentifier;
}

const QLoggingCategory& HalvoLog::category(const char* area)
{
    static QMutex mutex;
    // QLoggingCategory keeps the name pointer without copying the text, so the string is stored
    // beside it. Entries are never erased, which keeps returned references valid.
    static std::map<std::string, std::pair<std::unique_ptr<std::string>, std::unique_ptr<QLoggingCategory>>> categories;
    QMutexLocker lock(&mutex);
    auto it = categories.find(area);
    if (it == categories.end()) {
        auto name = std::make_unique<std::string>((subsystem() + u'.' + QLatin1String(area)).toStdString());
        auto cat = std::make_unique<QLoggingCategory>(name->c_str(), QtDebugMsg);
        it = categories.emplace(area, std::make_pair(std::move(name), std::move(cat))).first;
    }
    return *it->second.second;
}

void HalvoLog::debug(const QLoggingCategory& cat, const QString& message)
{
    // Checked by hand because QMessageLogger gets only the category's name here and would not test
    // whether it is enabled.
    if (cat.isDebugEnabled())
        QMessageLogger(nullptr, 0, nullptr, cat.categoryName()).debug().noquote() << message;
}

void HalvoLog::info(const QLoggingCategory& cat, const QString& message)
{
    if (cat.isInfoEnabled())
        QMessageLogger(nullptr, 0, nullptr, cat.categoryName()).info().noquote() << message;
}

void HalvoLog::notice(const QLoggingCategory& cat, const QString& message)
{
    // The handler runs on this thread before info() returns, so the flag marks this message and no
    // other thread's.
    loggingDefaultLevel = true;
    info(cat, message);
    loggingDefaultLevel = false;
}

void HalvoLog::error(const QLoggingCategory& cat, const QString& message)
{
    if (cat.isWarningEnabled())
        QMessageLogger(nullptr, 0, nullptr, cat.categoryName()).warning().noquote() << message;
}

void HalvoLog::fault(const QLoggingCategory& cat, const QString& message)
{
    if (cat.isCriticalEnabled())
        QMessageLogger(nullptr, 0, nullptr, cat.categoryName()).critical().noquote() << message;
}

void LogStore::install()
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    // Installing twice would make this handler its own predecessor in "previous".
    if (s.installed)
        return;
    s.installed = true;
    s.previous = qInstallMessageHandler(handler);
}

std::vector<LogEntry> LogStore::recent(const QDateTime& since)
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    std::vector<LogEntry> out;
    // An invalid "since" sets no lower bound; otherwise an entry stamped exactly at "since" is
    // left out.
    for (const auto& e : s.ring)
        if (!since.isValid() || e.time > since)
            out.push_back(e);
    return out;
}

void LogStore::setEchoToStderr(bool echo)
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    s.echo = echo;
}

struct LogCapture::Sink {
    mutable QMutex mutex;
    std::vector<LogEntry> entries;
    std::function<void(const LogEntry&)> fn;
};

LogCapture::LogCapture() : sink_(new Sink)
{
    LogStore::install();
    // Set before its address is registered, because another thread's message may call it from then
    // on.
    sink_->fn = [s = sink_](const LogEntry& e) {
        QMutexLocker lock(&s->mutex);
        s->entries.push_back(e);
    };
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    s.sinks.push_back(&sink_->fn);
}

LogCapture::~LogCapture()
{
    {
        LogState& s = state();
        QMutexLocker lock(&s.mutex);
        // Sinks are called under this lock, so after the erase no call is running or can start,
        // and the sink can be deleted.
        std::erase(s.sinks, &sink_->fn);
    }
    delete sink_;
}

std::vector<LogEntry> LogCapture::entries() const
{
    QMutexLocker lock(&sink_->mutex);
    // The copy is made under the lock, so callers can walk it while other threads log.
    return sink_->entries;
}

QStringList LogCapture::messages(const QString& area) const
{
    // The full category name must match: "net" does not select "net.dns". An empty area selects
    // each message.
    const QString wanted = area.isEmpty() ? QString() : HalvoLog::subsystem() + u'.' + area;
    QStringList out;
    for (const auto& e : entries())
        if (wanted.isEmpty() || e.category == wanted)
            out << e.message;
    return out;
}

bool LogCapture::contains(const QString& message) const
{
    // Matches a whole message, not a part of one.
    return messages().contains(message);
}

void LogCapture::clear()
{
    QMutexLocker lock(&sink_->mutex);
    sink_->entries.clear();
}

} // namespace halvo
