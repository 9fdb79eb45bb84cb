#include "tray_icon.h"
#include "x11_display.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSystemTrayIcon>

namespace halvo {

namespace {

// A StatusNotifierItem host, as the desktop's watcher tells on the session bus.
bool statusNotifierHost()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    if (!bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    // One round trip: without a watcher the bus answers at once that the name has no owner, and
    // starts none.
    get.setAutoStartService(false);
    const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

// An X11 system tray (the XEmbed protocol): an owner of the default screen's "_NET_SYSTEM_TRAY_S<n>".
bool xembedTray()
{
    xcb_connection_t* connection = X11Display::connection();
    if (!connection)
        return false;
    const xcb_atom_t selection = X11Display::screenSelection(connection, "_NET_SYSTEM_TRAY_S", true);
    return selection != XCB_ATOM_NONE && X11Display::isOwned(connection, selection);
}

class LiveTrayIcon : public TrayIcon {
public:
    explicit LiveTrayIcon(QObject* parent) : TrayIcon(parent), item_(new QSystemTrayIcon(this))
    {
        connect(item_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A StatusNotifierItem host sends a right click as a context-menu request; both toggle.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context || reason == QSystemTrayIcon::DoubleClick)
                emit activated();
        });
    }

    // Qt's own answer, asked directly: QSystemTrayIcon::isSystemTrayAvailable() makes and drops a
    // tray item to ask, and the item's first appearance waited for it.
    bool isAvailable() const override { return statusNotifierHost() || xembedTray(); }
    void show() override { item_->show(); }
    void setIcon(const QIcon& icon) override { item_->setIcon(icon); }
    void setToolTip(const QString& text) override { item_->setToolTip(text); }
    std::optional<QRect> geometry() const override
    {
        const QRect r = item_->geometry();
        if (r.isEmpty())
            return std::nullopt;
        return r;
    }

private:
    QSystemTrayIcon* item_;
};

} // namespace

std::unique_ptr<TrayIcon> TrayIcon::live(QObject* parent)
{
    return std::make_unique<LiveTrayIcon>(parent);
}

} // namespace halvo
