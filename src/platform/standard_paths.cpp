/*
 * Builds the data and cache folder functions from the user's real locations, from a given root, or
 * as unimplemented members.
 */
#include "platform/standard_paths.h"

#include "shared/unimplemented.h"

#include <QDir>
#include <QStandardPaths>

namespace halvo {

StandardPaths StandardPaths::liveValue()
{
    return StandardPaths{
        [] {
            // The static keeps the first answer, so later changes to the environment variables
            // have no effect on it.
            static const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
            return path;
        },
        [] {
            static const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
            return path;
        },
    };
}

StandardPaths StandardPaths::placeholder()
{
    return StandardPaths{
        unimplemented<QString()>("StandardPaths", "applicationSupport"),
        unimplemented<QString()>("StandardPaths", "caches"),
    };
}

StandardPaths StandardPaths::inFolder(const QString& root)
{
    // Each function holds its own copy of `root` and only joins names; no folder is created here.
    return StandardPaths{
        [root] { return QDir(root).filePath(QStringLiteral("data")); },
        [root] { return QDir(root).filePath(QStringLiteral("caches")); },
    };
}

} // namespace halvo
