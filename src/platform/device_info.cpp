#include "platform/device_info.h"

#include <QFile>
#include <QSysInfo>

namespace halvo::DeviceInfo {

namespace {

// The value of an os-release assignment: quotes removed and backslash escapes resolved.
QString unquote(QString value)
{
    value = value.trimmed();
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
        const QChar quote = value.front();
        const QString inner = value.mid(1, value.size() - 2);
        if (quote == u'\'')
            return inner;
        QString result;
        for (qsizetype i = 0; i < inner.size(); ++i) {
            if (inner[i] == u'\\' && i + 1 < inner.size())
                ++i;
            result.append(inner[i]);
        }
        return result;
    }
    return value;
}

} // namespace

QString osVersion(const QString& osReleasePath)
{
    QFile file(osReleasePath);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.startsWith(QStringLiteral("PRETTY_NAME="))) {
                const QString value = unquote(line.mid(12));
                if (!value.isEmpty())
                    return value;
            }
        }
    }
    return QSysInfo::prettyProductName();
}

QString model(const QString& productNamePath)
{
    static const QString fallback = QStringLiteral("Mac");
    QFile file(productNamePath);
    if (!file.open(QIODevice::ReadOnly))
        return fallback;
    QByteArray bytes = file.read(4096);
    // The firmware's value ends with one line break (the kernel's terminator); drop only that one.
    if (!bytes.isEmpty() && (bytes.back() == '\n' || bytes.back() == '\0'))
        bytes.chop(1);
    const QString text = QString::fromUtf8(bytes);
    if (text.trimmed().isEmpty())
        return fallback;
    return text;
}

} // namespace halvo::DeviceInfo
