/*
 * Reads the kernel's thermal zone files and turns them into one level from 0 to 3. The function
 * installed by reading() lists the zone folders on each call, compares every zone's temperature
 * with its trip points and keeps the highest level found, so nothing is cached between calls.
 */
#include "platform/power_state.h"


#include <QDir>
#include <QFile>

#include <algorithm>

namespace halvo {

namespace {

QString readTrimmed(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.read(256)).trimmed();
}

int levelOfTrip(const QString& type)
{
    if (type == u"critical")
        return 3;
    if (type == u"passive" || type == u"hot")
        return 2;
    if (type == u"active")
        return 1;
    return 0;
}

int zoneLevel(const QDir& zone)
{
    bool ok = false;
    const qint64 temp = readTrimmed(zone.filePath(QStringLiteral("temp"))).toLongLong(&ok);
    if (!ok)
        return 0;
    int level = 0;
    // A missing or empty type file ends the scan, so trip points after a gap in the numbering are
    // not read.
    for (int i = 0; i < 32; ++i) {
        const QString prefix = QStringLiteral("trip_point_%1_").arg(i);
        const QString type = readTrimmed(zone.filePath(prefix + QStringLiteral("type")));
        if (type.isEmpty())
            break;
        bool tripOk = false;
        // At 85000, an active trip at 70000 and a critical one at 100000 give level 1: only the
        // first is reached.
        const qint64 trip = readTrimmed(zone.filePath(prefix + QStringLiteral("temp"))).toLongLong(&tripOk);
        // Zones report disabled trips as 0 or negative.
        if (tripOk && trip > 0 && temp >= trip)
            level = std::max(level, levelOfTrip(type));
    }
    return level;
}

} // namespace

PowerState PowerState::reading(const QString& thermalRoot)
{
    PowerState state = placeholder();
    state.thermalState = [thermalRoot] {
        QDir root(thermalRoot);
        int level = 0;
        for (const auto& name : root.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot))
            level = std::max(level, zoneLevel(QDir(root.filePath(name))));
        return level;
    };
    return state;
}

} // namespace halvo
