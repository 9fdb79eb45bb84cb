#pragma once

#include <QString>

#include <functional>
#include <stdexcept>

namespace halvo {

// Opening the application at login: an XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/<bundle id>.desktop".
struct LoginItem {
    enum class Status { enabled, requiresApproval, notEnabled };

    class Error : public std::runtime_error {
    public:
        explicit Error(const QString& description);
        QString description;
    };

    // Enabled when our entry exists without "Hidden=true"; nothing else of it is read.
    std::function<Status()> status;
    // Writes the entry (atomically) to start `executable`; throws Error.
    std::function<void()> registerItem;
    // Removes our entry; none to remove is success. Throws Error.
    std::function<void()> unregisterItem;

    static LoginItem liveValue();
    static LoginItem placeholder();
    // The entry in `autostartFolder` for `bundleIdentifier`, starting `executable`.
    static LoginItem inFolder(QString autostartFolder, QString bundleIdentifier, QString displayName, QString executable);

    // `path` as one argument of a desktop entry's Exec key: quoted, with the characters the
    // Desktop Entry rules reserve escaped.
    static QString quotedExecArgument(const QString& path);
    // `text` as a desktop entry's string value: backslash, newline, tab and carriage return
    // escaped, and a leading space kept.
    static QString escapedValue(const QString& text);
};

} // namespace halvo
