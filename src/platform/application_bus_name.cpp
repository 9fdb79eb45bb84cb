/*
 * Derives a per-copy bus name from the bundle identifier and the first 12 hex digits of the
 * SHA-256 of the executable's path, and turns such a name into an object path.
 */
#include "platform/application_bus_name.h"

#include <QCryptographicHash>

namespace halvo::ApplicationBusName {

QString of(const QString& bundleIdentifier, const QString& executablePath)
{
    const QByteArray hash = QCryptographicHash::hash(executablePath.toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
    // Bus name elements must not start with a digit.
    return bundleIdentifier + QStringLiteral(".copy_") + QString::fromLatin1(hash);
}

QString objectPath(const QString& busName)
{
    QString path = u'/' + busName;
    path.replace(u'.', u'/');
    // Object paths allow no hyphen, so "a.b-c" ends up as "/a/b_c".
    path.replace(u'-', u'_');
    return path;
}

} // namespace halvo::ApplicationBusName
