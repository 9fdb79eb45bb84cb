/*
 * Runs the program as a child process and drives it with JSON commands, one per line, on its
 * standard input. Each command passes through send, which numbers it and blocks until the reply
 * with that number arrives on standard output, so there is one exchange at a time. Methods that
 * must wait for the screen or the log repeat their question through waitUntil. Standard error goes
 * to a log file, which is read afresh for log checks and failure messages. Failures are recorded
 * without stopping the test, and the caller gets false or an empty value.
 */
#include "running_app.h"

#include "support/json_lines.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace halvo::test {

namespace {

// Guards against a hung program only: a driver command answers at once.
constexpr int replyLimitMs = 30000;

// Runs a nested event loop for the given time, so the test thread's sockets, timers and queued
// calls are served, which a plain sleep would hold up.
void turnEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Looked at before the deadline, so the condition is tried at least once, even with a
        // timeout of 0. With pauses of 40 ms, 2000 ms allow about 50 looks. A condition that
        // itself blocks can overrun the limit.
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        turnEventLoop(40);
    }
}

RunningApp::RunningApp(const QProcessEnvironment& environment, const QString& logFile) : logFile_(logFile)
{
    process_.setProcessEnvironment(environment);
    process_.setStandardErrorFile(logFile, QIODevice::Append);
    // The executable's path is read from the test's own environment, not from the one passed in.
    // Standard output stays a pipe, as send reads the replies there.
    process_.start(qEnvironmentVariable("HALVO_E2E_APP"), {});
    if (!process_.waitForStarted(replyLimitMs))
        ADD_FAILURE() << "halvo did not start: " << process_.errorString().toStdString();
}

RunningApp::~RunningApp()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // Killed without a chance to finish its work; a test that cares about an orderly end calls
    // quit first, which leaves nothing to do here.
    process_.kill();
    process_.waitForFinished(replyLimitMs);
}

// On failure the result is an empty object, which callers read as "ok" being false or as an empty
// list.
QJsonObject RunningApp::send(QJsonObject command)
{
    if (!isRunning()) {
        ADD_FAILURE() << "halvo is not running\n" << log().right(4000).toStdString();
        return {};
    }
    const qint64 id = nextId_++;
    command.insert(QStringLiteral("id"), id);
    // Compact JSON holds no raw line breaks, since those within strings are escaped, so the added
    // one marks the end of the command.
    process_.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    process_.waitForBytesWritten(replyLimitMs);
    const QDeadlineTimer deadline(replyLimitMs);
    for (;;) {
        // The buffer is searched before the state is checked, so a reply read just as the program
        // ended still counts. Being a member, output_ keeps partial data between reads.
        if (const auto reply = takeReply(output_, id))
            return *reply;
        if (deadline.hasExpired() || process_.state() != QProcess::Running) {
            ADD_FAILURE() << "no answer from halvo's driver\n" << log().right(4000).toStdString();
            return {};
        }
        // Returns as soon as data comes or the process ends, so a crash is noticed at the check
        // above without sitting out the limit.
        process_.waitForReadyRead(int(deadline.remainingTime()));
        output_ += process_.readAllStandardOutput();
    }
}

QJsonArray RunningApp::items(const QString& path, const QString& window, const QStringList& props)
{
    return send({{QStringLiteral("op"), QStringLiteral("item")},
                 {QStringLiteral("path"), path},
                 {QStringLiteral("window"), window},
                 {QStringLiteral("props"), QJsonArray::fromStringList(props)}})
        .value(QStringLiteral("items"))
        .toArray();
}

QJsonObject RunningApp::item(const QString& path, const QString& window, const QStringList& props)
{
    const QJsonArray found = items(path, window, props);
    // Two matches give an empty object just as none does; use items where several may show.
    return found.size() == 1 ? found.first().toObject() : QJsonObject();
}

bool RunningApp::waitForItem(const QString& path, const QString& window, int timeoutMs)
{
    if (waitUntil([&] { return shows(path, window); }, timeoutMs))
        return true;
    ADD_FAILURE() << "never shown: " << path.toStdString() << "\n" << screen();
    return false;
}

// Leaves a refusal unreported, so that clickWhenShown can try again without failing the test at
// each attempt.
QJsonObject RunningApp::sendClick(const QString& path, const QString& window, int index)
{
    return send({{QStringLiteral("op"), QStringLiteral("click")},
                 {QStringLiteral("path"), path},
                 {QStringLiteral("window"), window},
                 {QStringLiteral("index"), index}});
}

