/*
 * Keeps one routing list on disk beside a JSON state file, and hands the list out once its digest
 * and its content both pass. Verification accepts the stored list, installs the bundled seed in
 * its place, or returns an empty result, which means full tunnel. The refresh fetches a manifest,
 * then the list it names, and replaces the stored file after the same checks. Both paths meet in
 * the state file, and both write the list before the state that names it: an interruption between
 * the two shows up as a digest mismatch, and the next verification falls back to the seed.
 */
#include "services/vpn/rule_set_store.h"

#include "services/networking/pinned_session.h"
#include "services/networking/url_error.h"
#include "services/vpn/rule_set_inspector.h"
#include "services/vpn/rule_set_seed.h"
#include "shared/app_group.h"
#include "shared/build_settings.h"
#include "shared/halvo_log.h"
#include "shared/json_validity.h"
#include "shared/shared_file.h"
#include "shared/unimplemented.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace halvo {

namespace {

const QLoggingCategory& log()
{
    return HalvoLog::category("ruleset");
}
// Decodes as UTF-8 because the log lines contain dashes outside ASCII.
QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}
void error(const char* line)
{
    HalvoLog::error(log(), text(line));
}
void notice(const char* line)
{
    HalvoLog::notice(log(), text(line));
}

// A zero number becomes EIO, so a failure that left errno unset is not reported as error 0, which
// reads as success.
std::system_error posixError(int number)
{
    return std::system_error(number ? number : EIO, std::generic_category());
}

QString tag()
{
    return text(RuleSetStore::listTag);
}

// None means the file could not be opened or read to its end; an empty file gives an empty array.
// The error check after readAll matters because readAll itself returns whatever it got, with no
// sign of a failure midway.
std::optional<QByteArray> readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// Compares hosts as QUrl parses them, so "dev:8443" is reduced to "dev" and letter case is evened
// out on both sides. An empty rules host matches nothing; without that test, it would equal the
// empty host of a malformed URL.
bool sameHost(const QString& rulesHost, const QUrl& url)
{
    // A development rules host may carry a port; only the host name is compared.
    const QString host = QUrl(text("https://") + rulesHost).host();
    return !host.isEmpty() && url.host() == host;
}

} // namespace

