#include "shared/shared_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo::SharedFile {

std::variant<QByteArray, int> readAll(int fd, qsizetype limit)
{
    QByteArray bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        if (st.st_size > limit)
            return EFBIG;
        bytes.reserve(static_cast<qsizetype>(st.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return bytes;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // The file may grow while it is read.
        if (n > limit - bytes.size())
            return EFBIG;
        bytes.append(buffer, n);
    }
}

std::optional<QByteArray> read(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<QByteArray> result;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
        if (auto bytes = readAll(fd, maxBytes); auto* read = std::get_if<QByteArray>(&bytes))
            result = std::move(*read);
    ::close(fd);
    return result;
}

bool replace(const QString& path, const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary;
    int fd = -1;
    // A fresh name, created exclusively: nothing planted beside the file is written through.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary = target + ".tmp-" + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = true;
    for (qsizetype offset = 0; ok && offset < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + offset, static_cast<size_t>(bytes.size() - offset));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        offset += n > 0 ? n : 0;
    }
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.constData(), target.constData()) == 0)
        return true;
    ::unlink(temporary.constData());
    return false;
}

} // namespace halvo::SharedFile
