#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace halvo::test {

// Waits on real time until `condition` holds, looking again every few milliseconds while the
// test's own event loop runs; false once `timeoutMs` has passed.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 30000);

// One run of the program as a user starts it (the end-to-end build of halvo's main, with the input
// driver), in a process of its own. Its log goes to a file; the driver answers on its pipes.
class RunningApp {
public:
    RunningApp(const QProcessEnvironment& environment, const QString& logFile);
    ~RunningApp();
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

    bool isRunning() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return process_.processId(); }

    // The shown items at a path of object names ("a/b": a b inside an a), in the window titled
    // `window` (any window when empty).
    QJsonArray items(const QString& path, const QString& window = {}, const QStringList& props = {});
    bool shows(const QString& path, const QString& window = {}) { return !items(path, window).isEmpty(); }
    // The one shown item's description ("text", "label", "enabled", ... and the properties asked
    // for), or an empty object.
    QJsonObject item(const QString& path, const QString& window = {}, const QStringList& props = {});
    // Waits for the path to show; on failure the test reads what the screen showed instead.
    bool waitForItem(const QString& path, const QString& window = {}, int timeoutMs = 30000);

    // Real input; false (with a test failure saying why) when the driver could not give it.
    // With several items shown at the path, `index` chooses one.
    bool click(const QString& path, const QString& window = {}, int index = -1);
    // Clicks the item as soon as it is shown and enabled.
    bool clickWhenShown(const QString& path, const QString& window = {});
    bool drag(const QString& path, QPointF at, QPoint by, const QString& window = {});
    bool type(const QString& text);
    bool key(const QString& key);
    // The entry of the open pop-up menu.
    bool chooseMenuEntry(const QString& text);
    QStringList menuEntries();

    // Every text shown in the program's windows (inside the item at `path`, when given).
    QStringList texts(const QString& path = {});
    bool showsText(const QString& text) { return texts().contains(text); }
    QStringList windowTitles();
    // The names of the items the window drew in its first frame since it last came on screen
    // (empty, with a test failure, before that frame).
    QStringList firstFrame(const QString& window);
    bool grab(const QString& window, const QString& file);
    // A picture once the window has settled (two grabs alike; at most two seconds, since a caret
    // or a sweep never rests).
    bool picture(const QString& window, const QString& file);
    // As the window manager's close button does.
    bool closeWindow(const QString& window);
    // What the screen shows (its texts, and pictures of the windows saved beside the log) and the
    // end of the log, for failure messages.
    std::string screen();

    QString log() const;
    bool waitForLog(const QString& line, int timeoutMs = 30000);

    // SIGTERM, the program's own way to quit; the exit code, or -1 when it crashed or hung.
    int quit();

private:
    QJsonObject send(QJsonObject command);
    QJsonObject sendClick(const QString& path, const QString& window, int index);

    QProcess process_;
    QString logFile_;
    QByteArray output_;
    qint64 nextId_ = 1;
    int pictures_ = 0;
};

} // namespace halvo::test