// Fields without a value are left out instead of written as null; decode reads both forms as none.
QByteArray RuleSetStore::State::encode() const
{
    QJsonObject o;
    if (sha256)
        o.insert(text("sha256"), *sha256);
    if (manifestETag)
        o.insert(text("manifestETag"), *manifestETag);
    if (checkedAt)
        o.insert(text("checkedAt"), checkedAt->referenceSeconds());
    if (unusableSHA256)
        o.insert(text("unusableSHA256"), *unusableSHA256);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<RuleSetStore::State> RuleSetStore::State::decode(const QByteArray& bytes)
{
    // Needed because fromJson turns broken text into a null document whose object() is empty,
    // which would pass as a valid State with nothing set.
    if (!JsonValidity::isObjectDocument(bytes))
        return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    State s;
    bool ok = true;
    // Missing and null both leave the field empty, while any other non-string spoils the whole
    // state: {"sha256": null} decodes to a State without a digest, {"sha256": 5} to none.
    // verifyOrSeed treats none like a missing file and turns to the seed.
    const auto string = [&](const char* key, std::optional<QString>& into) {
        const QJsonValue v = o.value(text(key));
        if (v.isString())
            into = v.toString();
        else if (!v.isUndefined() && !v.isNull())
            ok = false;
    };
    string("sha256", s.sha256);
    string("manifestETag", s.manifestETag);
    string("unusableSHA256", s.unusableSHA256);
    const QJsonValue checked = o.value(text("checkedAt"));
    if (checked.isDouble())
        s.checkedAt = SecondsDate::fromReferenceSeconds(checked.toDouble());
    else if (!checked.isUndefined() && !checked.isNull())
        ok = false;
    if (!ok)
        return std::nullopt;
    return s;
}

// One unreadable element does not cost the others: of three entries with one broken, two are
// returned and skipped is 1. The refresh logs that count.
std::optional<RuleSetStore::Manifest> RuleSetStore::Manifest::decode(const QByteArray& bytes)
{
    if (!JsonValidity::isObjectDocument(bytes))
        return std::nullopt;
    const QJsonValue list = QJsonDocument::fromJson(bytes).object().value(text("rule_sets"));
    if (!list.isArray())
        return std::nullopt;
    Manifest m;
    for (const QJsonValue& element : list.toArray()) {
        try {
            m.ruleSets.push_back(DomesticRuleSetDescriptor::decode(element));
        } catch (const std::exception&) {
            ++m.skipped;
        }
    }
    return m;
}

RuleSetStore::RuleSetStore(Environment environment, QString rulesHost, QString seedSHA256)
    : env_(std::move(environment)), rulesHost_(std::move(rulesHost)), seedSHA256_(std::move(seedSHA256))
{
}

// The list and its state sit side by side under the same base name, halvo-allow-ru.srs and
// halvo-allow-ru.json. A missing directory passes through as none, which callers must test before
// any file work.
std::optional<QString> RuleSetStore::listURL(const std::optional<QString>& directory)
{
    if (!directory)
        return std::nullopt;
    return QDir(*directory).filePath(tag() + text(".srs"));
}

std::optional<QString> RuleSetStore::stateURL(const std::optional<QString>& directory)
{
    if (!directory)
        return std::nullopt;
    return QDir(*directory).filePath(tag() + text(".json"));
}

std::optional<RuleSetStore::State> RuleSetStore::readState(const QString& stateURL)
{
    const auto bytes = readAll(stateURL);
    return bytes ? State::decode(*bytes) : std::nullopt;
}

// The hex is lower-case, so whatever is compared with it must be lower-case too: seedSHA256_ has
// to be given that way, and the refresh lowers the manifest's digest first.
QString RuleSetStore::digest(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Rethrows the stored exception to sort it by type, so the pointer must not be null. The
// std::exception handler has to stay below the std::system_error one, which derives from it;
// otherwise error number 28 would lose its "POSIX 28" form. Anything not derived from
// std::exception ends as "unknown 0".
QString RuleSetStore::errorText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const URLError& e) {
        return text("URLError ") + QString::number(e.number());
    } catch (const std::system_error& e) {
        return text("POSIX ") + QString::number(e.code().value());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what()) + text(" 0");
    } catch (...) {
    }
    return text("unknown 0");
}

// POSIX rename replaces an existing target in one step, which QFile::rename refuses to do, so a
// reader finds either the old list or the new one. Both paths must be on one file system.
void RuleSetStore::posixCommit(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw posixError(errno);
}

bool RuleSetStore::writeStateFile(const State& state, const QString& stateURL, QString* failure)
{
    QSaveFile file(stateURL);
    const QByteArray bytes = state.encode();
    // QSaveFile collects the bytes in a temporary file and puts it in place at commit(). If any of
    // the three steps fails, the rest are skipped, the old state stays and the destructor discards
    // the temporary.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) {
        SharedFile::sweepSaveFileTemporaries(stateURL);
        return true;
    }
    if (failure)
        *failure = text("QFileDevice ") + QString::number(int(file.error()));
    return false;
}

// For callers that carry on whether or not the write succeeds. Where the next step depends on the
// new state being on disk, writeStateFile is called directly and its result tested.
void RuleSetStore::writeState(const State& state, const QString& stateURL)
{
    QString failure;
    if (!writeStateFile(state, stateURL, &failure))
        HalvoLog::error(log(), text("ruleset: state write failed (%1)").arg(failure));
}

// Writes the bytes to a hidden temporary and then commits it over the list. Throws on any failure,
// with the old list still in place; the caller is responsible for writing the matching state
// afterwards.
void RuleSetStore::installList(const QByteArray& bytes, const QString& listURL)
{
    const QFileInfo list(listURL);
    if (!QDir().mkpath(list.absolutePath()))
        throw posixError(errno);
    // The temporary is in the list's own directory so that the commit is a rename within one file
    // system. The UUID gives each install its own name.
    const QString temporary = QDir(list.absolutePath())
                                  .filePath(text(".") + list.fileName() + text(".")
                                            + QUuid::createUuid().toString(QUuid::WithoutBraces) + text(".tmp"));
    try {
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw posixError(errno);
        // flush() pushes Qt's buffer out here, so that a full disk is noticed before the commit
        // and not at close(), which returns nothing.
        if (file.write(bytes) != bytes.size() || !file.flush())
            throw posixError(errno);
        file.close();
        env_.commit(temporary, listURL);
    } catch (...) {
        QFile::remove(temporary);
        throw;
    }
    // What installs killed before their commit left.
    SharedFile::sweepUuidTemporaries(listURL);
}

