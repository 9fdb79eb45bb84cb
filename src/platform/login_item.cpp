#include "platform/login_item.h"

#include "shared/build_settings.h"
#include "shared/unimplemented.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace halvo {

LoginItem::Error::Error(const QString& d) : std::runtime_error(d.toStdString()), description(d)
{
}

QString LoginItem::quotedExecArgument(const QString& path)
{
    // Inside double quotes a backslash escapes '"', '`', '$' and '\'; the key's own escape rule
    // then doubles every backslash, and a literal '%' is written "%%".
    QString quoted;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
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
            if (line.startsWith('['))
                inEntry = line == "[Desktop Entry]";
            else if (inEntry && line.startsWith("Hidden") && line.mid(6).trimmed().startsWith('='))
                hidden = line.mid(line.indexOf('=') + 1).trimmed() == "true";
        }
        return hidden ? Status::notEnabled : Status::enabled;
    };
    item.registerItem = [folder, file, displayName, executable] {
        if (!QDir().mkpath(folder))
            throw Error(QStringLiteral("Couldn't create “%1”").arg(folder));
        QSaveFile entry(file);
        if (!entry.open(QIODevice::WriteOnly))
            throw Error(entry.errorString());
        const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nTerminal=false\n"
                                            "X-GNOME-Autostart-enabled=true\n")
                                 .arg(displayName, quotedExecArgument(executable));
        entry.write(text.toUtf8());
        if (!entry.commit())
            throw Error(entry.errorString());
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
