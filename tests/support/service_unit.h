#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace halvo::test {

// The settings of a systemd unit's [Service] section, in order, as key and value; comments and
// blank lines left out.
inline QList<std::pair<QString, QString>> serviceSettings(const QByteArray& unit)
{
    QList<std::pair<QString, QString>> settings;
    bool inService = false;
    for (const QByteArray& raw : unit.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'['))
            inService = line == QStringLiteral("[Service]");
        if (!inService || line.startsWith(u'#') || !line.contains(u'='))
            continue;
        settings.append({line.section(u'=', 0, 0).trimmed(), line.section(u'=', 1).trimmed()});
    }
    return settings;
}

// setpriv's options that start a program, from root, with the capability bounding set and the
// no-new-privileges flag the unit gives its service. None when the unit's bounding set is
// written in a form this does not read (an inverted "~" list).
inline std::optional<QStringList> setprivOptions(const QByteArray& unit)
{
    QStringList options;
    QStringList kept;
    bool bounded = false;
    for (const auto& [key, value] : serviceSettings(unit)) {
        if (key == QStringLiteral("NoNewPrivileges") && (value == QStringLiteral("yes") || value == QStringLiteral("true")))
            options << QStringLiteral("--no-new-privs");
        if (key != QStringLiteral("CapabilityBoundingSet"))
            continue;
        if (value.startsWith(u'~'))
            return std::nullopt;
        bounded = true;
        for (const QString& name : value.split(u' ', Qt::SkipEmptyParts))
            kept << u'+' + name.toLower().remove(QStringLiteral("cap_"));
    }
    if (bounded)
        options << QStringLiteral("--bounding-set") << (QStringList{QStringLiteral("-all")} + kept).join(u',');
    return options;
}

} // namespace halvo::test
