// The real tray item against a StatusNotifierWatcher the test plays, on a private display and
// session bus: the item registers, its tooltip and icon can be read, and a click (Activate) or
// a right click (ContextMenu) toggles the panel.
#include "support/private_display.h"
#include "support/status_notifier_watcher.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Watcher = halvo::test::StatusNotifierWatcher;
using halvo::test::PrivateDisplay;

bool waitUntil(const std::function<bool()>& done, int ms = 60000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

QString windows()
{
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    info.waitForFinished(10000);
    return QString::fromUtf8(info.readAllStandardOutput() + info.readAllStandardError());
}

// Whether the panel window (the one of class "halvo", titled "Halvo") is mapped and viewable.
bool panelViewable()
{
    for (const QString& line : windows().split(u'\n')) {
        if (!line.contains(QStringLiteral("\"Halvo\": (\"halvo\"")))
            continue;
        QProcess info;
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), line.trimmed().section(u' ', 0, 0)});
        info.waitForFinished(10000);
        if (QString::fromUtf8(info.readAllStandardOutput()).contains(QStringLiteral("IsViewable")))
            return true;
    }
    return false;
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
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    // The X keymap reader hands strndup names without a terminator, which is valid but trips the
    // sanitizer's strict string check.
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
    for (const char* v : {"XDG_CONFIG_HOME", "HALVO_APP_GROUP_DIR"})
        env.insert(QString::fromLatin1(v), home.filePath(QString::fromLatin1(v)));
    QProcess halvo;
    halvo.setProcessEnvironment(env);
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