// Returns one entry, or none for full tunnel. The list is read, hashed and inspected again on each
// call, so a file changed since it was installed is not handed out. A seed that gets installed
// leaves the same pair of files as a downloaded list.
std::vector<RuleSetStore::VerifiedRuleSet> RuleSetStore::verifyOrSeed(const QString& listURL, const QString& stateURL)
{
    const auto state = readState(stateURL);
    const std::optional<QString> marked = state ? state->unusableSHA256 : std::nullopt;
    // The stored list is a candidate only if the state names it and it is not the marked one. With
    // no mark, the comparison of an empty optional with a digest counts as different, so the list
    // goes on to the digest check.
    if (state && state->sha256 && marked != state->sha256) {
        const QString stored = *state->sha256;
        if (const auto bytes = readAll(listURL); bytes && digest(*bytes) == stored) {
            try {
                RuleSetInspector::inspect(*bytes);
                return {VerifiedRuleSet{{tag(), listURL}, stored}};
            } catch (const RuleSetInspector::Refusal& refusal) {
                HalvoLog::error(
                    log(),
                    text("ruleset: the stored list is refused (%1) — the seed replaces it (T-ROUTE-9)").arg(refusal.reason()));
            }
        }
    }
    const auto seed = env_.seed ? env_.seed() : std::nullopt;
    if (!seed || digest(*seed) != seedSHA256_) {
        error("ruleset: bundled seed missing or failed verification — full tunnel");
        return {};
    }
    // Tested before anything is installed, so the list and state on disk stay as they are. Full
    // tunnel then lasts until the mark is lifted or moved, or a refresh brings in a different
    // list.
    if (marked == seedSHA256_) {
        error("ruleset: the bundled seed is the list a Smart start failed on — full tunnel (T-ROUTE-6)");
        return {};
    }
    try {
        RuleSetInspector::inspect(*seed);
    } catch (const RuleSetInspector::Refusal& refusal) {
        HalvoLog::error(log(), text("ruleset: the bundled seed is refused (%1) — full tunnel (T-ROUTE-9)").arg(refusal.reason()));
        return {};
    }
    try {
        installList(*seed, listURL);
    } catch (...) {
        HalvoLog::error(log(), text("ruleset: seed install failed (%1) — full tunnel").arg(errorText(std::current_exception())));
        return {};
    }
    // A fresh state drops the ETag and the check time on purpose. With the old ETag the server
    // could answer 304 and the seed would stay; without both, the next refresh is due at once and
    // gets the full manifest. The mark is carried over so that the refused list is not downloaded
    // again.
    State fresh;
    fresh.sha256 = seedSHA256_;
    fresh.unusableSHA256 = marked;
    QString failure;
    if (!writeStateFile(fresh, stateURL, &failure)) {
        HalvoLog::error(log(), text("ruleset: seed install failed (%1) — full tunnel").arg(failure));
        return {};
    }
    notice("ruleset: seed installed — digest verified");
    return {VerifiedRuleSet{{tag(), listURL}, seedSHA256_}};
}

// Turns a refusal reported by the tunnel into an unusable mark, provided it names the list now
// stored. A refusal of an earlier list is dropped, since marking it would overwrite the single
// mark the state can hold.
void RuleSetStore::consumeRefusedLists(const QString& stateURL)
{
    const auto refused = env_.takeRefusedLists ? env_.takeRefusedLists() : std::nullopt;
    if (!refused)
        return;
    const auto state = readState(stateURL);
    if (state && state->sha256 && refused->contains(*state->sha256)) {
        notice("ruleset: the tunnel refused a start with the list and came up without it (T-ROUTE-8)");
        mark(*state->sha256);
        return;
    }
    notice("ruleset: the tunnel's refused-list marker names a list no longer in place — dropped (T-ROUTE-8)");
}

QCoro::Task<std::vector<RuleSetStore::VerifiedRuleSet>> RuleSetStore::verifiedRuleSets()
{
    const auto directory = env_.directory();
    const auto list = listURL(directory);
    const auto state = stateURL(directory);
    if (!list || !state) {
        error("ruleset: App Group container unavailable — full tunnel");
        co_return std::vector<VerifiedRuleSet>{};
    }
    // Must come before verifyOrSeed: a list the tunnel has just refused is then marked and
    // replaced within this same call instead of being handed out once more.
    consumeRefusedLists(*state);
    co_return verifyOrSeed(*list, *state);
}

