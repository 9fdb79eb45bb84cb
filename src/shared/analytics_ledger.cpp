/*
 * Keeps analytics documents as files in per-account folders, with a small pointer file naming the
 * account that is current. A folder name is the SHA-256 of the account id, and the pointer holds
 * that same name, so switching accounts means creating the folder and then replacing the pointer.
 * Reads go through one bounded file reader that tells a missing file from one that cannot be read,
 * and the pointer and document readers add a result for bad contents. No state is held in memory
 * between calls.
 */
#include "shared/analytics_ledger.h"

#include "shared/app_group.h"
#include "shared/halvo_log.h"
#include "shared/shared_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace halvo::AnalyticsLedger {

namespace {

QString join(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

// Readers see the old or the new bytes, never a mixture; the new ones are on disk before the
// rename. 0, or the error number of the step that failed.
int writeAtomically(const QString& path, const QByteArray& bytes)
{
    return SharedFile::replaceFile(path, bytes, true);
}

} // namespace

QString analyticsDirectory(const QString& container)
{
    return container + QStringLiteral("/Library/Application Support/Analytics");
}

QString accountDirectory(const QString& name, const QString& container)
{
    return join(analyticsDirectory(container), name);
}

QString pendingDirectory(const QString& container)
{
    return accountDirectory(pendingDirectoryName, container);
}

// Accepts exactly 64 lower-case hex digits, the form sha256Hex produces. A trailing newline makes
// 65 bytes and fails, and since slashes and dots are refused, a pointer that passes can name only
// a direct child of the analytics directory.
bool isAccountHash(const QByteArray& utf8)
{
    if (utf8.size() != 64)
        return false;
    for (const char c : utf8)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

FileRead readFile(const QString& name, const QString& folder)
{
    const QByteArray path = QFile::encodeName(join(folder, name));
    // O_NOFOLLOW makes a symbolic link in the last path component fail, which counts as
    // unavailable, not absent. O_NONBLOCK keeps the open from hanging on a FIFO that has no
    // writer.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        return {missing ? FileRead::Kind::absent : FileRead::Kind::unavailable, {}};
    }
    FileRead result{FileRead::Kind::unavailable, {}};
    struct stat st {};
    // Checks the open descriptor rather than the path, so the file tested is the file read.
    // Directories, FIFOs and devices stay unavailable.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // One byte past the cap is enough to know the file is not a document.
        QByteArray bytes;
        char buffer[65536];
        bool failed = false;
        while (bytes.size() <= maxDocumentBytes) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                failed = true;
                break;
            }
            bytes.append(buffer, n);
        }
        // A read error discards what was gathered, so a partial file is never returned as data.
        // The last chunk can overshoot the cap, hence the trim to 1048577 bytes.
        if (!failed)
            result = {FileRead::Kind::data, bytes.left(maxDocumentBytes + 1)};
    }
    ::close(fd);
    return result;
}

Pointer readPointer(const QString& container)
{
    const FileRead read = readFile(currentPointerName, analyticsDirectory(container));
    switch (read.kind) {
    case FileRead::Kind::absent: return {Pointer::Kind::absent, {}};
    case FileRead::Kind::unavailable: return {Pointer::Kind::unavailable, {}};
    case FileRead::Kind::data: break;
    }
    if (!isAccountHash(read.bytes))
        return {Pointer::Kind::malformed, {}};
    return {Pointer::Kind::current, QString::fromLatin1(read.bytes)};
}

// Stores the name as it is given, with no newline. It must satisfy isAccountHash, or readPointer
// will report the pointer as malformed. Throws std::system_error when the write fails.
void writePointer(const QString& name, const QString& container)
{
    if (const int error = writeAtomically(join(analyticsDirectory(container), currentPointerName), name.toUtf8()))
        throw std::system_error(error, std::generic_category());
}

void removePointer(const QString& container)
{
    const QByteArray path = QFile::encodeName(join(analyticsDirectory(container), currentPointerName));
    // A pointer or parent folder that is already gone counts as removed.
    if (::unlink(path.constData()) != 0 && errno != ENOENT && errno != ENOTDIR)
        throw std::system_error(errno, std::generic_category());
}

