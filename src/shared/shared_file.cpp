/*
 * Reads whole files, replaces them in one step, and clears away temporary files that interrupted
 * writes leave behind. A replacement writes every byte to a new file in the target's own folder
 * and only then renames it over the target, so the name leads to either the old content or the
 * new. The sweeps share one directory walk: each supplies a test for entry names, and the walk
 * adds the checks on file type and age. Nothing is remembered between calls.
 */
#include "shared/shared_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace halvo::SharedFile {

std::variant<QByteArray, int> readAll(int fd, qsizetype limit)
{
    QByteArray bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        // Refuses an oversized file before reading any of it; the test inside the loop covers a
        // file whose size was reported too small or not at all.
        if (st.st_size > limit)
            return EFBIG;
        bytes.reserve(static_cast<qsizetype>(st.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // End of file is the only successful way out, so a file that reports size 0 is still read
        // in full.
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
    // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO; the type
    // check below then turns it away.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<QByteArray> result;
    // Type and link count come from the open descriptor, so they describe the very file that is
    // read, even if the name is given to another file meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
        if (auto bytes = readAll(fd, maxBytes); auto* read = std::get_if<QByteArray>(&bytes))
            result = std::move(*read);
    ::close(fd);
    return result;
}

namespace {

// Shared by replaceFile, which creates such names, and sweepTemporaries, which looks for them; the
// two must agree or leftovers stay.
QByteArray temporaryPrefix(const QByteArray& name)
{
    return name + ".tmp-";
}

} // namespace

int replaceFile(const QString& path, const QByteArray& bytes, bool durable)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary;
    int fd = -1;
    // A fresh name, created exclusively: nothing planted beside the file is written through.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        // Extending the target's own path keeps the temporary in the same folder, and so on the
        // file system where the rename can work.
        temporary = temporaryPrefix(target) + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only a name already taken is worth another try.
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    int error = 0;
    // A write may take fewer bytes than offered: if 6 of 10 are accepted, the next round offers
    // the last 4 from offset 6. Empty input skips the loop and yields an empty file.
    for (qsizetype offset = 0; offset < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + offset, static_cast<size_t>(bytes.size() - offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A count of zero sets no errno, so it is reported as EIO instead of looping forever.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        offset += n;
    }
    // The flush must come before the rename, or a power loss could leave the name on a file whose
    // content never reached the disk.
    if (error == 0 && durable && ::fsync(fd) != 0)
        error = errno;
    // Closes after an earlier failure too, but keeps the first error.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temporary.constData());
    return error;
}

bool replace(const QString& path, const QByteArray& bytes)
{
    return replaceFile(path, bytes, false) == 0;
}

namespace {

double changedAt(const struct stat& st)
{
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// Unlinks the regular files in `path`'s folder whose names `isTemporary` accepts and which were
// last changed more than abandonedAfterSeconds before `now`.
template<class Accept>
void sweep(const QString& path, double now, Accept&& isTemporary)
{
    const QFileInfo info(path);
    const int dirFd = ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0)
        return;
    // On success the stream owns dirFd and closedir closes it; only the failure branch closes it
    // directly.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    const QByteArray name = QFile::encodeName(info.fileName());
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporary(name, entry->d_name))
            continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // The comparison is strict: a file exactly 60 seconds older stays, one 61 seconds older
        // goes. A failed unlink does not stop the walk.
        if (now - changedAt(st) > abandonedAfterSeconds)
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace

void sweepTemporaries(const QString& path, double now)
{
    sweep(path, now, [](const QByteArray& name, const char* entry) {
        const QByteArray prefix = temporaryPrefix(name);
        return std::strncmp(entry, prefix.constData(), static_cast<size_t>(prefix.size())) == 0;
    });
}

namespace {

// As sweep, against the last change of the regular file at `path`, that is its last finished write.
template<class Accept>
void sweepOlderThanFile(const QString& path, Accept&& isTemporary)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // The file's own change time stands in for the clock: with a last write at 1000, only
    // temporaries changed before 940 go, so one being written now stays.
    sweep(path, changedAt(st), std::forward<Accept>(isTemporary));
}

bool isAsciiLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

void sweepSaveFileTemporaries(const QString& path)
{
    sweepOlderThanFile(path, [](const QByteArray& name, const char* entry) {
        // QSaveFile's template: the name, a dot and six random letters of either case (digits in
        // older releases). Letters of one case only, or a capitalised word, name a user's own
        // file ("backup", "Backup", "rpmnew") far more often than a leftover.
        constexpr std::size_t randomLength = 6;
        const auto length = static_cast<std::size_t>(name.size());
        // The length is compared first, which keeps the later indexing inside the entry. For
        // "settings.ini" it must be 12 + 1 + 6 = 19.
        if (std::strlen(entry) != length + 1 + randomLength || std::strncmp(entry, name.constData(), length) != 0
            || entry[length] != '.')
            return false;
        const char* random = entry + length + 1;
        if (!std::all_of(random, random + randomLength, isAsciiLetterOrDigit))
            return false;
        const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
        const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
        const bool capitalisedWord = upper(random[0]) && std::all_of(random + 1, random + randomLength, lower);
        // "aB3dEf" passes with both cases present; "backup" has no upper-case letter, and "Backup"
        // is a capitalised word.
        return std::any_of(random, random + randomLength, upper) && std::any_of(random, random + randomLength, lower)
            && !capitalisedWord;
    });
}

void sweepUuidTemporaries(const QString& path)
{
    sweepOlderThanFile(path, [](const QByteArray& name, const char* entry) {
        // "." + the name + "." + a UUID in its 36-character form + ".tmp".
        constexpr std::size_t uuidLength = 36;
        const auto length = static_cast<std::size_t>(name.size());
        // For the name "a.json" the length must be 1 + 6 + 1 + 36 + 4 = 48, checked before any
        // indexing.
        if (std::strlen(entry) != 1 + length + 1 + uuidLength + 4 || entry[0] != '.'
            || std::strncmp(entry + 1, name.constData(), length) != 0 || entry[1 + length] != '.'
            || std::strcmp(entry + 1 + length + 1 + uuidLength, ".tmp") != 0)
            return false;
        const char* uuid = entry + 1 + length + 1;
        for (std::size_t i = 0; i < uuidLength; ++i) {
            const char c = uuid[i];
            // Hyphens at these places split the 36 characters into groups of 8, 4, 4, 4 and 12.
            const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
            if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;
        }
        return true;
    });
}

} // namespace halvo::SharedFile
