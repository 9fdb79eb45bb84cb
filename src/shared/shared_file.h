#pragma once

#include <QByteArray>
#include <QString>

#include <limits>
#include <optional>
#include <variant>

namespace halvo {

// Whole-file reads and atomic replacements of the files the tunnel service shares with a user's
// application. Neither follows a link at the file's name: the service may run as root in a folder
// that user owns, where a planted link must never lead it to read or write another file.
namespace SharedFile {

// The most a shared file may hold, far above the largest valid one (the surface snapshot and 40
// diagnostic events take a few KiB). A larger file is unreadable, and the next write replaces it.
inline constexpr qsizetype maxBytes = 1024 * 1024;

// Reads an open file to its end: its bytes, or the error number of the failed read (EFBIG once it
// holds more than `limit` bytes). Leaves the descriptor open.
std::variant<QByteArray, int> readAll(int fd, qsizetype limit = std::numeric_limits<qsizetype>::max());

// The bytes of the regular file at `path`; none when it is missing, not a regular file, has
// another link to it, holds more than maxBytes, or cannot be read.
std::optional<QByteArray> read(const QString& path);

// Writes a new file beside `path` and renames it into place (replacing a link at the name, never
// its target). False on any failure; the old file then stays as it was.
bool replace(const QString& path, const QByteArray& bytes);

// As replace, with the new file flushed to disk before the rename when `durable`: 0, or the error
// number of the step that failed.
int replaceFile(const QString& path, const QByteArray& bytes, bool durable);

// How old a temporary file left beside a replaced file must be before it counts as abandoned.
inline constexpr double abandonedAfterSeconds = 60;

// Removes what writes that never finished (their process killed) left beside `path`: regular
// files named "<name>.tmp-…" last changed more than a minute before `now` (seconds since 1970).
// Younger ones may belong to a write still running. Follows no link.
void sweepTemporaries(const QString& path, double now);

// Removes what QSaveFile writes of `path` killed before their commit left beside it: regular
// files named "<name>.XXXXXX" (six letters or digits, with both an upper-case and a lower-case
// letter, and not a capitalised word) last changed more than a minute before the file at `path`
// was, that is before its last finished write. Called after each write of a file QSaveFile (or
// QSettings) writes; does nothing while `path` is not a regular file. Follows no link.
void sweepSaveFileTemporaries(const QString& path);

// As sweepSaveFileTemporaries, for files named ".<name>.<UUID>.tmp" (the UUID in its
// 36-character lower-case form).
void sweepUuidTemporaries(const QString& path);

} // namespace SharedFile

} // namespace halvo
