#include "platform/standard_paths.h"

#include "models/app_settings.h"
#include "models/nodes_cache.h"

#include <QStandardPaths>

namespace halvo::StandardPaths {

QString applicationSupport()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString caches()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

QString appSettingsFile()
{
    static const QString path = AppSettings::fileURL(applicationSupport());
    return path;
}

QString legacyAppSettingsFile()
{
    static const QString path = AppSettings::legacyFileURL(applicationSupport());
    return path;
}

QString nodesCacheFile()
{
    static const QString path = NodesCache::fileURL(caches());
    return path;
}

} // namespace halvo::StandardPaths
