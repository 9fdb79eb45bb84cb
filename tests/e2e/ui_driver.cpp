// The input driver of the end-to-end tests' build of halvo: the program's own main, with this in
// place of the empty launch hook. It reads one JSON command a line on standard input and answers
// each with one JSON line (carrying the command's "id") on standard output:
//   {"op":"item","path":"a/b","window":"title","props":["p"]} -> the shown items at that path
//       (names of nested items, each inside the one before; "window" narrows to the window of that
//       title), with the values of the properties asked for
//   {"op":"click","path":...,"at":[x,y],"index":n} -> a left click at the item's centre (or at x,y
//       in it); with several shown at the path, at the nth
//   {"op":"drag","path":...,"at":[x,y],"by":[dx,dy]} -> press, move in steps, release
//   {"op":"type","text":"..."} / {"op":"key","key":"Return"} -> keys to the window with the focus
//   {"op":"texts","path":...}                   -> every shown text, window by window (inside the
//       item at the path, when one is given)
//   {"op":"windows"}                            -> the shown windows and the open pop-up menu's entries
//   {"op":"menu","text":"..."}                  -> a click on that entry of the open pop-up menu
//   {"op":"grab","window":"title","file":"x.png"} -> the window's picture
//   {"op":"close","window":"title"}             -> the window manager's close request
//   {"op":"firstFrame","window":"title"}        -> the names of the items the window drew in its
//       first frame since it last came on screen
// Input goes through Qt's window-system queue (QTest), as a user's would: it reaches whatever
// lies at that point, not the named item directly. Each command waits until every shown window has
// drawn a frame, so it reads and points at what is on screen. The end of standard input quits the
// program.
#include "launch_hook.h"

#include <QAction>
#include <QEventLoop>
#include <QApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QMenu>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <optional>
#include <sys/prctl.h>
#include <unistd.h>

namespace halvo {

namespace {

void writeLine(const QJsonObject& object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// The shown windows; with a title, only the window of that title.
QList<QQuickWindow*> shownWindows(const QString& title)
{
    QList<QQuickWindow*> out;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(w);
        if (quick && quick->isVisible() && (title.isEmpty() || quick->title() == title))
            out.append(quick);
    }
    return out;
}

// Drawn at all: visible and not fully transparent, itself and every item above it.
bool drawn(const QQuickItem* item)
{
    if (!item->isVisible())
        return false;
    for (const QQuickItem* i = item; i; i = i->parentItem()) {
        if (i->opacity() <= 0)
            return false;
    }
    return true;
}

void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out)
{
    for (QQuickItem* child : root->childItems()) {
        if (!child->isVisible() || child->opacity() <= 0)
            continue; // nothing under it is on screen
        if (child->objectName() == name && !out.contains(child))
            out.append(child);
        collect(child, name, out);
    }
}

// Drawn with a size, its centre inside its window: where a user could point at it.
bool onScreen(const QQuickItem* item)
{
    if (!drawn(item) || item->width() <= 0 || item->height() <= 0 || !item->window())
        return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    return QRectF(QPointF(0, 0), item->window()->size()).contains(centre);
}

// The items at a path of object names, each a descendant of the one before, that are on screen.
QList<QQuickItem*> find(const QString& path, const QString& window)
{
    QList<QQuickItem*> found;
    for (QQuickWindow* w : shownWindows(window))
        found.append(w->contentItem());
    for (const QString& name : path.split(u'/', Qt::SkipEmptyParts)) {
        QList<QQuickItem*> next;
        for (QQuickItem* root : found)
            collect(root, name, next);
        found = next;
    }
    found.removeIf([](const QQuickItem* item) { return !onScreen(item); });
    return found;
}

QJsonValue stringProperty(const QObject* object, const char* name)
{
    const QVariant value = object->property(name);
    return value.isValid() && value.canConvert<QString>() ? QJsonValue(value.toString()) : QJsonValue();
}

QJsonObject describe(QQuickItem* item, const QJsonArray& props)
{
    const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    QJsonObject o{{QStringLiteral("name"), item->objectName()},
                  {QStringLiteral("type"), QString::fromLatin1(item->metaObject()->className())},
                  {QStringLiteral("enabled"), item->isEnabled()},
                  {QStringLiteral("rect"), QJsonArray{scene.x(), scene.y(), scene.width(), scene.height()}},
                  {QStringLiteral("window"), item->window() ? item->window()->title() : QString()}};
    for (const char* name : {"text", "label", "title"}) {
        const QJsonValue v = stringProperty(item, name);
        if (!v.isNull())
            o.insert(QLatin1String(name), v);
    }
    for (const char* name : {"checked", "completed"}) {
        const QVariant v = item->property(name);
        if (v.isValid())
            o.insert(QLatin1String(name), v.toBool());
    }
    for (const QJsonValue& name : props)
        o.insert(name.toString(), QJsonValue::fromVariant(item->property(name.toString().toLatin1())));
    return o;
}

void collectTexts(QQuickItem* item, QJsonArray& out)
{
    for (QQuickItem* child : item->childItems()) {
        if (!child->isVisible() || child->opacity() <= 0)
            continue;
        const QJsonValue text = stringProperty(child, "text");
        if (text.isString() && !text.toString().isEmpty() && onScreen(child))
            out.append(text);
        collectTexts(child, out);
    }
}

// Lets every shown window draw a frame, so what the driver reads or points at is what the user
// sees: a frame comes after every change so far is laid out. A window that draws nothing within a
// second (hidden meanwhile, or not exposed) is not waited for longer.
void waitForDrawnFrames()
{
    const QList<QQuickWindow*> windows = shownWindows({});
    if (windows.isEmpty())
        return;
    QEventLoop loop;
    QList<QQuickWindow*> waiting = windows;
    QList<QMetaObject::Connection> connections;
    for (QQuickWindow* window : windows) {
        connections.append(QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&, window] {
            waiting.removeAll(window);
            if (waiting.isEmpty())
                loop.quit();
        }));
        connections.append(QObject::connect(window, &QObject::destroyed, &loop, [&, window] {
            waiting.removeAll(window);
            if (waiting.isEmpty())
                loop.quit();
        }));
        window->update();
    }
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    for (const QMetaObject::Connection& c : connections)
        QObject::disconnect(c);
}

