// The yardstick for halvo's start: a tray icon and a window holding one rectangle. It says
// "first frame" on stderr once the window has drawn.
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSystemTrayIcon>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter(&pixmap).fillRect(3, 3, 16, 16, Qt::black);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
import QtQuick.Window
Window { visible: !Qt.application.arguments.includes("--hidden"); width: 320; height: 240
         Rectangle { anchors.fill: parent; color: "steelblue" } }
)");
    if (auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first())) {
        QObject::connect(
            window, &QQuickWindow::frameSwapped, &app,
            [] {
                std::fprintf(stderr, "first frame\n");
                std::fflush(stderr);
            },
            Qt::SingleShotConnection);
    }
    return app.exec();
}
