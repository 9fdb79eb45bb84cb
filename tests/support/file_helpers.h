#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

namespace halvo::test {

// Writes a whole file, creating its folder; returns whether it worked.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A whole file's bytes; empty when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes a whole file last changed at `seconds` since 1970; returns whether both worked.
inline bool writeFileChangedAt(const QString& path, const QByteArray& bytes, double seconds)
{
    if (!writeFile(path, bytes))
        return false;
    const auto whole = static_cast<time_t>(seconds);
    const timespec times[2] = {{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)},
                               {whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace halvo::test