// Records the digest, then lets verifyOrSeed act on it. If list A is stored and A is marked, the
// seed S is installed and the state becomes sha256 S, unusable A. If the mark names another
// digest, a sound stored list stays.
void RuleSetStore::mark(const QString& sha256)
{
    const auto directory = env_.directory();
    const auto list = listURL(directory);
    const auto stateFile = stateURL(directory);
    if (!list || !stateFile)
        return;
    // An unreadable state still gets the mark, on an otherwise empty State.
    State state = readState(*stateFile).value_or(State{});
    state.unusableSHA256 = sha256;
    QString failure;
    if (!writeStateFile(state, *stateFile, &failure)) {
        HalvoLog::error(log(), text("ruleset: could not mark the list unusable (%1)").arg(failure));
        // verifyOrSeed reads the mark back from the file, so without a successful write it would
        // accept the same list again.
        return;
    }
    notice("ruleset: list marked unusable — a Smart start failed on it (T-ROUTE-6)");
    // Called for its effect on disk; the result is not needed here, as verifiedRuleSets computes
    // its own.
    verifyOrSeed(*list, *stateFile);
}

QCoro::Task<void> RuleSetStore::markUnusable(QString sha256)
{
    mark(sha256);
    co_return;
}

// Lifts the mark only if it still names this digest, so a late call for list A leaves a newer mark
// on B alone. Afterwards both verification and refresh accept the list again.
QCoro::Task<void> RuleSetStore::clearUnusable(QString sha256)
{
    const auto stateFile = stateURL(env_.directory());
    if (!stateFile)
        co_return;
    auto state = readState(*stateFile);
    if (!state || state->unusableSHA256 != sha256)
        co_return;
    state->unusableSHA256.reset();
    writeState(*state, *stateFile);
    notice("ruleset: unusable mark lifted (T-ROUTE-6)");
}

QCoro::Task<void> RuleSetStore::refreshIfDue()
{
    // A call made while an earlier refresh waits for a download returns at once, without waiting
    // for it. The flag is set before the first suspension, and the catch below makes sure it is
    // reset after a failure too.
    if (isRefreshing_)
        co_return;
    isRefreshing_ = true;
    const auto directory = env_.directory();
    const auto list = listURL(directory);
    const auto state = stateURL(directory);
    if (list && state) {
        try {
            co_await refreshSteps(*list, *state);
        } catch (...) {
            // Every failure is logged where it happens; nothing reaches the caller.
        }
    }
    isRefreshing_ = false;
}

// None covers a fetch that threw. An answer with an error status is still an answer, so callers
// must check the status code themselves.
QCoro::Task<std::optional<HTTPResult>> RuleSetStore::fetchOrLog(URLRequest request, std::int64_t cap, QString what)
{
    try {
        HTTPResult result = co_await env_.fetch(request, cap);
        co_return result;
    } catch (...) {
        HalvoLog::error(log(),
                        text("ruleset: refresh failed — %1 %2; current list kept").arg(what, errorText(std::current_exception())));
    }
    co_return std::nullopt;
}