bool RunningApp::click(const QString& path, const QString& window, int index)
{
    const QJsonObject reply = sendClick(path, window, index);
    if (reply.value(QStringLiteral("ok")).toBool())
        return true;
    ADD_FAILURE() << "click " << path.toStdString() << ": " << reply.value(QStringLiteral("error")).toString().toStdString() << "\n"
                  << screen();
    return false;
}

bool RunningApp::clickWhenShown(const QString& path, const QString& window)
{
    // A screen may still be settling (a window growing, a view replaced): wait for a click to land.
    QJsonObject reply;
    // The first click that lands ends the wait, so the item is clicked once. The reply lives
    // outside the lambda to keep the last refusal for the failure message.
    if (waitUntil([&] {
            reply = sendClick(path, window, -1);
            return reply.value(QStringLiteral("ok")).toBool();
        }))
        return true;
    ADD_FAILURE() << "click " << path.toStdString() << ": " << reply.value(QStringLiteral("error")).toString().toStdString() << "\n"
                  << screen();
    return false;
}

bool RunningApp::drag(const QString& path, QPointF at, QPoint by, const QString& window)
{
    const QJsonObject reply = send({{QStringLiteral("op"), QStringLiteral("drag")},
                                    {QStringLiteral("path"), path},
                                    {QStringLiteral("window"), window},
                                    {QStringLiteral("at"), QJsonArray{at.x(), at.y()}},
                                    {QStringLiteral("by"), QJsonArray{by.x(), by.y()}}});
    if (reply.value(QStringLiteral("ok")).toBool())
        return true;
    ADD_FAILURE() << "drag " << path.toStdString() << ": " << reply.value(QStringLiteral("error")).toString().toStdString() << "\n"
                  << screen();
    return false;
}

// A refusal by the driver comes back only as false, so the caller has to check it; the same goes
// for key, grab and closeWindow.
bool RunningApp::type(const QString& text)
{
    return send({{QStringLiteral("op"), QStringLiteral("type")}, {QStringLiteral("text"), text}})
        .value(QStringLiteral("ok"))
        .toBool();
}

bool RunningApp::key(const QString& key)
{
    return send({{QStringLiteral("op"), QStringLiteral("key")}, {QStringLiteral("key"), key}}).value(QStringLiteral("ok")).toBool();
}

bool RunningApp::chooseMenuEntry(const QString& text)
{
    const QJsonObject reply = send({{QStringLiteral("op"), QStringLiteral("menu")}, {QStringLiteral("text"), text}});
    if (reply.value(QStringLiteral("ok")).toBool())
        return true;
    ADD_FAILURE() << "menu entry " << text.toStdString() << ": " << reply.value(QStringLiteral("error")).toString().toStdString()
                  << "\n"
                  << screen();
    return false;
}

QStringList RunningApp::menuEntries()
{
    QStringList out;
    // The menu's entries come with the reply about windows; with none in it, the list is empty.
    for (const QJsonValue& entry :
         send({{QStringLiteral("op"), QStringLiteral("windows")}}).value(QStringLiteral("menu")).toArray())
        out.append(entry.toObject().value(QStringLiteral("text")).toString());
    return out;
}

QStringList RunningApp::texts(const QString& path)
{
    QStringList out;
    const QJsonObject windows = send({{QStringLiteral("op"), QStringLiteral("texts")}, {QStringLiteral("path"), path}})
                                    .value(QStringLiteral("windows"))
                                    .toObject();
    // Flattens the lists of all windows into one, in the order of the object's sorted keys, so the
    // result does not tell which window a text came from.
    for (auto it = windows.begin(); it != windows.end(); ++it) {
        for (const QJsonValue& text : it.value().toArray())
            out.append(text.toString());
    }
    return out;
}

QStringList RunningApp::windowTitles()
{
    QStringList out;
    for (const QJsonValue& w : send({{QStringLiteral("op"), QStringLiteral("windows")}}).value(QStringLiteral("windows")).toArray())
        out.append(w.toObject().value(QStringLiteral("title")).toString());
    return out;
}

bool RunningApp::grab(const QString& window, const QString& file)
{
    return send(
               {{QStringLiteral("op"), QStringLiteral("grab")}, {QStringLiteral("window"), window}, {QStringLiteral("file"), file}})
        .value(QStringLiteral("ok"))
        .toBool();
}