ReadResult readDocument(const QString& name, const QString& folder, const LedgerCalendar& calendar, double now)
{
    const FileRead read = readFile(name, folder);
    switch (read.kind) {
    case FileRead::Kind::absent: return {ReadResult::Kind::absent, std::nullopt};
    case FileRead::Kind::unavailable: return {ReadResult::Kind::unavailable, std::nullopt};
    case FileRead::Kind::data: break;
    }
    auto document = AnalyticsDocument::decode(read.bytes, calendar, now);
    if (!document)
        return {ReadResult::Kind::unreadable, std::nullopt};
    return {ReadResult::Kind::document, std::move(document)};
}

// Returns the document as written, which differs from the argument: a revision of 7 is stored as
// 8, and old entries are pruned. Callers should continue from the returned copy, or the next write
// repeats the revision. None means that the schema is 3 or higher or that the write failed; the
// argument is unchanged either way.
std::optional<AnalyticsDocument> writeDocument(const AnalyticsDocument& document, const QString& name, const QString& folder,
                                               double now, const LedgerCalendar& calendar)
{
    if (!document.isWritable())
        return std::nullopt;
    AnalyticsDocument copy = document;
    copy.revision = saturatingAdd(copy.revision, 1);
    copy.pruneByDate(now, calendar);
    if (writeAtomically(join(folder, name), copy.encode()) != 0)
        return std::nullopt;
    return copy;
}

// Returns false and leaves the source in place when the target name is already taken.
bool quarantineUnreadable(const QString& name, const QString& folder)
{
    const QByteArray source = QFile::encodeName(join(folder, name));
    const QByteArray target = QFile::encodeName(join(folder, name + unreadableSuffix));
    // Never over an earlier one, even one that appears between a check and the move.
    return ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0;
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString accountFolderName(const QString& accountId)
{
    return sha256Hex(accountId.toUtf8());
}

const QLoggingCategory& metricsLog()
{
    return HalvoLog::category("metrics");
}

void makeAccountCurrent(const QString& accountId, const std::optional<QString>& container)
{
    if (!container)
        return;
    const QString name = accountFolderName(accountId);
    const Pointer pointer = readPointer(*container);
    if (pointer.kind == Pointer::Kind::current && pointer.name == name)
        return;
    int error = 0;
    // The folder comes before the pointer, so a failed mkpath cannot leave the new pointer naming
    // a folder that was never made.
    if (!QDir().mkpath(accountDirectory(name, *container))) {
        // The code must not be zero, since zero means success below.
        error = errno != 0 ? errno : EIO;
    } else {
        try {
            writePointer(name, *container);
        } catch (const std::system_error& e) {
            error = e.code().value();
        }
    }
    if (error == 0) {
        HalvoLog::notice(metricsLog(), QStringLiteral("metrics: the session's account container is now current"));
        return;
    }
    HalvoLog::error(
        metricsLog(),
        QStringLiteral("metrics: making the session's account container current failed, code=%1 — no account current").arg(error));
    // The old pointer may still name the previous account, so it is removed rather than left in
    // force.
    clearPointer(*container);
}

// Logs a failed removal instead of throwing it, so makeAccountCurrent can call this while handling
// its own failure.
void clearPointer(const QString& container)
{
    try {
        removePointer(container);
    } catch (const std::system_error& e) {
        HalvoLog::error(metricsLog(),
                        QStringLiteral("metrics: clearing the statistics pointer failed, code=%1").arg(e.code().value()));
    }
}

bool removeStatisticsFile(const QString& path, const QLoggingCategory& log)
{
    const int error = removeTree(path);
    // A path that is already missing counts as success, so a removal can be repeated.
    if (error == 0 || error == ENOENT)
        return true;
    HalvoLog::error(log, QStringLiteral("metrics: removing a statistics file failed, code=%1").arg(error));
    return false;
}

} // namespace halvo::AnalyticsLedger