QCoro::Task<void> RuleSetStore::refreshSteps(QString listFile, QString stateFile)
{
    State state = readState(stateFile).value_or(State{});
    const SecondsDate now = env_.now();
    // A check time in the future, left by a clock that was since set back, does not hold off the
    // refresh. Otherwise, a check at second 1000000 blocks the next until 1259200.
    if (state.checkedAt && *state.checkedAt <= now
        && now.referenceSeconds() - state.checkedAt->referenceSeconds() < refreshInterval)
        co_return;
    // Recorded before the first download, so a refresh that fails also waits the full interval
    // instead of going to the network on each call. A failed write here does not stop the refresh.
    state.checkedAt = now;
    if (QString failure; !writeStateFile(state, stateFile, &failure))
        HalvoLog::error(log(), text("ruleset: could not record the check time (%1)").arg(failure));

    URLRequest manifestRequest;
    manifestRequest.url = QUrl(text("https://") + rulesHost_ + text("/v1/manifest.json"));
    manifestRequest.timeoutInterval = std::chrono::seconds(15);
    manifestRequest.setValue("application/json", "Accept");
    // The ETag is saved once the state names the published list, so a 304 leaves nothing to
    // download.
    if (state.manifestETag)
        manifestRequest.setValue(state.manifestETag->toUtf8(), "If-None-Match");
    const QString manifestName = text("manifest");
    const std::optional<HTTPResult> fetched = co_await fetchOrLog(manifestRequest, manifestCap, manifestName);
    if (!fetched)
        co_return;
    const HTTPResult& manifestAnswer = *fetched;
    const int status = manifestAnswer.response.statusCode;
    if (status == 304) {
        notice("ruleset: refresh — manifest not modified (304)");
        co_return;
    }
    if (status != 200) {
        HalvoLog::error(log(), text("ruleset: refresh failed — manifest HTTP %1; current list kept").arg(status));
        co_return;
    }
    const auto manifest = Manifest::decode(manifestAnswer.data);
    const char* unreadable = "ruleset: refresh failed — manifest unreadable or has no entry for the list; current list kept";
    if (!manifest) {
        error(unreadable);
        co_return;
    }
    if (manifest->skipped >= 1)
        HalvoLog::notice(log(), text("ruleset: manifest — %1 entr(ies) skipped, unreadable").arg(manifest->skipped));
    // Points into manifest, which stays in the coroutine's frame across the next download. If
    // several entries carry the tag, the first one wins.
    const DomesticRuleSetDescriptor* entry = nullptr;
    for (const auto& candidate : manifest->ruleSets) {
        if (candidate.tag == tag()) {
            entry = &candidate;
            break;
        }
    }
    if (!entry) {
        error(unreadable);
        co_return;
    }
    const auto etagHeader = manifestAnswer.response.value("ETag");
    const std::optional<QString> etag = etagHeader ? std::optional(QString::fromUtf8(*etagHeader)) : std::nullopt;
    const QString published = entry->sha256.toLower();
    const QUrl artifactURL(entry->url, QUrl::StrictMode);

    // The state may have changed during the manifest download, through a mark or a seed install.
    // Working on from the earlier copy would write the old values back.
    State current = readState(stateFile).value_or(state);
    if (current.sha256 == published) {
        current.manifestETag = etag;
        writeState(current, stateFile);
        notice("ruleset: refresh — list current (digest matches)");
        co_return;
    }
    // Returns without storing the ETag, so the next due check receives the full manifest and
    // compares again. With the ETag stored, a 304 would hide this list even after its mark is
    // lifted.
    if (current.unusableSHA256 == published) {
        notice("ruleset: refresh refused — the published list is the one marked unusable; current list kept (T-ROUTE-6)");
        co_return;
    }
    // The scheme exactly as written: QUrl lower-cases it, so it is read from the text.
    if (!artifactURL.isValid() || !entry->url.startsWith(text("https:")) || !sameHost(rulesHost_, artifactURL)) {
        error("ruleset: refresh refused — artifact is not on the rules host; current list kept");
        co_return;
    }
    URLRequest artifactRequest;
    artifactRequest.url = artifactURL;
    artifactRequest.timeoutInterval = std::chrono::seconds(15);
    const QString artifactName = text("artifact");
    const std::optional<HTTPResult> downloaded = co_await fetchOrLog(artifactRequest, artifactCap, artifactName);
    if (!downloaded)
        co_return;
    const HTTPResult& artifact = *downloaded;
    if (artifact.response.statusCode != 200) {
        HalvoLog::error(log(),
                        text("ruleset: refresh failed — artifact HTTP %1; current list kept").arg(artifact.response.statusCode));
        co_return;
    }
    // Comes before the inspection, so the parser is given just the bytes the manifest promised,
    // not a truncated or altered download.
    if (digest(artifact.data) != published) {
        error("ruleset: refresh refused — digest mismatch; current list kept");
        co_return;
    }
    try {
        RuleSetInspector::inspect(artifact.data);
    } catch (const RuleSetInspector::Refusal& refusal) {
        HalvoLog::error(
            log(),
            text("ruleset: refresh refused — the list fails inspection (%1); current list kept (T-ROUTE-9)").arg(refusal.reason()));
        co_return;
    }
    try {
        installList(artifact.data, listFile);
    } catch (...) {
        HalvoLog::error(log(),
                        text("ruleset: refresh failed — write %1; current list kept").arg(errorText(std::current_exception())));
        co_return;
    }
    // Read again after the second download, so that a mark set or lifted meanwhile survives; only
    // the digest and the ETag are replaced.
    State updated = readState(stateFile).value_or(current);
    updated.sha256 = published;
    updated.manifestETag = etag;
    writeState(updated, stateFile);
    notice("ruleset: refresh — list updated, digest verified");
}