QMenu* openMenu()
{
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

QString plain(QString menuText)
{
    return menuText.remove(u'&');
}

// The named items on screen under `item`.
void drawnNames(QQuickItem* item, QJsonArray& out)
{
    for (QQuickItem* child : item->childItems()) {
        if (!child->isVisible() || child->opacity() <= 0)
            continue;
        if (!child->objectName().isEmpty() && onScreen(child))
            out.append(child->objectName());
        drawnNames(child, out);
    }
}

// What each window drew in its first frame after it last came on screen: the scene as the frame
// took it (a view that catches up only after that frame shows its stale content there).
class FirstFrames : public QObject {
public:
    using QObject::QObject;
    std::optional<QJsonArray> of(const QString& title) const
    {
        const auto it = drawn_.find(title);
        return it == drawn_.end() ? std::nullopt : std::optional(*it);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // The type first: this sees every event of the program, and the idle bench meters it.
        auto* window = event->type() == QEvent::Show ? qobject_cast<QQuickWindow*>(object) : nullptr;
        if (window) {
            drawn_.remove(window->title());
            // Taken as the frame's scene is: the items cannot change until it is drawn.
            connect(
                window, &QQuickWindow::afterSynchronizing, this,
                [this, window] {
                    QJsonArray names;
                    drawnNames(window->contentItem(), names);
                    drawn_.insert(window->title(), names);
                },
                Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
        }
        return false;
    }

private:
    QHash<QString, QJsonArray> drawn_;
};

class UiDriver : public QObject {
public:
    explicit UiDriver(QObject* parent) : QObject(parent), notifier_(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { readInput(); });
        QCoreApplication::instance()->installEventFilter(&firstFrames_);
    }

private:
    void readInput()
    {
        char chunk[65536];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            notifier_.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending_.append(chunk, n);
        qsizetype newline;
        while ((newline = pending_.indexOf('\n')) >= 0) {
            const QByteArray line = pending_.left(newline).trimmed();
            pending_.remove(0, newline + 1);
            if (line.isEmpty())
                continue;
            const QJsonObject command = QJsonDocument::fromJson(line).object();
            // No command is read while the windows draw.
            notifier_.setEnabled(false);
            if (command.value(QStringLiteral("op")).toString() != u"grab")
                waitForDrawnFrames();
            notifier_.setEnabled(true);
            QJsonObject reply = run(command);
            reply.insert(QStringLiteral("id"), command.value(QStringLiteral("id")));
            writeLine(reply);
        }
    }

    static QJsonObject failure(const QString& why) { return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), why}}; }

    // The item a command acts on (the one shown at its path, or the "index"th of them), or why
    // there is none.
    static QQuickItem* target(const QJsonObject& command, QString* why)
    {
        const QString path = command.value(QStringLiteral("path")).toString();
        const auto items = find(path, command.value(QStringLiteral("window")).toString());
        const int index = command.value(QStringLiteral("index")).toInt(-1);
        if (items.size() <= std::max(index, 0))
            *why = QStringLiteral("nothing shown at ") + path;
        else if (index < 0 && items.size() > 1)
            *why = QStringLiteral("%1 items shown at %2").arg(items.size()).arg(path);
        else
            return items.at(std::max(index, 0));
        return nullptr;
    }

    // A point of the item in its window's coordinates: `at` within the item, else its centre.
    static std::optional<QPoint> pointIn(QQuickItem* item, const QJsonObject& command, QString* why)
    {
        const QJsonArray at = command.value(QStringLiteral("at")).toArray();
        const QPointF local = at.size() == 2 ? QPointF(at[0].toDouble(), at[1].toDouble())
                                             : QPointF(item->width() / 2, item->height() / 2);
        const QPoint point = item->mapToScene(local).toPoint();
        if (!QRect(QPoint(0, 0), item->window()->size()).contains(point)) {
            *why = QStringLiteral("%1 lies outside its window").arg(item->objectName());
            return std::nullopt;
        }
        return point;
    }

    static QWindow* keyWindow()
    {
        if (QWindow* focus = QGuiApplication::focusWindow())
            return focus;
        const auto windows = shownWindows({});
        return windows.isEmpty() ? nullptr : windows.first();
    }

    QJsonObject run(const QJsonObject& command)
    {
        const QString op = command.value(QStringLiteral("op")).toString();
        QString why;
        if (op == u"item") {
            QJsonArray items;
            for (QQuickItem* item :
                 find(command.value(QStringLiteral("path")).toString(), command.value(QStringLiteral("window")).toString()))
                items.append(describe(item, command.value(QStringLiteral("props")).toArray()));
            return {{QStringLiteral("ok"), true}, {QStringLiteral("items"), items}};
        }
        if (op == u"click" || op == u"drag") {
            QQuickItem* item = target(command, &why);
            if (!item)
                return failure(why);
            if (!item->isEnabled())
                return failure(item->objectName() + QStringLiteral(" is disabled"));
            const auto point = pointIn(item, command, &why);
            if (!point)
                return failure(why);
            QWindow* window = item->window();
            if (op == u"click") {
                QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, *point);
            } else {
                const QJsonArray by = command.value(QStringLiteral("by")).toArray();
                const QPoint travel(by.at(0).toInt(), by.at(1).toInt());
                QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, *point);
                constexpr int steps = 12;
                for (int i = 1; i <= steps; ++i)
                    QTest::mouseMove(window, *point + travel * i / steps, 16);
                QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, *point + travel, 16);
            }
            return {{QStringLiteral("ok"), true}};
        }
        if (op == u"type" || op == u"key") {
            QWindow* window = keyWindow();
            if (!window)
                return failure(QStringLiteral("no window to type into"));
            if (op == u"type") {
                // One key a character (Qt 6.4 types whole texts into widgets only).
                for (const char c : command.value(QStringLiteral("text")).toString().toLatin1())
                    QTest::keyClick(window, c);
            } else {
                const QKeySequence sequence = QKeySequence::fromString(command.value(QStringLiteral("key")).toString());
                if (sequence.isEmpty())
                    return failure(QStringLiteral("no such key"));
                QTest::keyClick(window, sequence[0].key(), sequence[0].keyboardModifiers());
            }
            return {{QStringLiteral("ok"), true}};
        }
        if (op == u"texts") {
            QJsonObject windows;
            const QString path = command.value(QStringLiteral("path")).toString();
            for (QQuickWindow* w : shownWindows({})) {
                QJsonArray texts;
                for (QQuickItem* root : path.isEmpty() ? QList<QQuickItem*>{w->contentItem()} : find(path, w->title())) {
                    const QJsonValue own = stringProperty(root, "text");
                    if (own.isString() && !own.toString().isEmpty())
                        texts.append(own);
                    collectTexts(root, texts);
                }
                windows.insert(w->title(), texts);
            }
            return {{QStringLiteral("ok"), true}, {QStringLiteral("windows"), windows}};
        }
        if (op == u"windows") {
            QJsonArray windows;
            for (QQuickWindow* w : shownWindows({}))
                windows.append(QJsonObject{{QStringLiteral("title"), w->title()},
                                           {QStringLiteral("active"), w->isActive()},
                                           {QStringLiteral("size"), QJsonArray{w->width(), w->height()}}});
            QJsonArray entries;
            if (QMenu* menu = openMenu()) {
                for (QAction* action : menu->actions()) {
                    if (action->isVisible() && !action->isSeparator())
                        entries.append(QJsonObject{{QStringLiteral("text"), plain(action->text())},
                                                   {QStringLiteral("enabled"), action->isEnabled()},
                                                   {QStringLiteral("checked"), action->isChecked()}});
                }
            }
            return {{QStringLiteral("ok"), true}, {QStringLiteral("windows"), windows}, {QStringLiteral("menu"), entries}};
        }
        if (op == u"menu") {
            QMenu* menu = openMenu();
            if (!menu)
                return failure(QStringLiteral("no pop-up menu is open"));
            // The entry of that text, else the first that begins with it (a server's latency
            // follows its name).
            const QString text = command.value(QStringLiteral("text")).toString();
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions()) {
                if (action->isVisible() && plain(action->text()) == text)
                    chosen = action;
            }
            for (QAction* action : menu->actions()) {
                if (!chosen && action->isVisible() && !action->isSeparator() && plain(action->text()).startsWith(text))
                    chosen = action;
            }
            if (!chosen)
                return failure(QStringLiteral("the menu has no entry ") + text);
            if (!chosen->isEnabled())
                return failure(text + QStringLiteral(" is disabled"));
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(chosen).center());
            return {{QStringLiteral("ok"), true}};
        }
        if (op == u"close") {
            const auto windows = shownWindows(command.value(QStringLiteral("window")).toString());
            if (windows.isEmpty())
                return failure(QStringLiteral("no such window"));
            windows.first()->close();
            return {{QStringLiteral("ok"), true}};
        }
        if (op == u"grab") {
            const auto windows = shownWindows(command.value(QStringLiteral("window")).toString());
            if (windows.isEmpty())
                return failure(QStringLiteral("no such window"));
            const bool saved = windows.first()->grabWindow().save(command.value(QStringLiteral("file")).toString());
            return saved ? QJsonObject{{QStringLiteral("ok"), true}} : failure(QStringLiteral("not saved"));
        }
        if (op == u"firstFrame") {
            const auto names = firstFrames_.of(command.value(QStringLiteral("window")).toString());
            if (!names)
                return failure(QStringLiteral("no frame drawn since the window came on screen"));
            return {{QStringLiteral("ok"), true}, {QStringLiteral("names"), *names}};
        }
        return failure(QStringLiteral("unknown op ") + op);
    }

    FirstFrames firstFrames_;
    QSocketNotifier notifier_;
    QByteArray pending_;
};

} // namespace

void launchHook(QApplication& app)
{
    // Ends with the test that started it; SIGTERM quits through the program's own path.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    new UiDriver(&app);
}

} // namespace halvo
