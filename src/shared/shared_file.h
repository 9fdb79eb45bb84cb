#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace halvo {

// Whole-file reads and atomic replacements of the files the tunnel service shares with a user's
// application. Neither follows a link at the file's name: the service may run as root in a folder
// that user owns, where a planted link must never lead it to read or write another file.
namespace SharedFile {

// Reads an open file to its end: its bytes, or the error number of the failed read. Leaves the
// descriptor open.
std::variant<QByteArray, int> readAll(int fd);

// The bytes of the regular file at `path`; none when it is missing, not a regular file, has
// another link to it, or cannot be read.
std::optional<QByteArray> read(const QString& path);

// Writes a new file beside `path` and renames it into place (replacing a link at the name, never
// its target). False on any failure; the old file then stays as it was.
bool replace(const QString& path, const QByteArray& bytes);

} // namespace SharedFile

} // namespace halvo