RuleSetStore::Environment RuleSetStore::Environment::live()
{
    return {
        .directory = []() -> std::optional<QString> {
            const auto container = AppGroup::containerURL();
            if (!container)
                return std::nullopt;
            // The folder need not exist yet; installList creates it.
            return QDir(*container).filePath(text("rulesets"));
        },
        .seed = []() -> std::optional<QByteArray> {
            // fromRawData does not copy, so the seed bytes must outlive the array, as static data
            // does. They must also remain a true array: sizeof on a pointer would give the
            // pointer's size.
            return QByteArray::fromRawData(reinterpret_cast<const char*>(RuleSetSeed::bytes), sizeof RuleSetSeed::bytes);
        },
        .fetch = [](URLRequest request, std::int64_t cap) { return cappedData(PinnedSession::shared(), std::move(request), cap); },
        .now = [] { return SecondsDate(QDateTime::currentDateTimeUtc()); },
        .commit = posixCommit,
        .takeRefusedLists = []() -> std::optional<QStringList> { return std::nullopt; },
    };
}

namespace {

// These free coroutines take the shared pointer by value, so it is kept in the coroutine frame and
// the store lives until the task ends. If the client's lambdas were coroutines themselves, their
// captures would stay in the closure, which can be destroyed while a download is pending.
QCoro::Task<std::vector<RuleSetStore::VerifiedRuleSet>> verifiedOf(std::shared_ptr<RuleSetStore> store)
{
    co_return co_await store->verifiedRuleSets();
}
QCoro::Task<void> refreshOf(std::shared_ptr<RuleSetStore> store)
{
    co_await store->refreshIfDue();
}
QCoro::Task<void> markOf(std::shared_ptr<RuleSetStore> store, QString sha256)
{
    co_await store->markUnusable(std::move(sha256));
}
QCoro::Task<void> clearOf(std::shared_ptr<RuleSetStore> store, QString sha256)
{
    co_await store->clearUnusable(std::move(sha256));
}

} // namespace

// All four functions share one store, and with it the isRefreshing_ flag that prevents overlapping
// refreshes.
RuleSetClient RuleSetClient::over(std::shared_ptr<RuleSetStore> store)
{
    return {
        .verifiedRuleSets = [store] { return verifiedOf(store); },
        .refreshIfDue = [store] { return refreshOf(store); },
        .markUnusable = [store](QString sha256) { return markOf(store, std::move(sha256)); },
        .clearUnusable = [store](QString sha256) { return clearOf(store, std::move(sha256)); },
    };
}

RuleSetClient RuleSetClient::liveValue()
{
    // The rules host is read once, at first use; a later change to the settings does not reach
    // this store. Callers get copies of the functions, which all lead to the same store.
    static const RuleSetClient client = [] {
        return over(std::make_shared<RuleSetStore>(RuleSetStore::Environment::live(), BuildSettings::live().rulesHost,
                                                   text(RuleSetSeed::sha256)));
    }();
    return client;
}

// verifiedRuleSets has to produce a value, so it gets a fallback that yields an empty list, the
// same answer as full tunnel. The other three return nothing and need no fallback.
RuleSetClient RuleSetClient::placeholder()
{
    return {
        .verifiedRuleSets = unimplementedThen<QCoro::Task<std::vector<RuleSetStore::VerifiedRuleSet>>()>(
            "RuleSetClient", "RuleSetClient.verifiedRuleSets",
            []() -> QCoro::Task<std::vector<RuleSetStore::VerifiedRuleSet>> { co_return {}; }),
        .refreshIfDue = unimplemented<QCoro::Task<void>()>("RuleSetClient", "RuleSetClient.refreshIfDue"),
        .markUnusable = unimplemented<QCoro::Task<void>(QString)>("RuleSetClient", "RuleSetClient.markUnusable"),
        .clearUnusable = unimplemented<QCoro::Task<void>(QString)>("RuleSetClient", "RuleSetClient.clearUnusable"),
    };
}

} // namespace halvo
