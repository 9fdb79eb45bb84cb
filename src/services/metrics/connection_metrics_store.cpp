/*
 * Keeps the current account's counters in memory and in its folder, and takes in files found
 * elsewhere. Each event first calls syncAccount, which follows the account pointer, then load,
 * which adopts files that have turned up; counting events then change document_ and save. Adoption
 * moves a file into the account folder under a name with the document's revision, merges it,
 * writes, reads back and then deletes it, so after a stop the next open can tell merged files from
 * unmerged ones. persistence_ decides whether save writes, tries open again or does nothing. There
 * is no lock, so calls must not overlap.
 */
#include "services/metrics/connection_metrics_store.h"

#include "shared/app_group.h"
#include "shared/halvo_log.h"
#include "shared/json_validity.h"
#include "shared/shared_file.h"
#include "shared/tunnel_analytics.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <cstdio>

namespace halvo {

namespace {

using namespace AnalyticsLedger;

void note(const QString& message)
{
    HalvoLog::notice(metricsLog(), message);
}

void fail(const QString& message)
{
    HalvoLog::error(metricsLog(), message);
}

QString inFolder(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name;
}

std::int64_t counter(const AnalyticsDocument& document, const QString& key)
{
    const auto it = document.counters.find(key);
    return it == document.counters.end() ? 0 : it->second;
}

// Version-1 "connection-stats.json": every member optional, null as missing, wrong types refused.
std::optional<AnalyticsDocument> legacyConnectionStats(const QByteArray& bytes, double now)
{
    // Anything but an object has to be refused here: object() below would give an empty object for
    // it, which would pass as a valid file with no counts.
    if (bytes.size() > maxDocumentBytes || !JsonValidity::isObjectDocument(bytes))
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    const auto member = [&](const char* name) { return object.value(QLatin1StringView(name)); };
    const auto missing = [](const QJsonValue& v) { return v.isUndefined() || v.isNull(); };
    AnalyticsDocument document(QUuid::createUuid(), now);
    const QJsonValue since = member("since");
    if (!missing(since)) {
        if (!since.isDouble())
            return std::nullopt;
        // The file counts seconds from a different zero than the document, so 0 there becomes
        // 978307200 here.
        document.since = since.toDouble() + 978307200.0;
    }
    // Each inner name becomes the end of a counter key, so "under1s" with 4 sets the counter
    // Key::setupPrefix + "under1s" to 4. One bad count refuses the whole file, so a file is never
    // counted in part.
    for (const auto& [name, prefix] :
         {std::pair{"setupTimeBuckets", Key::setupPrefix}, std::pair{"connectFailures", Key::connectFailurePrefix}}) {
        const QJsonValue value = member(name);
        if (missing(value))
            continue;
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject map = value.toObject();
        for (auto it = map.begin(); it != map.end(); ++it) {
            const auto count = wholeNumber(it.value());
            if (!count)
                return std::nullopt;
            document.counters[prefix + it.key()] = *count;
        }
    }
    // Here the key's own text is the member name, and a missing member still gives a counter, set
    // to zero.
    for (const QString& key : {Key::connectSuccesses, Key::configFetchSuccesses, Key::configFetchFailures, Key::reconnects}) {
        const QJsonValue value = object.value(key);
        std::int64_t count = 0;
        if (!missing(value)) {
            const auto read = wholeNumber(value);
            if (!read)
                return std::nullopt;
            count = *read;
        }
        document.counters[key] = count;
    }
    return document;
}

// After a successful write of `written`: reads the file back and removes the adopted files only
// when it is what was written. Returns the files still on disk.
std::vector<QString> confirmAndRemove(const AnalyticsDocument& written, const QString& folder, const std::vector<QString>& files,
                                      double now, const LedgerCalendar& calendar)
{
    // On a mismatch all files are handed back; they end up in adopted_, and save repeats this
    // check after its next successful write.
    const auto back = readDocument(appDocumentName, folder, calendar, now);
    if (back.kind != ReadResult::Kind::document || back.document != written) {
        fail(QStringLiteral("metrics: adoption — analytics-app.json did not read back as written; the adopted files are kept"));
        return files;
    }
    std::vector<QString> kept;
    // A file that cannot be removed stays in the list for another try: of three files with one
    // kept, the log says two.
    for (const QString& file : files)
        if (!removeStatisticsFile(file, metricsLog()))
            kept.push_back(file);
    note(QStringLiteral("metrics: adoption — %1 file(s) merged into analytics-app.json and removed")
             .arg(static_cast<qlonglong>(files.size() - kept.size())));
    return kept;
}

const char* const writeFailed = "metrics: writing analytics-app.json failed — kept in memory, retried at the next event";

// The root pairs, the root staging file and the pending document, in that order.
void adoptEarlier(const QString& container, const QString& folder, std::int64_t revision, double now,
                  const LedgerCalendar& calendar, ConnectionMetricsStore::Collection& collection)
{
    using Kind = ConnectionMetricsStore::AdoptedKind;
    // Each call handles a document and the v1 file that goes with it, and adopts at most one of
    // the two.
    ConnectionMetricsStore::adoptRoot(appDocumentName, Kind::app, QStringLiteral("connection-stats.json"), Kind::appV1, container,
                                      folder, revision, now, calendar, collection);
    ConnectionMetricsStore::adoptRoot(tunnelDocumentName, Kind::tunnel, AppGroup::protectedTimeTotalsFileName, Kind::tunnelV1,
                                      container, folder, revision, now, calendar, collection);
    const QString rootStaging = inFolder(container, tunnelStagingName);
    // exists() follows links and is false for a link with no target, so the link itself is tested
    // as well.
    if (QFileInfo::exists(rootStaging) || QFileInfo(rootStaging).isSymLink())
        removeStatisticsFile(rootStaging, metricsLog());
    const QString pending = pendingDirectory(container);
    const auto read = readDocument(tunnelDocumentName, pending, calendar, now);
    // Tested before the move because adoptFile quarantines what it cannot decode; a pending file
    // that is unreadable or has a newer schema stays where it is.
    if (read.kind == ReadResult::Kind::document && read.document->isWritable())
        ConnectionMetricsStore::adoptFile(tunnelDocumentName, pending, Kind::pending, folder, revision, now, calendar, collection);
}

} // namespace

// These texts end the stored counter keys, so changing one would start a second counter beside the
// old one.
QString rawValue(SetupTimeBucket bucket)
{
    switch (bucket) {
    case SetupTimeBucket::under1s: return QStringLiteral("under1s");
    case SetupTimeBucket::oneToTwo: return QStringLiteral("oneToTwo");
    case SetupTimeBucket::twoToFive: return QStringLiteral("twoToFive");
    case SetupTimeBucket::fiveToTen: return QStringLiteral("fiveToTen");
    case SetupTimeBucket::tenPlus: return QStringLiteral("tenPlus");
    }
    return {};
}

// Each range includes its lower end: 1.0 gives oneToTwo, 4.99 gives twoToFive and 10 gives
// tenPlus. A negative time, after the clock was set back, falls into under1s.
SetupTimeBucket setupTimeBucket(double seconds)
{
    if (seconds < 1)
        return SetupTimeBucket::under1s;
    if (seconds < 2)
        return SetupTimeBucket::oneToTwo;
    if (seconds < 5)
        return SetupTimeBucket::twoToFive;
    if (seconds < 10)
        return SetupTimeBucket::fiveToTen;
    return SetupTimeBucket::tenPlus;
}

// These texts also end stored counter keys; connectFailed builds its key from them.
QString rawValue(ConnectFailureReason reason)
{
    switch (reason) {
    case ConnectFailureReason::configFetch: return QStringLiteral("configFetch");
    case ConnectFailureReason::tunnelStart: return QStringLiteral("tunnelStart");
    case ConnectFailureReason::other: return QStringLiteral("other");
    }
    return {};
}

// Finds the reason by comparing with rawValue, so a new reason must be added to this list too, or
// its text will not be recognised.
std::optional<ConnectFailureReason> connectFailureReason(const QString& raw)
{
    for (auto reason : {ConnectFailureReason::configFetch, ConnectFailureReason::tunnelStart, ConnectFailureReason::other})
        if (rawValue(reason) == raw)
            return reason;
    return std::nullopt;
}

// The text becomes the third field of a staged file's name and is read back by adoptedKind at a
// later open. It must hold no dot, because adoptStaged splits the name at dots and expects four
// fields.
QString ConnectionMetricsStore::rawValue(AdoptedKind kind)
{
    switch (kind) {
    case AdoptedKind::app: return QStringLiteral("app");
    case AdoptedKind::appV1: return QStringLiteral("appV1");
    case AdoptedKind::tunnel: return QStringLiteral("tunnel");
    case AdoptedKind::tunnelV1: return QStringLiteral("tunnelV1");
    case AdoptedKind::pending: return QStringLiteral("pending");
    }
    return {};
}

std::optional<ConnectionMetricsStore::AdoptedKind> ConnectionMetricsStore::adoptedKind(const QString& raw)
{
    for (auto kind : {AdoptedKind::app, AdoptedKind::appV1, AdoptedKind::tunnel, AdoptedKind::tunnelV1, AdoptedKind::pending})
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

// Turns the bytes of any adopted kind into a document that can be merged. The two v1 kinds are
// converted into new documents with a fresh id; the others must decode and have a schema this code
// may write. An empty result tells the caller not to count the file.
std::optional<AnalyticsDocument> ConnectionMetricsStore::decodeAs(AdoptedKind kind, const QByteArray& bytes, double now,
                                                                  const LedgerCalendar& calendar)
{
    switch (kind) {
    case AdoptedKind::appV1: return legacyConnectionStats(bytes, now);
    case AdoptedKind::tunnelV1: {
        const auto totals = AppGroup::ProtectedTimeTotals::decode(bytes);
        if (!totals)
            return std::nullopt;
        // The v1 totals hold just two figures: 3600 seconds and 4 sessions become protectedSeconds
        // 3600 and tunnelStarts 4, with no days or hours.
        AnalyticsDocument document(QUuid::createUuid(), now);
        document.counters[Key::protectedSeconds] = totals->seconds;
        document.counters[Key::tunnelStarts] = totals->sessions;
        return document;
    }
    case AdoptedKind::app:
    case AdoptedKind::tunnel:
    case AdoptedKind::pending: break;
    }
    auto document = AnalyticsDocument::decode(bytes, calendar, now);
    if (!document || !document->isWritable())
        return std::nullopt;
    return document;
}

// Moves one file into the account folder and adds its content to the collection. The caller must
// still merge and write it; until then the staged file on disk is what preserves the counts.
void ConnectionMetricsStore::adoptFile(const QString& name, const QString& sourceFolder, AdoptedKind kind,
                                       const QString& accountFolder, std::int64_t revision, double now,
                                       const LedgerCalendar& calendar, Collection& collection)
{
    // Gives a name such as adopted.7.tunnel.<uuid>, where 7 is the revision before the merge. The
    // fresh id matters because rename replaces an existing target without asking.
    const QString staged =
        QStringLiteral("adopted.%1.%2.%3").arg(revision).arg(rawValue(kind), QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QByteArray from = QFile::encodeName(inFolder(sourceFolder, name));
    const QByteArray to = QFile::encodeName(inFolder(accountFolder, staged));
    // A rename leaves the file in one place or the other, never in both. If it fails, the source
    // is untouched and nothing is collected.
    if (std::rename(from.constData(), to.constData()) != 0) {
        fail(QStringLiteral("metrics: adoption — moving %1 in failed, code=%2; retried at a later entry").arg(name).arg(errno));
        return;
    }
    // Read after the move, so what is counted is the very file that was moved, even if the source
    // was replaced just before.
    const FileRead read = readFile(staged, accountFolder);
    const auto document = read.kind == FileRead::Kind::data ? decodeAs(kind, read.bytes, now, calendar) : std::nullopt;
    if (!document) {
        quarantineUnreadable(staged, accountFolder);
        fail(QStringLiteral("metrics: adoption — %1 did not read after the move; moved to its slot, never counted").arg(name));
        return;
    }
    // Both lists grow together, so each file handed on for removal has its document in the merge.
    collection.documents.push_back(*document);
    collection.files.push_back(inFolder(accountFolder, staged));
    note(QStringLiteral("metrics: adoption — %1 history moved into the current account's container").arg(rawValue(kind)));
}

// Settles one pair at the root. A document that can be read wins over its v1 file; the v1 file is
// adopted only if no document is there or an unreadable one has been moved aside. If either file
// cannot be read yet, the pair waits for a later call.
void ConnectionMetricsStore::adoptRoot(const QString& documentName, AdoptedKind documentKind, const QString& earlierName,
                                       AdoptedKind earlierKind, const QString& container, const QString& accountFolder,
                                       std::int64_t revision, double now, const LedgerCalendar& calendar, Collection& collection)
{
    const auto notYet = [](const QString& name) {
        note(QStringLiteral("metrics: adoption — %1 at the root cannot be read yet; retried at a later entry").arg(name));
    };
    const auto root = readDocument(documentName, container, calendar, now);
    switch (root.kind) {
    case ReadResult::Kind::unavailable: notYet(documentName); return;
    case ReadResult::Kind::unreadable:
        // With the slot occupied the document stays, so the method must end here: going on would
        // count the v1 file while its document still stands beside it.
        if (!quarantineUnreadable(documentName, container)) {
            fail(
                QStringLiteral(
                    "metrics: adoption — %1 at the root is unreadable and its slot is occupied; left in place, its v1 file with it")
                    .arg(documentName));
            return;
        }
        fail(QStringLiteral("metrics: adoption — %1 at the root was unreadable; moved aside").arg(documentName));
        // The unreadable document is gone from the root now, so the case is the same as an absent
        // one.
        [[fallthrough]];
    case ReadResult::Kind::absent: {
        const FileRead earlier = readFile(earlierName, container);
        if (earlier.kind == FileRead::Kind::absent)
            return;
        if (earlier.kind == FileRead::Kind::unavailable) {
            notYet(earlierName);
            return;
        }
        // A trial decode before the move: a v1 file that fails it is set aside at the root and
        // does not enter the account folder.
        if (decodeAs(earlierKind, earlier.bytes, now, calendar)) {
            adoptFile(earlierName, container, earlierKind, accountFolder, revision, now, calendar, collection);
            return;
        }
        const bool moved = quarantineUnreadable(earlierName, container);
        fail(QStringLiteral("metrics: adoption — %1 at the root is unreadable; %2, never counted")
                 .arg(earlierName, moved ? QStringLiteral("moved aside") : QStringLiteral("left in place (slot occupied)")));
        return;
    }
    case ReadResult::Kind::document: break;
    }
    // Returns before the v1 file is looked at, so that file stays beside its document.
    if (!root.document->isWritable()) {
        note(QStringLiteral("metrics: adoption — %1 at the root has a newer schema; left where it is").arg(documentName));
        return;
    }
    const FileRead earlier = readFile(earlierName, container);
    switch (earlier.kind) {
    case FileRead::Kind::absent: break;
    case FileRead::Kind::unavailable: notYet(earlierName); return;
    // If the v1 file cannot be removed, the document must not move either: a later call would find
    // the v1 file alone, take the absent branch and count it. A v1 file that does not decode is
    // passed over here and set aside by that same branch later.
    case FileRead::Kind::data:
        // While the document exists a readable v1 file beside it is discarded, never counted.
        if (decodeAs(earlierKind, earlier.bytes, now, calendar)
            && !removeStatisticsFile(inFolder(container, earlierName), metricsLog()))
            return;
        break;
    }
    adoptFile(documentName, container, documentKind, accountFolder, revision, now, calendar, collection);
}

// Collects files that were moved in earlier but perhaps not merged. A file staged at revision 7 is
// merged while the document is still at 7, and just removed once the document is at 8. An empty
// optional tells open to write nothing: a write would raise the revision, and files not yet read
// would then look merged.
std::optional<ConnectionMetricsStore::Collection>
ConnectionMetricsStore::adoptStaged(const QString& accountFolder, std::int64_t revision, double now, const LedgerCalendar& calendar)
{
    Collection collection;
    const QByteArray path = QFile::encodeName(accountFolder);
    DIR* dir = ::opendir(path.constData());
    if (!dir) {
        // No folder yet means nothing was staged, which is not a failure, so open can go on.
        if (errno == ENOENT)
            return collection;
        fail(
            QStringLiteral("metrics: adoption — the container cannot be listed, code=%1; nothing written until it can").arg(errno));
        return std::nullopt;
    }
    QStringList names;
    while (const dirent* entry = ::readdir(dir))
        names.append(QFile::decodeName(entry->d_name));
    ::closedir(dir);
    // readdir gives no fixed order; sorting makes the order of the merges repeatable.
    names.sort();
    for (const QString& name : names) {
        // Names that do not have exactly this form are left alone, and so are those with an
        // unknown kind or a revision that does not parse.
        const QStringList fields = name.split(QLatin1Char('.'));
        if (!name.startsWith(QStringLiteral("adopted.")) || fields.size() != 4)
            continue;
        const auto staged = parseSeriesKey(fields[1]);
        const auto kind = adoptedKind(fields[2]);
        if (!staged || !kind)
            continue;
        if (*staged < revision) {
            // Merged by a write that already happened.
            removeStatisticsFile(inFolder(accountFolder, name), metricsLog());
            continue;
        }
        const FileRead read = readFile(name, accountFolder);
        // The file went away between the listing and the read, so there is nothing to merge.
        if (read.kind == FileRead::Kind::absent)
            continue;
        if (read.kind == FileRead::Kind::unavailable) {
            note(QStringLiteral("metrics: adoption — an adopted file cannot be read yet; nothing written until it can"));
            return std::nullopt;
        }
        if (auto document = decodeAs(*kind, read.bytes, now, calendar)) {
            collection.documents.push_back(std::move(*document));
            collection.files.push_back(inFolder(accountFolder, name));
        } else {
            // Unlike a file that cannot be read yet, a broken one does not stop the rest from
            // being collected.
            quarantineUnreadable(name, accountFolder);
            fail(QStringLiteral("metrics: adoption — an adopted file no longer reads; moved to its slot, never counted"));
        }
    }
    return collection;
}

// Loads an account's document and merges in whatever can be adopted. An empty optional means the
// files cannot be read yet and the caller should try again later. Otherwise writable tells whether
// save may write, and adopted lists the files whose removal is still due.
std::optional<ConnectionMetricsStore::Loaded> ConnectionMetricsStore::open(const QString& name, const QString& container,
                                                                           double now, const LedgerCalendar& calendar)
{
    const QString folder = accountDirectory(name, container);
    // What writes killed half-way left behind: nothing else ever removes it.
    SharedFile::sweepTemporaries(inFolder(folder, appDocumentName), now);
    SharedFile::sweepTemporaries(inFolder(analyticsDirectory(container), currentPointerName), now);
    const auto fresh = [&] { return AnalyticsDocument(QUuid::createUuid(), now); };
    std::optional<AnalyticsDocument> existing;
    const auto read = readDocument(appDocumentName, folder, calendar, now);
    switch (read.kind) {
    case ReadResult::Kind::absent: break;
    case ReadResult::Kind::unreadable:
        if (!quarantineUnreadable(appDocumentName, folder)) {
            fail(QStringLiteral("metrics: analytics-app.json is unreadable and its .unreadable slot is occupied — left in place, "
                                "counting in memory only"));
            return Loaded{fresh(), false, {}};
        }
        fail(QStringLiteral("metrics: analytics-app.json was unreadable — moved aside, starting a new document"));
        break;
    case ReadResult::Kind::unavailable:
        note(QStringLiteral("metrics: analytics-app.json exists but cannot be read yet — counting in memory, nothing written"));
        return std::nullopt;
    case ReadResult::Kind::document:
        if (!read.document->isWritable()) {
            note(QStringLiteral("metrics: analytics-app.json has schema %1, newer than %2 — read, never written")
                     .arg(read.document->schema)
                     .arg(AnalyticsDocument::currentSchema));
            return Loaded{*read.document, false, {}};
        }
        existing = read.document;
        break;
    }
    // Without a document the revision is 0, so every file staged at 0 or above counts as not yet
    // merged.
    const std::int64_t revision = existing ? existing->revision : 0;
    // Must come before adoptEarlier, which puts new files into the same folder at this revision:
    // the other way round, this listing would find them and count them twice.
    auto collection = adoptStaged(folder, revision, now, calendar);
    if (!collection)
        return std::nullopt;
    adoptEarlier(container, folder, revision, now, calendar, *collection);
    // Nothing to merge, so no write is needed; a new document, in contrast, is written even
    // without adopted files.
    if (existing && collection->files.empty())
        return Loaded{*existing, true, {}};

    AnalyticsDocument base = existing ? *existing : fresh();
    for (const auto& document : collection->documents)
        base = base.merge(document);
    const auto written = writeDocument(base, appDocumentName, folder, now, calendar);
    if (!written) {
        fail(QString::fromUtf8(writeFailed));
        // The merged counts go on in memory and the files stay listed. On disk the revision has
        // not moved, so after a restart the same files are merged again into the old document.
        return Loaded{base, true, collection->files};
    }
    if (collection->files.empty())
        return Loaded{*written, true, {}};
    return Loaded{*written, true, confirmAndRemove(*written, folder, collection->files, now, calendar)};
}

ConnectionMetricsStore::ConnectionMetricsStore(std::optional<QString> container, Now now, CalendarFactory calendar,
                                               bool lookUpContainer)
    : now_(std::move(now)), calendar_(std::move(calendar)),
      appGroup_(container ? container : (lookUpContainer ? AppGroup::containerURL() : std::nullopt))
{
    std::optional<QString> name;
    if (appGroup_) {
        const auto pointer = readPointer(*appGroup_);
        if (pointer.kind == Pointer::Kind::current)
            name = pointer.name;
    }
    // Set before open is tried, so events have a document to count into even when there is no
    // account or its files cannot be read yet.
    document_ = newDocument();
    if (!name)
        return;
    // Set even if open fails below, because save needs the name to try again.
    account_ = name;
    if (const auto loaded = open(*name, *appGroup_, now_(), calendar_())) {
        document_ = loaded->document;
        adopted_ = loaded->adopted;
        persistence_ = loaded->writable ? Persistence::writable : Persistence::readOnly;
    } else {
        persistence_ = Persistence::unloaded;
    }
}

AnalyticsDocument ConnectionMetricsStore::newDocument() const
{
    return AnalyticsDocument(QUuid::createUuid(), now_());
}

QString ConnectionMetricsStore::folder() const
{
    return accountDirectory(*account_, *appGroup_);
}

// Writes document_ to the current account's folder if the state allows it. Every early return
// leaves unsaved_ as it was, so syncAccount and releaseAccount can try once more before they leave
// the account.
void ConnectionMetricsStore::save()
{
    if (!account_ || !appGroup_)
        return;
    switch (persistence_) {
    case Persistence::noAccount:
    case Persistence::readOnly: return;
    case Persistence::writable: break;
    case Persistence::unloaded: {
        const auto loaded = open(*account_, *appGroup_, now_(), calendar_());
        if (!loaded)
            return;
        // Counts made while the file could not be read are held in document_; merging adds them to
        // the history on disk instead of replacing it.
        document_ = loaded->document.merge(document_);
        adopted_ = loaded->adopted;
        if (!loaded->writable || !document_.isWritable()) {
            persistence_ = Persistence::readOnly;
            return;
        }
        persistence_ = Persistence::writable;
        break;
    }
    }
    const double now = now_();
    const LedgerCalendar calendar = calendar_();
    const auto written = writeDocument(document_, appDocumentName, folder(), now, calendar);
    if (!written) {
        fail(QString::fromUtf8(writeFailed));
        return;
    }
    // Only now, after a write that contains their counts, may the adopted files go.
    if (!adopted_.empty())
        adopted_ = confirmAndRemove(*written, folder(), adopted_, now, calendar);
    // The written copy carries the new revision, which load puts into the names of the files it
    // stages. With the old one, the next open would take such a file for merged and delete it
    // uncounted.
    document_ = *written;
    unsaved_ = false;
}

// Follows the account pointer before each event. If the account has changed, the old one is saved
// first, then all state is replaced; if not, nothing is touched.
void ConnectionMetricsStore::syncAccount()
{
    if (!appGroup_)
        return;
    const auto pointer = readPointer(*appGroup_);
    std::optional<QString> next;
    switch (pointer.kind) {
    // A pointer that cannot be read now says nothing about a change, so the present account is
    // kept.
    case Pointer::Kind::unavailable: return;
    case Pointer::Kind::absent:
    case Pointer::Kind::malformed:
        // With an account in hand, a missing or malformed pointer means leaving it: next stays
        // empty and the store goes on without an account.
        if (!account_)
            return;
        break;
    case Pointer::Kind::current:
        if (account_ == pointer.name)
            return;
        next = pointer.name;
        break;
    }
    // Must run while account_ still names the old account, because save takes its folder from
    // there.
    if (unsaved_ || persistence_ == Persistence::unloaded)
        save();
    // The start belongs to the old account; kept, it could record a setup time for the new one.
    pendingConnectStart_.reset();
    const double now = now_();
    const LedgerCalendar calendar = calendar_();
    account_ = next;
    adopted_.clear();
    unsaved_ = false;
    // An empty document keeps the old account's counts out of the new one, even if open fails and
    // save later merges document_ into what it loads.
    document_ = AnalyticsDocument(QUuid::createUuid(), now);
    if (!next) {
        persistence_ = Persistence::noAccount;
    } else if (const auto loaded = open(*next, *appGroup_, now, calendar)) {
        document_ = loaded->document;
        adopted_ = loaded->adopted;
        persistence_ = loaded->writable ? Persistence::writable : Persistence::readOnly;
    } else {
        persistence_ = Persistence::unloaded;
    }
    note(QStringLiteral("metrics: the current account changed — %1")
             .arg(next ? QStringLiteral("its container loaded") : QStringLiteral("none current, nothing is written")));
}

// Adopts files that appeared at the root or in the pending folder after open. It runs only in the
// writable state; for an unloaded account, open does this work when save tries it again.
void ConnectionMetricsStore::load()
{
    if (persistence_ != Persistence::writable || !account_ || !appGroup_)
        return;
    Collection collection;
    adoptEarlier(*appGroup_, folder(), document_.revision, now_(), calendar_(), collection);
    if (collection.files.empty())
        return;
    for (const auto& document : collection.documents)
        document_ = document_.merge(document);
    // Added to the list, not put in its place: files whose removal failed earlier may still be
    // waiting there.
    adopted_.insert(adopted_.end(), collection.files.begin(), collection.files.end());
    unsaved_ = true;
    save();
}

// Adds one in memory and leaves the write to the caller, so connectSucceeded can count two keys
// with a single save. connectFailed also passes a series key, Key::failures, under which the chart
// looks for failures.
void ConnectionMetricsStore::count(const QString& key, const std::optional<QString>& seriesKey)
{
    document_.add(1, key, seriesKey, std::nullopt, now_(), calendar_());
    unsaved_ = true;
}

void ConnectionMetricsStore::connectStarted()
{
    syncAccount();
    load();
    // Set after syncAccount, which clears it on a change of account. The start is held only in
    // memory, so it does not survive a restart, and a second start replaces the first.
    pendingConnectStart_ = now_();
    note(QStringLiteral("metrics: connectStarted"));
}

void ConnectionMetricsStore::connectSucceeded()
{
    syncAccount();
    load();
    if (!pendingConnectStart_) {
        note(
            QStringLiteral(
                "metrics: connectSucceeded ignored — no pending start (relaunch onto a live tunnel), nothing counted, successes=%1")
                .arg(counter(document_, Key::connectSuccesses)));
        return;
    }
    // A start at 100.0 and a success at 103.4 give 3.4 seconds, which is not under 2 but under 5,
    // so the bucket is twoToFive.
    const double seconds = now_() - *pendingConnectStart_;
    const SetupTimeBucket bucket = setupTimeBucket(seconds);
    const QString bucketKey = Key::setupPrefix + halvo::rawValue(bucket);
    count(Key::connectSuccesses);
    count(bucketKey);
    // Each start pays for one success; a repeated report finds no start and is ignored above.
    pendingConnectStart_.reset();
    save();
    note(QStringLiteral("metrics: connectSucceeded — setupSeconds=%1 bucket=%2 bucketCount=%3 successes=%4")
             .arg(QString::number(seconds, 'f', 2), halvo::rawValue(bucket))
             .arg(counter(document_, bucketKey))
             .arg(counter(document_, Key::connectSuccesses)));
}

// Counts a failure even without a pending start, unlike connectSucceeded, and ends a pending one
// so that a later success cannot be timed from it.
void ConnectionMetricsStore::connectFailed(ConnectFailureReason reason)
{
    syncAccount();
    load();
    const QString key = Key::connectFailurePrefix + halvo::rawValue(reason);
    count(key, Key::failures);
    pendingConnectStart_.reset();
    save();
    std::int64_t total = 0;
    for (auto each : {ConnectFailureReason::configFetch, ConnectFailureReason::tunnelStart, ConnectFailureReason::other})
        total = saturatingAdd(total, counter(document_, Key::connectFailurePrefix + halvo::rawValue(each)));
    note(QStringLiteral("metrics: connectFailed — reason=%1 reasonCount=%2 totalFailures=%3")
             .arg(halvo::rawValue(reason))
             .arg(counter(document_, key))
             .arg(total));
}

void ConnectionMetricsStore::configFetch(bool ok)
{
    syncAccount();
    load();
    count(ok ? Key::configFetchSuccesses : Key::configFetchFailures);
    save();
    note(QStringLiteral("metrics: configFetch — %1 ok=%2 fail=%3")
             .arg(ok ? QStringLiteral("ok") : QStringLiteral("fail"))
             .arg(counter(document_, Key::configFetchSuccesses))
             .arg(counter(document_, Key::configFetchFailures)));
}

void ConnectionMetricsStore::reconnect()
{
    syncAccount();
    load();
    count(Key::reconnects);
    save();
    note(QStringLiteral("metrics: reconnect — count=%1").arg(counter(document_, Key::reconnects)));
}

// Counts nothing itself, but syncAccount and load can still write. A missing counter is shown as
// 0.
void ConnectionMetricsStore::logSnapshot()
{
    syncAccount();
    load();
    const auto c = [&](const QString& key) { return QString::number(counter(document_, key)); };
    note(QStringLiteral("metrics snapshot — setup[<1s=%1 1-2s=%2 2-5s=%3 5-10s=%4 >=10s=%5] connectOK=%6 "
                        "connectFail[cfg=%7 tun=%8 other=%9] configFetch[ok=%10 fail=%11] reconnects=%12")
             .arg(c(Key::setupUnder1s), c(Key::setupOneToTwo), c(Key::setupTwoToFive), c(Key::setupFiveToTen), c(Key::setupTenPlus),
                  c(Key::connectSuccesses), c(Key::connectFailureConfigFetch), c(Key::connectFailureTunnelStart),
                  c(Key::connectFailureOther))
             .arg(c(Key::configFetchSuccesses), c(Key::configFetchFailures), c(Key::reconnects)));
}

// Erases the current account's history and starts a new document for the same account; the pointer
// is not changed. A pending start is dropped even when no account is current.
void ConnectionMetricsStore::resetStatistics()
{
    syncAccount();
    load();
    pendingConnectStart_.reset();
    if (!account_ || !appGroup_) {
        note(QStringLiteral("metrics: statistics reset — no account is current, nothing to erase"));
        return;
    }
    const QByteArray path = QFile::encodeName(folder());
    // Everything in the folder goes, not just the app's document: a staged file or the tunnel's
    // document left here would bring old counts back. The names are gathered first because
    // deleting during readdir leaves open which entries it still returns.
    if (DIR* dir = ::opendir(path.constData())) {
        QStringList names;
        while (const dirent* entry = ::readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (name != QLatin1String(".") && name != QLatin1String(".."))
                names.append(name);
        }
        ::closedir(dir);
        for (const QString& name : names)
            removeStatisticsFile(inFolder(folder(), name), metricsLog());
    } else {
        fail(QStringLiteral("metrics: statistics reset — the container cannot be listed, code=%1").arg(errno));
    }
    adopted_.clear();
    document_ = newDocument();
    // Without this, save would return at once for a read-only account, and for an unloaded one it
    // would call open again instead of simply writing the new document.
    persistence_ = Persistence::writable;
    save();
    note(QStringLiteral("metrics: statistics reset — the current account's container erased"));
}

// Uses document_ from memory, so counts whose write failed still show. The tunnel's document is
// only read here; if there is none, the snapshot is built from the app's alone.
AnalyticsSnapshot ConnectionMetricsStore::analytics()
{
    syncAccount();
    load();
    if (!account_ || !appGroup_)
        return AnalyticsSnapshot::empty();
    const double now = now_();
    const LedgerCalendar calendar = calendar_();
    const auto tunnel = readDocument(tunnelDocumentName, folder(), calendar, now);
    return AnalyticsSnapshot::build(document_, tunnel.document, now, calendar);
}

// Puts the store into a state without an account. It does not clear pendingConnectStart_, so both
// callers do that first.
void ConnectionMetricsStore::reset(Persistence persistence)
{
    account_.reset();
    adopted_.clear();
    unsaved_ = false;
    document_ = newDocument();
    persistence_ = persistence;
}

void ConnectionMetricsStore::releaseAccount()
{
    syncAccount();
    load();
    // Has to come before reset, which drops both the document and the account name that save
    // needs.
    if (unsaved_ || persistence_ == Persistence::unloaded)
        save();
    pendingConnectStart_.reset();
    // If the pointer stayed, the next event's syncAccount would load the account again.
    if (appGroup_)
        clearPointer(*appGroup_);
    reset(Persistence::noAccount);
    note(QStringLiteral("metrics: signed out — the account's container kept, none current"));
}

// Clears the pointer whichever account is current, then removes the folder that belongs to
// accountId. Unlike releaseAccount it makes no last save of its own.
void ConnectionMetricsStore::removeAccount(const QString& accountId)
{
    syncAccount();
    load();
    pendingConnectStart_.reset();
    if (!appGroup_)
        return;
    // Cleared before the folder goes, so a stop in between leaves a folder without a pointer, not
    // a pointer to a missing folder.
    clearPointer(*appGroup_);
    reset(Persistence::noAccount);
    if (removeStatisticsFile(accountDirectory(accountFolderName(accountId), *appGroup_), metricsLog()))
        note(QStringLiteral("metrics: account deleted — its container removed, none current"));
}

} // namespace halvo