// Keeps the latest good grab under the .before.png name and compares each new one with it byte by
// byte. With grabs A, B, B it stops at the third and leaves B in the file.
bool RunningApp::picture(const QString& window, const QString& file)
{
    const auto bytes = [](const QString& name) {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QString before = file + QStringLiteral(".before.png");
    if (!grab(window, before))
        return false;
    // The result is ignored on purpose: after two seconds of movement the latest grab is good
    // enough.
    waitUntil(
        [&] {
            // A failed grab ends the wait, and the last good picture is used.
            if (!grab(window, file))
                return true;
            const bool settled = bytes(file) == bytes(before);
            // QFile::rename does not overwrite, so the old picture has to go first; the same holds
            // for the two lines at the end.
            QFile::remove(before);
            QFile::rename(file, before);
            return settled;
        },
        2000);
    QFile::remove(file);
    return QFile::rename(before, file);
}

bool RunningApp::closeWindow(const QString& window)
{
    return send({{QStringLiteral("op"), QStringLiteral("close")}, {QStringLiteral("window"), window}})
        .value(QStringLiteral("ok"))
        .toBool();
}

// Sends commands itself, so it must not be called from send, whose own failure messages use only
// the log.
std::string RunningApp::screen()
{
    if (!isRunning())
        return "(halvo is not running)\n" + log().right(6000).toStdString();
    // Pictures of the windows beside the log, kept with the session's files.
    QString pictures;
    for (const QString& title : windowTitles()) {
        // The counter runs on across calls, so earlier pictures stay: the third one, of a window
        // titled Main, beside halvo-1.log is halvo-1.log.3-Main.png.
        const QString file = QStringLiteral("%1.%2-%3.png").arg(logFile_).arg(++pictures_).arg(title);
        if (grab(title, file))
            pictures += u' ' + file;
    }
    const QJsonObject texts = send({{QStringLiteral("op"), QStringLiteral("texts")}}).value(QStringLiteral("windows")).toObject();
    const QJsonObject windows = send({{QStringLiteral("op"), QStringLiteral("windows")}});
    return "on screen: " + QJsonDocument(texts).toJson(QJsonDocument::Compact).toStdString()
         + "\nmenu: " + QJsonDocument(windows.value(QStringLiteral("menu")).toArray()).toJson(QJsonDocument::Compact).toStdString()
         + "\npictures:" + pictures.toStdString() + "\nlog (end):\n" + log().right(6000).toStdString();
}

QStringList RunningApp::firstFrame(const QString& window)
{
    const QJsonObject reply = send({{QStringLiteral("op"), QStringLiteral("firstFrame")}, {QStringLiteral("window"), window}});
    // Tells a refusal, which fails the test, from an answer that lists no names.
    if (!reply.value(QStringLiteral("ok")).toBool()) {
        ADD_FAILURE() << "first frame of " << window.toStdString() << ": "
                      << reply.value(QStringLiteral("error")).toString().toStdString();
        return {};
    }
    QStringList names;
    for (const QJsonValue& name : reply.value(QStringLiteral("names")).toArray())
        names << name.toString();
    return names;
}

QString RunningApp::log() const
{
    // Read whole each time, as the program may still be adding to it; a file that cannot be opened
    // gives an empty string.
    QFile file(logFile_);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool RunningApp::waitForLog(const QString& line, int timeoutMs)
{
    // Searches the whole file, so text logged before this call satisfies it at once.
    if (waitUntil([&] { return log().contains(line); }, timeoutMs))
        return true;
    ADD_FAILURE() << "never logged: " << line.toStdString() << "\n" << log().right(6000).toStdString();
    return false;
}

// A program that already ended gets no signal and only has its result read. Otherwise it must
// handle SIGTERM and exit by itself: dying from the signal counts as a crash and gives -1.
int RunningApp::quit()
{
    if (process_.state() == QProcess::NotRunning)
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    ::kill(pid_t(process_.processId()), SIGTERM);
    // After the limit the program is killed and reaped, and the answer is -1 whatever its exit
    // status.
    if (!process_.waitForFinished(replyLimitMs)) {
        process_.kill();
        process_.waitForFinished(replyLimitMs);
        return -1;
    }
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

} // namespace halvo::test
