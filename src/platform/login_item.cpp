/*
 * Turns starting at login on and off by writing, reading and deleting one desktop entry in an
 * autostart folder. inFolder binds the entry's path into three closures, and the file is the only
 * state between them, so a status call shows what is on disk at that moment. The name and the
 * program's path are first checked for characters that can't be written, then go through the
 * escaping functions into the entry.
 */
#include "platform/login_item.h"

#include "shared/build_settings.h"
#include "shared/shared_file.h"
#include "shared/unimplemented.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace halvo {

LoginItem::Error::Error(const QString& d) : std::runtime_error(d.toStdString()), description(d)
{
}

namespace {

// Control characters a desktop entry's value cannot hold, even escaped.
bool isUnwritable(QChar c)
{
    // Newline, tab and carriage return pass because escapedValue has an escape for each of them.
    return (c.unicode() < 0x20 || c.unicode() == 0x7f) && c != u'\n' && c != u'\t' && c != u'\r';
}

} // namespace

QString LoginItem::escapedValue(const QString& text)
{
    QString escaped;
    for (const QChar c : text) {
        // The test for a space looks at the output so far, so only the very first character can
        // match: two spaces and "a" become "\s a".
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else if (c == u' ' && escaped.isEmpty())
            escaped += QStringLiteral("\\s"); // a leading space would be trimmed away
        else
            escaped += c;
    }
    return escaped;
}

QString LoginItem::quotedExecArgument(const QString& path)
{
    // Inside double quotes a backslash escapes '"', '`', '$' and '\', and a literal '%' is
    // written "%%"; the value's own escapes then apply to the whole.
    QString quoted;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'%', QStringLiteral("%%"));
    // This second pass doubles the backslashes added above: a$b becomes a\$b and is written as
    // "a\\$b", and one backslash in the path ends up as four. The opening quote comes first, so a
    // leading space in the path stays a plain space.
    return escapedValue(u'"' + quoted + u'"');
}

LoginItem LoginItem::inFolder(QString folder, QString bundleIdentifier, QString displayName, QString executable)
{
    const QString file = folder + u'/' + bundleIdentifier + QStringLiteral(".desktop");
    LoginItem item;
    item.status = [file] {
        QFile entry(file);
        if (!entry.open(QIODevice::ReadOnly))
            return Status::notEnabled;
        bool hidden = false;
        bool inEntry = false;
        for (const QByteArray& raw : entry.read(1 << 16).split('\n')) {
            const QByteArray line = raw.trimmed();
            // After "Hidden" the next thing but blanks must be '=', so "Hidden = true" counts and
            // "HiddenFoo=true" does not. A later Hidden line overrides an earlier one, and keys
            // under other group headers are ignored.
            if (line.startsWith('['))
                inEntry = line == "[Desktop Entry]";
            else if (inEntry && line.startsWith("Hidden") && line.mid(6).trimmed().startsWith('='))
                hidden = line.mid(line.indexOf('=') + 1).trimmed() == "true";
        }
        return hidden ? Status::notEnabled : Status::enabled;
    };
    item.registerItem = [folder, file, displayName, executable] {
        // Both values are checked before the disk is touched, so a refused one leaves an existing
        // entry as it was.
        if (std::any_of(executable.begin(), executable.end(), isUnwritable))
            throw Error(QStringLiteral("The program's path “%1” can't be written into an autostart entry").arg(executable));
        if (std::any_of(displayName.begin(), displayName.end(), isUnwritable))
            throw Error(QStringLiteral("The name “%1” can't be written into an autostart entry").arg(displayName));
        if (!QDir().mkpath(folder))
            throw Error(QStringLiteral("Couldn't create “%1”").arg(folder));
        QSaveFile entry(file);
        if (!entry.open(QIODevice::WriteOnly))
            throw Error(entry.errorString());
        // The two-argument arg() fills both places in one pass, so a name that contains "%2" is
        // not replaced by the path.
        const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nTerminal=false\n"
                                            "X-GNOME-Autostart-enabled=true\n")
                                 .arg(escapedValue(displayName), quotedExecArgument(executable));
        // QSaveFile remembers a failed write and then makes commit() return false, so the result
        // isn't tested here.
        entry.write(text.toUtf8());
        if (!entry.commit())
            throw Error(entry.errorString());
        SharedFile::sweepSaveFileTemporaries(file);
    };
    item.unregisterItem = [file] {
        QFile entry(file);
        if (entry.exists() && !entry.remove())
            throw Error(entry.errorString());
    };
    return item;
}

LoginItem LoginItem::liveValue()
{
    const auto& settings = BuildSettings::live();
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // The program's path is taken when liveValue runs, not at registration, and needs the
    // QCoreApplication object to exist by then.
    return inFolder(config + QStringLiteral("/autostart"), settings.bundleIdentifier,
                    settings.displayName.isEmpty() ? QStringLiteral("Halvo") : settings.displayName,
                    QCoreApplication::applicationFilePath());
}

LoginItem LoginItem::placeholder()
{
    return {unimplemented<Status()>("LoginItem", "status"), unimplemented<void()>("LoginItem", "registerItem"),
            unimplemented<void()>("LoginItem", "unregisterItem")};
}

} // namespace halvo
