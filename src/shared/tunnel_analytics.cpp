/*
 * Merges newly gathered tunnel counts into the one document kept in a folder, and picks that
 * folder. foldTunnelAnalytics reads what is there, then either merges into it or starts a new
 * document; both ways run through prepared, replace and outcome. New bytes are written and synced
 * under side names first and reach the target by a single atomic rename. ProtectedTimeTotals
 * stands apart from this path as a small JSON codec for two counts.
 */
#include "shared/tunnel_analytics.h"

#include "shared/analytics_ledger.h"
#include "shared/json_validity.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace halvo::AppGroup {

namespace {

using AnalyticsLedger::tunnelDocumentName;
using AnalyticsLedger::tunnelStagingName;

QByteArray pathIn(const QString& folder, const QString& name)
{
    return QFile::encodeName(folder + QLatin1Char('/') + name);
}

// An exchange succeeds only if the target exists, an exclusive rename only if it does not. So a
// document removed or created since the read makes the rename fail instead of going unnoticed.
enum class Rename { exchange, exclusive };

TunnelDocumentReplacement replace(const AnalyticsDocument& document, const QString& folder, Rename mode)
{
    const QByteArray staging = pathIn(folder, tunnelStagingName);
    const QByteArray target = pathIn(folder, tunnelDocumentName);
    ::unlink(staging.constData());
    const QByteArray bytes = document.encode();
    // The staging file is itself replaced whole, through a temporary name beside it.
    const QByteArray temporary = staging + ".tmp";
    ::unlink(temporary.constData());
    // O_EXCL fails on any existing name, which is why a leftover of an interrupted run is unlinked
    // first.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return {TunnelDocumentReplacement::Kind::failed, std::nullopt};
    qsizetype written = 0;
    bool ok = true;
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 counts as failure, else the loop could spin without progress. After a
        // short write, say 4096 of 10000 bytes, the next turn continues at offset 4096.
        ok = n > 0;
        written += ok ? n : 0;
    }
    // The bytes must be on the medium before any rename makes them visible, or a crash could leave
    // a named but incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // close stands on the left so that the descriptor is released even when an earlier step
    // failed.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temporary.constData(), staging.constData()) != 0) {
        ::unlink(temporary.constData());
        return {TunnelDocumentReplacement::Kind::failed, std::nullopt};
    }
    const unsigned flags = mode == Rename::exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    const int result = ::renameat2(AT_FDCWD, staging.constData(), AT_FDCWD, target.constData(), flags);
    // Saved at once, since the unlink below may change errno. After a successful exchange that
    // unlink drops the old document, after a failed rename the new one.
    const int error = result == 0 ? 0 : errno;
    ::unlink(staging.constData());
    if (result == 0)
        return {TunnelDocumentReplacement::Kind::written, document};
    // The staging file was put in place just before, so ENOENT is read as the target having gone.
    if (mode == Rename::exchange && error == ENOENT)
        return {TunnelDocumentReplacement::Kind::vanished, std::nullopt};
    return {TunnelDocumentReplacement::Kind::failed, std::nullopt};
}

TunnelAnalyticsFold outcome(const TunnelDocumentReplacement& replacement, bool exchange)
{
    switch (replacement.kind) {
    case TunnelDocumentReplacement::Kind::written: return {TunnelAnalyticsFold::Kind::written, replacement.document};
    case TunnelDocumentReplacement::Kind::vanished:
        // Only an exchange can report a vanished document, and there it means a reset happened
        // between the read and the rename.
        return {exchange ? TunnelAnalyticsFold::Kind::resetDetected : TunnelAnalyticsFold::Kind::deferred, std::nullopt};
    case TunnelDocumentReplacement::Kind::failed: break;
    }
    return {TunnelAnalyticsFold::Kind::deferred, std::nullopt};
}

// Merges, raises the revision and prunes; none when the result may not be written.
std::optional<AnalyticsDocument> prepared(const AnalyticsDocument& base, const AnalyticsDocument& delta, double now,
                                          const LedgerCalendar& calendar)
{
    AnalyticsDocument merged = base.merge(delta);
    // Tested before the revision is touched, so a refused merge leaves nothing to undo: base and
    // delta are both unchanged.
    if (!merged.isWritable())
        return std::nullopt;
    // Revision 7 becomes 8; at the top of the range it stays there instead of overflowing.
    merged.revision = AnalyticsLedger::saturatingAdd(merged.revision, 1);
    merged.pruneByDate(now, calendar);
    return merged;
}

