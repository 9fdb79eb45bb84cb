#pragma once

#include "shared/analytics_document.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <optional>

namespace halvo {

// The ledger's folders, the pointer to the current account and the reading, writing and
// quarantining of document files. Readers report failures as result cases; no operation logs
// unless it says so.
namespace AnalyticsLedger {

inline const QString currentPointerName = QStringLiteral("current");
inline const QString pendingDirectoryName = QStringLiteral("pending");
inline const QString appDocumentName = QStringLiteral("analytics-app.json");
inline const QString tunnelDocumentName = QStringLiteral("analytics-tunnel.json");
inline const QString tunnelStagingName = QStringLiteral("analytics-tunnel.json.writing");
inline const QString unreadableSuffix = QStringLiteral(".unreadable");

// <container>/Library/Application Support/Analytics
QString analyticsDirectory(const QString& container);
QString accountDirectory(const QString& name, const QString& container);
QString pendingDirectory(const QString& container);

struct Pointer {
    enum class Kind { current, absent, malformed, unavailable };
    Kind kind = Kind::absent;
    QString name; // with `current`
    friend bool operator==(const Pointer&, const Pointer&) = default;
};

struct FileRead {
    enum class Kind { data, absent, unavailable };
    Kind kind = Kind::absent;
    QByteArray bytes;
    friend bool operator==(const FileRead&, const FileRead&) = default;
};

struct ReadResult {
    enum class Kind { document, absent, unreadable, unavailable };
    Kind kind = Kind::absent;
    std::optional<AnalyticsDocument> document;
    friend bool operator==(const ReadResult&, const ReadResult&) = default;
};

bool isAccountHash(const QByteArray& utf8);
Pointer readPointer(const QString& container);
// Atomic; throws std::system_error. Creates no folder and does not check the name.
void writePointer(const QString& name, const QString& container);
// A missing pointer is success; other failures throw std::system_error.
void removePointer(const QString& container);

// Reads a regular file without following a link at its name, up to just past the document cap.
FileRead readFile(const QString& name, const QString& folder);
ReadResult readDocument(const QString& name, const QString& folder, const LedgerCalendar& calendar, double now);
// The copy as written (revision + 1, pruned to the day window), or none when nothing was written.
std::optional<AnalyticsDocument> writeDocument(const AnalyticsDocument& document, const QString& name, const QString& folder,
                                               double now, const LedgerCalendar& calendar);
// Moves <folder>/<name> to <name>.unreadable unless something is already there.
bool quarantineUnreadable(const QString& name, const QString& folder);

// Two lowercase hexadecimal digits per byte of the SHA-256 digest.
QString sha256Hex(const QByteArray& bytes);

// Account folders and the pointer, as the application's session code and metrics store use them.
QString accountFolderName(const QString& accountId);
// Creates the account's folder, then points "current" at it; on failure no pointer is left.
void makeAccountCurrent(const QString& accountId, const std::optional<QString>& container);
void clearPointer(const QString& container);
// Removes a file or folder (never following links); true when it is gone.
bool removeStatisticsFile(const QString& path, const QLoggingCategory& log);

const QLoggingCategory& metricsLog();

} // namespace AnalyticsLedger

} // namespace halvo
