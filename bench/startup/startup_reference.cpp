// The yardstick for halvo's start and its panel: a tray icon and a window holding one rectangle.
// It says "first frame" on stderr once the window has drawn.
//   (no argument)   the window shows at the start, as halvo's panel does without a tray host
//   --hidden        the tray icon only, as halvo shows with a tray host
//   --hidden --tick the same with a timer that wakes it once a second and does nothing, the
//                   least a program that counts seconds costs
//   --panel WxH     a window of that size that a click on the tray icon shows and the next one
//                   hides, as halvo's panel; its X window id goes to stdout once made
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QApplication::arguments();
    const qsizetype panelAt = arguments.indexOf(QStringLiteral("--panel"));
    const bool panel = panelAt > 0 && panelAt + 1 < arguments.size();
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter(&pixmap).fillRect(3, 3, 16, 16, Qt::black);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    QTimer tick;
    if (arguments.contains(QStringLiteral("--tick"))) {
        QObject::connect(&tick, &QTimer::timeout, &app, [] {});
        tick.start(1000);
    }
    if (arguments.contains(QStringLiteral("--hidden")))
        return app.exec();

    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
import QtQuick.Window
Window { width: 320; height: 240
         Rectangle { anchors.fill: parent; color: "#1c1c1e"; radius: 12 } }
)");
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window)
        return 1;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &app,
        [] {
            std::fprintf(stderr, "first frame\n");
            std::fflush(stderr);
        },
        Qt::SingleShotConnection);
    if (!panel) {
        window->show();
        return app.exec();
    }
    // As halvo's panel with a tray host.
    window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setColor(Qt::transparent);
    const QStringList size = arguments.at(panelAt + 1).split(u'x');
    if (size.size() == 2)
        window->resize(size.at(0).toInt(), size.at(1).toInt());
    window->create();
    std::printf("window %llu\n", static_cast<unsigned long long>(window->winId()));
    std::fflush(stdout);
    QObject::connect(&tray, &QSystemTrayIcon::activated, window, [window] { window->setVisible(!window->isVisible()); });
    return app.exec();
}
