/*
 * Builds DeviceInfo from two functions that each hold a copied path and read their file afresh on
 * every call. Each has a fallback for a file that cannot be opened or holds no usable value: the
 * version falls back to Qt's product name, the model to a fixed string. The live value is the same
 * pair of readers bound to the system's own paths.
 */
#include "platform/device_info.h"

#include "shared/unimplemented.h"

#include <QFile>
#include <QSysInfo>

namespace halvo {

namespace {

// The value of an os-release assignment: quotes removed and backslash escapes resolved.
QString unquote(QString value)
{
    value = value.trimmed();
    // The size test keeps a lone quote character from counting as both the opening and the closing
    // quote.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
        const QChar quote = value.front();
        const QString inner = value.mid(1, value.size() - 2);
        // Backslashes are literal inside single quotes, so only double-quoted text goes through
        // the escape loop, where A \"B\" becomes A "B".
        if (quote == u'\'')
            return inner;
        QString result;
        for (qsizetype i = 0; i < inner.size(); ++i) {
            // A backslash at the very end has nothing to escape and is kept.
            if (inner[i] == u'\\' && i + 1 < inner.size())
                ++i;
            result.append(inner[i]);
        }
        return result;
    }
    return value;
}

QString readOsVersion(const QString& osReleasePath)
{
    QFile file(osReleasePath);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.startsWith(QStringLiteral("PRETTY_NAME="))) {
                const QString value = unquote(line.mid(12));
                // An empty assignment does not end the search; a later PRETTY_NAME line may still
                // supply a value.
                if (!value.isEmpty())
                    return value;
            }
        }
    }
    return QSysInfo::prettyProductName();
}

QString readModel(const QString& productNamePath)
{
    static const QString fallback = QStringLiteral("Linux computer");
    QFile file(productNamePath);
    if (!file.open(QIODevice::ReadOnly))
        return fallback;
    QByteArray bytes = file.read(4096);
    // The firmware's value ends with one line break (the kernel's terminator); drop only that one.
    if (!bytes.isEmpty() && (bytes.back() == '\n' || bytes.back() == '\0'))
        bytes.chop(1);
    const QString text = QString::fromUtf8(bytes);
    // Trimming only decides whether the value is blank; the text returned keeps its surrounding
    // spaces.
    if (text.trimmed().isEmpty())
        return fallback;
    return text;
}

} // namespace

DeviceInfo DeviceInfo::reading(const QString& osReleasePath, const QString& productNamePath)
{
    return DeviceInfo{
        [osReleasePath] { return readOsVersion(osReleasePath); },
        [productNamePath] { return readModel(productNamePath); },
    };
}

DeviceInfo DeviceInfo::liveValue()
{
    return reading(QStringLiteral("/etc/os-release"), QStringLiteral("/sys/devices/virtual/dmi/id/product_name"));
}

DeviceInfo DeviceInfo::placeholder()
{
    return DeviceInfo{
        unimplemented<QString()>("DeviceInfo", "osVersion"),
        unimplemented<QString()>("DeviceInfo", "model"),
    };
}

} // namespace halvo
