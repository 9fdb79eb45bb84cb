/*
 * Finds the folder that holds the design system's resources by trying parent folders in order, and
 * builds resource paths from it. The first call of path() or resource() runs the search and its
 * result is kept for the process, so a bundle that turns up later goes unnoticed.
 */
#include "design/design_bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>


namespace halvo {

QStringList DesignBundle::candidateDirectories()
{
    QStringList dirs{QStringLiteral(":")};
    // applicationDirPath() needs an application object; a first lookup made before it exists tries
    // the embedded resources alone.
    if (QCoreApplication::instance()) {
        const QString app = QCoreApplication::applicationDirPath();
        if (!app.isEmpty()) {
            // A program in /opt/halvo/bin tries /opt/halvo/share/halvo, then /opt/halvo/bin.
            dirs << QDir::cleanPath(app + QStringLiteral("/../share/halvo")) << app;
        }
    }
    return dirs;
}

std::optional<QString> DesignBundle::locate(const QStringList& candidates)
{
    for (const QString& dir : candidates) {
        if (dir.isEmpty()) {
            continue;
        }
        const QString bundle = dir + QLatin1Char('/') + QLatin1String(name);
        if (QFileInfo(bundle).isDir()) {
            return bundle;
        }
    }
    return std::nullopt;
}

QString DesignBundle::require(const QStringList& candidates)
{
    auto found = locate(candidates);
    if (!found) {
        qFatal("unable to find bundle named HalvoKit_HalvoDesignSystem");
    }
    return *found;
}

const QString& DesignBundle::path()
{
    static std::once_flag once;
    static QString located;
    std::call_once(once, [] { located = require(candidateDirectories()); });
    return located;
}

QString DesignBundle::resource(const QString& fileName)
{
    return path() + QLatin1Char('/') + fileName;
}

} // namespace halvo
