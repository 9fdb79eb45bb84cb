// The yardstick for halvo's start: a tray icon and a window holding one rectangle.
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QSystemTrayIcon>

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
    return app.exec();
}
