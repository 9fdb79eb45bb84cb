#pragma once

// The application on the test's X display: its environment, its windows as the X server lists
// them (xwininfo), waited for on real time, and closed the way a window manager asks.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace halvo::test {

// The application's environment: the X display, software drawing, and its settings and shared
// container in `home`.
inline QProcessEnvironment xApplicationEnvironment(const QTemporaryDir& home)
{
    // The test's own folders exist before the application starts, whichever process asks first;
    // the runtime folder is the user's alone, as a session's is.
    for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
        if (qEnvironmentVariableIsSet(v))
            QDir().mkpath(qEnvironmentVariable(v));
    if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        QFile::setPermissions(qEnvironmentVariable("XDG_RUNTIME_DIR"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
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
    return env;
}

inline bool waitUntil(const std::function<bool()>& done, int ms = 60000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

inline QString windows()
{
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    info.waitForFinished(10000);
    return QString::fromUtf8(info.readAllStandardOutput() + info.readAllStandardError());
}

// The mapped and viewable window of class "halvo" with this title; 0 when there is none.
inline xcb_window_t viewableWindow(const QString& title)
{
    for (const QString& line : windows().split(u'\n')) {
        if (!line.contains(u'"' + title + QStringLiteral("\": (\"halvo\"")))
            continue;
        const QString id = line.trimmed().section(u' ', 0, 0);
        QProcess info;
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        info.waitForFinished(10000);
        if (QString::fromUtf8(info.readAllStandardOutput()).contains(QStringLiteral("IsViewable")))
            return id.toUInt(nullptr, 16);
    }
    return 0;
}

// Asks a window to close as a window manager does when its close button is clicked.
inline void askToClose(xcb_window_t window)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, so the server has taken the request before the connection closes: a request still
    // in flight at the close can be lost on a busy machine.
    std::free(xcb_request_check(
        connection, xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event))));
    xcb_disconnect(connection);
}

} // namespace halvo::test