TunnelAnalyticsFold startNew(const AnalyticsDocument& delta, const QString& folder, double now, const LedgerCalendar& calendar)
{
    // The fresh base takes a new random id and the start time of the delta, then goes through the
    // same merge as an existing document.
    const auto document = prepared(AnalyticsDocument(QUuid::createUuid(), delta.since), delta, now, calendar);
    if (!document)
        return {TunnelAnalyticsFold::Kind::deferred, std::nullopt};
    return outcome(replace(*document, folder, Rename::exclusive), false);
}

} // namespace

std::optional<TunnelAnalyticsDirectory> tunnelAnalyticsDirectory(const ContainerDir& container)
{
    const auto root = resolve(container);
    if (!root)
        return std::nullopt;
    const auto pointer = AnalyticsLedger::readPointer(*root);
    // Any pointer other than a current one leads to the pending folder, and the flag tells the
    // caller which of the two it got.
    if (pointer.kind == AnalyticsLedger::Pointer::Kind::current)
        return TunnelAnalyticsDirectory{AnalyticsLedger::accountDirectory(pointer.name, *root), false};
    const QString pending = AnalyticsLedger::pendingDirectory(*root);
    QDir().mkpath(pending);
    return TunnelAnalyticsDirectory{pending, true};
}

TunnelAnalyticsFold foldTunnelAnalytics(const AnalyticsDocument& delta, bool documentExpected, const QString& folder, double now,
                                        const LedgerCalendar& calendar)
{
    using Kind = AnalyticsLedger::ReadResult::Kind;
    const auto read = AnalyticsLedger::readDocument(tunnelDocumentName, folder, AnalyticsLedger::currentCalendar(), now);
    switch (read.kind) {
    case Kind::absent:
        // A caller that counted on a document learns of its absence as a reset, and the delta is
        // not written.
        if (documentExpected)
            return {TunnelAnalyticsFold::Kind::resetDetected, std::nullopt};
        return startNew(delta, folder, now, calendar);
    case Kind::unreadable:
        // The unreadable file has to be out of the way first, because startNew renames exclusively
        // and would fail on an occupied name.
        if (!AnalyticsLedger::quarantineUnreadable(tunnelDocumentName, folder))
            return {TunnelAnalyticsFold::Kind::deferred, std::nullopt};
        return startNew(delta, folder, now, calendar);
    case Kind::unavailable: return {TunnelAnalyticsFold::Kind::deferred, std::nullopt};
    case Kind::document: break;
    }
    if (!read.document->isWritable())
        return {TunnelAnalyticsFold::Kind::deferred, std::nullopt};
    const auto merged = prepared(*read.document, delta, now, calendar);
    if (!merged)
        return {TunnelAnalyticsFold::Kind::deferred, std::nullopt};
    return outcome(replace(*merged, folder, Rename::exchange), true);
}

QByteArray ProtectedTimeTotals::encode() const
{
    // The cast selects the qint64 constructor of QJsonValue. Two sessions of 90 seconds in total
    // give {"seconds":90,"sessions":2}, as QJsonObject sorts its keys.
    const QJsonObject object{{QStringLiteral("sessions"), QJsonValue(static_cast<qint64>(sessions))},
                             {QStringLiteral("seconds"), QJsonValue(static_cast<qint64>(seconds))}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<ProtectedTimeTotals> ProtectedTimeTotals::decode(const QByteArray& bytes)
{
    // The size limit is checked first, so oversized input is never parsed.
    if (bytes.size() > AnalyticsLedger::maxDocumentBytes || !JsonValidity::isObjectDocument(bytes))
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    const auto whole = [&](const char* key) { return AnalyticsLedger::wholeNumber(object.value(QLatin1StringView(key))); };
    const auto sessions = whole("sessions");
    const auto seconds = whole("seconds");
    if (!sessions || !seconds)
        return std::nullopt;
    return ProtectedTimeTotals{*sessions, *seconds};
}

} // namespace halvo::AppGroup
