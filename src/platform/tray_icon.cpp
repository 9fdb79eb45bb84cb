#include "tray_icon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>

#include <cstdlib>

namespace halvo {

namespace {

// A StatusNotifierItem host, as the desktop's watcher tells on the session bus.
bool statusNotifierHost()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(watcher))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

// An X11 system tray (the XEmbed protocol): an owner of the default screen's "_NET_SYSTEM_TRAY_S<n>".
bool xembedTray()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
        screen = 0;
    std::free(host);
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    bool owned = false;
    if (atom->atom != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
        owned = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
    }
    std::free(atom);
    return owned;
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
