// The real tray item against a StatusNotifierWatcher the test plays, on a private display and
// session bus: the item registers, its tooltip and icon can be read, and a click (Activate) or
// a right click (ContextMenu) toggles the panel.
#include "support/private_display.h"
#include "support/status_notifier_watcher.h"
#include "x_application.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Watcher = halvo::test::StatusNotifierWatcher;
using halvo::test::PrivateDisplay;
using halvo::test::viewableWindow;
using halvo::test::waitUntil;
using halvo::test::windows;

// Whether the panel window (the one of class "halvo", titled "Halvo") is mapped and viewable.
bool panelViewable()
{
    return viewableWindow(QStringLiteral("Halvo")) != 0;
}

QVariant property(const QString& service, const char* name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QString::fromLatin1(name);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// The icons of an a(iiay) array that hold their pixels: width x height ARGB32 each.
int readPixmaps(const QDBusArgument& arg)
{
    int count = 0;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray bytes;
        arg.beginStructure();
        arg >> w >> h >> bytes;
        arg.endStructure();
        count += w > 0 && bytes.size() == w * h * 4;
    }
    arg.endArray();
    return count;
}

// The tooltip's title and text, from its (s a(iiay) s s) structure.
QString toolTipTitle(const QVariant& value)
{
    const auto arg = value.value<QDBusArgument>();
    QString icon, title, text;
    arg.beginStructure();
    arg >> icon;
    readPixmaps(arg);
    arg >> title >> text;
    arg.endStructure();
    return title + u'|' + text;
}

int pixmapCount(const QVariant& value)
{
    return readPixmaps(value.value<QDBusArgument>());
}

} // namespace

TEST(HalvoTray, TheItemRegistersAndTogglesThePanel)
{
    PrivateDisplay display;
    ASSERT_TRUE(display.isValid()) << "Xvfb did not start";
    QDBusConnection bus = QDBusConnection::sessionBus();
    Watcher watcher;
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                       | QDBusConnection::ExportAllProperties));

    QTemporaryDir home;
    QProcess halvo;
    halvo.setProcessEnvironment(halvo::test::xApplicationEnvironment(home));
    halvo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    halvo.start(qEnvironmentVariable("HALVO_APP_EXECUTABLE"), {});

    ASSERT_TRUE(waitUntil([&] { return !watcher.items().isEmpty(); })) << "the item never registered";
    const QString service = watcher.items().first();
    EXPECT_TRUE(toolTipTitle(property(service, "ToolTip")).contains(QStringLiteral("Unprotected")));
    // Run from the build tree, the icon theme has no symbolic icon: the drawn glyph goes as pixels.
    EXPECT_GT(pixmapCount(property(service, "IconPixmap")), 0);
    EXPECT_FALSE(panelViewable()) << "the panel waits for a click";

    QDBusInterface item(service, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"), bus);
    item.call(QStringLiteral("Activate"), 0, 0);
    EXPECT_TRUE(waitUntil(panelViewable, 20000)) << "a click opens the panel\n" << windows().toStdString();
    item.call(QStringLiteral("ContextMenu"), 0, 0);
    EXPECT_TRUE(waitUntil([] { return !panelViewable(); }, 20000)) << "a right click closes it";

    halvo.terminate();
    ASSERT_TRUE(halvo.waitForFinished(60000));
    EXPECT_EQ(halvo.exitCode(), 0);
}
