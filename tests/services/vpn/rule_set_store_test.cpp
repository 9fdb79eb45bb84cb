/*
 * Drives RuleSetStore through a fixture that supplies its folder, seed, clock, fetch and commit,
 * then compares the list file, the state file, the log lines and the requests with the expected
 * ones. A typical test plants a list and a state, scripts answers by URL, builds a store and runs
 * verifiedRuleSets or refreshIfDue to its end. The store's callbacks point back into the fixture,
 * so hooks and answers changed later still take effect. The digest in the state file ties it to
 * the list beside it; a list that does not match gives way to the seed.
 */
#include "services/vpn/rule_set_store.h"

#include "../../../tools/rule-set-encoder/rule_set_encoder.h"
#include "services/networking/url_error.h"
#include "shared/halvo_log.h"
#include "store/wakeup.h"
#include "support/file_helpers.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <system_error>

namespace halvo {
namespace {

namespace E = RuleSetEncoder;
using Store = RuleSetStore;

// Puts all the names into one domain item of one rule. Different names give different bytes and so
// different digests, which is how the tests tell the lists apart.
QByteArray listOf(const QList<QByteArray>& names)
{
    return E::file(E::payload({E::rule({E::domainItem(E::domainKeys(names))})}));
}

const QByteArray seedList = listOf({"example.com", "example.net"});
const QByteArray newList = listOf({"example.org"});
// Well formed, but a whole zone: the inspector refuses it.
const QByteArray refusedList = listOf({"ru"});
const QString host = QStringLiteral("rules.example.net");
const QString artifactURL = QStringLiteral("https://rules.example.net/v1/rulesets/halvo-allow-ru.srs");

QByteArray manifestWith(const QJsonArray& entries)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("rule_sets"), entries}}).toJson();
}
// By default this is the entry the store looks for, on the right host and with the right tag; a
// test changes just the part it wants refused or skipped.
QJsonObject entry(const QString& sha256, const QString& url = artifactURL, const QString& tag = QStringLiteral("halvo-allow-ru"))
{
    return {{QStringLiteral("country"), QStringLiteral("ru")},
            {QStringLiteral("url"), url},
            {QStringLiteral("sha256"), sha256},
            {QStringLiteral("version"), 3},
            {QStringLiteral("tag"), tag}};
}

// A set failure is thrown in place of a response, and then status and body play no part.
struct Answer {
    int status = 200;
    QByteArray body;
    HTTPHeaders headers;
    std::optional<URLError> failure;
};

// The store's outside world in a temporary folder: a scripted rules host, a settable date.
struct Fixture {
    QTemporaryDir root;
    // When false, the directory callback answers nullopt, as if the shared folder could not be
    // had.
    bool container = true;
    // May be replaced by a test, while the digest the store expects stays that of seedList.
    QByteArray seed = seedList;
    std::map<QString, Answer> answers; // by URL
    // Filled in the order of the calls, so the manifest request comes first and the artefact
    // request second.
    std::vector<URLRequest> requests;
    std::shared_ptr<Wakeup> hold; // when set, fetches wait for it
    // A fixed date, so that a recorded check time can be compared exactly.
    SecondsDate now = SecondsDate::fromReferenceSeconds(800000000);
    // Thrown before anything is moved, which leaves the store with a written temporary and the old
    // list still in place.
    std::optional<std::system_error> commitFailure;
    // Runs inside the store's commit call, after the list has reached its place and before the
    // store goes on to anything else.
    std::function<void()> afterCommit;
    LogCapture log;

    QString folder() const { return QDir(root.path()).filePath(QStringLiteral("rulesets")); }
    QString listFile() const { return *Store::listURL(folder()); }
    QString stateFile() const { return *Store::stateURL(folder()); }

    // The callbacks hold a pointer to this fixture, so it must stay where it is and outlive the
    // store. They read its members at call time, which lets a test alter the container, the seed
    // or the hooks after the store is built.
    Store store()
    {
        return Store(
            Store::Environment{
                .directory = [this]() -> std::optional<QString> { return container ? std::optional(folder()) : std::nullopt; },
                .seed = [this]() -> std::optional<QByteArray> { return seed; },
                .fetch = [this](URLRequest request, std::int64_t) { return fetch(std::move(request)); },
                .now = [this] { return now; },
                .commit =
                    [this](const QString& from, const QString& to) {
                        if (commitFailure)
                            throw *commitFailure;
                        Store::posixCommit(from, to);
                        if (afterCommit)
                            afterCommit();
                    },
                .takeRefusedLists = [] { return std::optional<QStringList>(); },
            },
            host, Store::digest(seedList));
    }

    // Records the request before any waiting, so a test can count requests that are still held up.
    // The scripted answer is looked up after the wait.
    QCoro::Task<HTTPResult> fetch(URLRequest request)
    {
        requests.push_back(request);
        // The local copy keeps the Wakeup alive while this coroutine is suspended, even if the
        // test resets hold in the meantime.
        if (auto wait = hold)
            co_await WakeupAwaiter(wait, {});
        // A URL with no scripted answer gets a 404, so a test that scripts nothing still sees a
        // complete, failed exchange.
        const Answer a = answers.count(request.url.toString()) ? answers.at(request.url.toString()) : Answer{404, {}, {}, {}};
        if (a.failure)
            throw *a.failure;
        HTTPResult result;
        result.data = a.body;
        result.response.url = request.url;
        result.response.statusCode = a.status;
        result.response.headers = a.headers;
        co_return result;
    }

    // Writes straight to the list's path, past the store's checks, so a test can plant bytes the
    // store itself would refuse. It returns void because ASSERT_TRUE needs that; a failed
    // assertion ends this helper, not the calling test.
    void writeList(const QByteArray& bytes) const
    {
        QDir().mkpath(folder());
        QFile f(listFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    void writeState(const Store::State& state) const
    {
        QDir().mkpath(folder());
        ASSERT_TRUE(Store::writeStateFile(state, stateFile(), nullptr));
    }
    // A list that cannot be opened reads as empty bytes, which equal none of the lists above.
    QByteArray list() const
    {
        QFile f(listFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A missing or unreadable state file comes back as an empty State, so a comparison with a
    // filled State fails instead of crashing on an empty optional.
    Store::State state() const { return Store::readState(stateFile()).value_or(Store::State{}); }
    QStringList lines() const { return log.messages(QStringLiteral("ruleset")); }
    // QDir::Hidden is needed because the install temporaries begin with a dot; without it this
    // would come back empty whatever was left behind.
    QStringList leftovers() const { return QDir(folder()).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden); }
};

// The expected answer for the one list the store keeps: its tag and path together with the digest.
Store::VerifiedRuleSet verified(const Fixture& f, const QString& sha256)
{
    return {{QStringLiteral("halvo-allow-ru"), f.listFile()}, sha256};
}

// Globals in one source file are initialised from top to bottom, so these two must stay below the
// lists they hash.
const QString seedDigest = Store::digest(seedList);
const QString newDigest = Store::digest(newList);
const char* seedInstalled = "ruleset: seed installed — digest verified";

TEST(RuleSetStore, NothingStoredInstallsTheSeedAndLeavesTheNextRefreshDue)
{
    Fixture f;
    Store store = f.store();
    EXPECT_EQ(test::run(store.verifiedRuleSets()), std::vector{verified(f, seedDigest)});
    EXPECT_EQ(f.list(), seedList);
    // The fields are the list's digest, the manifest's ETag, the time of the last check and the
    // digest marked unusable. With no check time the next refresh is due.
    EXPECT_EQ(f.state(), (Store::State{seedDigest, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(f.lines(), QStringList{QString::fromUtf8(seedInstalled)});
    EXPECT_TRUE(f.leftovers().isEmpty());
}

TEST(RuleSetStore, WhatIsStoredDecidesBetweenTheListTheSeedAndNothing)
{
    const QString refused = Store::digest(refusedList);
    // In the case edited by hand, the extra x gives the file another digest than the recorded one,
    // and only the seeding is logged. A mark counts only against the digest it names: a marked
    // seed does not stop a sound stored list, but with no list on disk it leaves nothing to use.
    // The seed with another digest is newList, checked against the digest of seedList. The answer
    // is then empty, and one line says that the full tunnel is used.
    const struct {
        const char* name;
        std::optional<QByteArray> list;
        std::optional<Store::State> state;
        QByteArray seed;
        bool container;
        std::optional<QString> answer; // the digest of the one verified list
        QStringList lines;
    } cases[] = {
        {"a verified stored list", newList, Store::State{newDigest, {}, {}, {}}, seedList, true, newDigest, {}},
        {"edited by hand: the seed again, silently",
         newList + "x",
         Store::State{newDigest, {}, {}, {}},
         seedList,
         true,
         seedDigest,
         {QString::fromUtf8(seedInstalled)}},
        {"the stored list is the one marked",
         newList,
         Store::State{newDigest, {}, {}, newDigest},
         seedList,
         true,
         seedDigest,
         {QString::fromUtf8(seedInstalled)}},
        {"the seed marked, the stored list sound",
         newList,
         Store::State{newDigest, {}, {}, seedDigest},
         seedList,
         true,
         newDigest,
         {}},
        {"stored marked and seed marked",
         std::nullopt,
         Store::State{seedDigest, {}, {}, seedDigest},
         seedList,
         true,
         std::nullopt,
         {QStringLiteral("ruleset: the bundled seed is the list a Smart start failed on — full tunnel (T-ROUTE-6)")}},
        {"a stored list the inspector refuses",
         refusedList,
         Store::State{refused, {}, {}, {}},
         seedList,
         true,
         seedDigest,
         {QStringLiteral("ruleset: the stored list is refused (whole-zone) — the seed replaces it (T-ROUTE-9)"),
          QString::fromUtf8(seedInstalled)}},
        {"a seed with another digest",
         std::nullopt,
         std::nullopt,
         newList,
         true,
         std::nullopt,
         {QStringLiteral("ruleset: bundled seed missing or failed verification — full tunnel")}},
        {"no container",
         std::nullopt,
         std::nullopt,
         seedList,
         false,
         std::nullopt,
         {QStringLiteral("ruleset: App Group container unavailable — full tunnel")}},
    };
    // A fresh fixture for each case keeps files and log lines from leaking into the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Without a planted list or state the files are simply absent, which is a case of its own.
        if (c.list)
            f.writeList(*c.list);
        if (c.state)
            f.writeState(*c.state);
        f.seed = c.seed;
        f.container = c.container;
        Store store = f.store();
        const auto answer = test::run(store.verifiedRuleSets());
        EXPECT_EQ(answer, c.answer ? std::vector{verified(f, *c.answer)} : std::vector<Store::VerifiedRuleSet>{});
        EXPECT_EQ(f.lines(), c.lines);
        // The mark has to survive seeding; if it were lost, the list that failed could be taken up
        // again.
        if (c.state && c.state->unusableSHA256) {
            EXPECT_EQ(f.state().unusableSHA256, c.state->unusableSHA256);
        }
    }
}

TEST(RuleSetStore, MarkingTheStoredListSeedsAtOnceAndOnlyTheRecordedMarkIsLifted)
{
    Fixture f;
    f.writeList(newList);
    // An ETag and a check time are planted so that the test can see them go. Both belong to the
    // list being replaced.
    f.writeState({newDigest, QStringLiteral("\"e1\""), SecondsDate::fromReferenceSeconds(1), {}});
    Store store = f.store();
    test::run(store.markUnusable(newDigest));
    EXPECT_EQ(f.list(), seedList);
    // The digest now names the seed and the mark names the old list. With the ETag and check time
    // gone, the next refresh is due and asks for the manifest unconditionally.
    EXPECT_EQ(f.state(), (Store::State{seedDigest, {}, {}, newDigest}));
    EXPECT_EQ(test::run(store.verifiedRuleSets()), std::vector{verified(f, seedDigest)});

    // Cleared so that the empty log below speaks of the first clearUnusable call alone.
    f.log.clear();
    // The seed is not the marked digest, so this call must change nothing and log nothing.
    test::run(store.clearUnusable(seedDigest));
    EXPECT_EQ(f.state().unusableSHA256, newDigest);
    EXPECT_TRUE(f.lines().isEmpty());
    test::run(store.clearUnusable(newDigest));
    EXPECT_EQ(f.state(), (Store::State{seedDigest, {}, {}, {}}));
    EXPECT_EQ(f.lines(), QStringList{QStringLiteral("ruleset: unusable mark lifted (T-ROUTE-6)")});
}

// Three days are 3 * 86400 = 259200 seconds: at 259199 the store stays quiet, at 259200 it asks. A
// check time one second ahead, as after a clock set back, also asks; otherwise a date far in the
// future would hold refreshes off until it had passed.
TEST(RuleSetStore, ARefreshIsDueThreeDaysAfterTheLastCheckOrWhenTheCheckLiesAhead)
{
    const struct {
        std::optional<double> checkedAgo;
        bool asks;
    } cases[] = {{std::nullopt, true}, {259199, false}, {259200, true}, {-1, true}, {0, false}};
    for (const auto& c : cases) {
        // Here -99 only labels the case without a check time; it is not used as an age.
        SCOPED_TRACE(c.checkedAgo.value_or(-99));
        Fixture f;
        Store::State state{seedDigest, {}, {}, {}};
        // The age is taken off the fixture's fixed date, so -1 gives a check one second in the
        // future.
        if (c.checkedAgo)
            state.checkedAt = SecondsDate::fromReferenceSeconds(f.now.referenceSeconds() - *c.checkedAgo);
        f.writeState(state);
        Store store = f.store();
        test::run(store.refreshIfDue());
        EXPECT_EQ(f.requests.size(), c.asks ? 1u : 0u);
        // No answer is scripted, so the manifest request ends in a 404. The time is recorded all
        // the same: a failed check counts as a check.
        if (c.asks) {
            EXPECT_EQ(f.state().checkedAt, f.now);
        }
    }
}

const QString manifestURL = QStringLiteral("https://rules.example.net/v1/manifest.json");

TEST(RuleSetStore, RefreshOutcomes)
{
    // No check time makes the refresh due in every case, and the old ETag shows whether the
    // request is conditional.
    const Store::State before{seedDigest, QStringLiteral("\"old\""), std::nullopt, std::nullopt};
    const Answer goodArtifact{200, newList, {}, {}};
    const struct {
        const char* name;
        Answer manifest;
        // Left empty where the store must stop at the manifest.
        std::optional<Answer> artifact;
        QString line;
        bool updated;
        // One means the manifest alone, two means the manifest and then the artefact. This proves
        // that a refused URL was never fetched.
        int requests;
    } cases[] = {
        {"304", {304, {}, {}, {}}, {}, QStringLiteral("ruleset: refresh — manifest not modified (304)"), false, 1},
        {"503", {503, {}, {}, {}}, {}, QStringLiteral("ruleset: refresh failed — manifest HTTP 503; current list kept"), false, 1},
        {"time-out",
         {0, {}, {}, URLError(URLError::Code::timedOut)},
         {},
         QStringLiteral("ruleset: refresh failed — manifest URLError -1001; current list kept"),
         false,
         1},
        {"no rule_sets",
         {200, "{\"sets\":[]}", {}, {}},
         {},
         QStringLiteral("ruleset: refresh failed — manifest unreadable or has no entry for the list; current list kept"),
         false,
         1},
        {"only other tags",
         {200, manifestWith({entry(newDigest, artifactURL, QStringLiteral("other"))}), {}, {}},
         {},
         QStringLiteral("ruleset: refresh failed — manifest unreadable or has no entry for the list; current list kept"),
         false,
         1},
        {"the same digest in capitals",
         {200, manifestWith({entry(seedDigest.toUpper())}), {}, {}},
         {},
         QStringLiteral("ruleset: refresh — list current (digest matches)"),
         false,
         1},
        {"plain http",
         {200, manifestWith({entry(newDigest, QStringLiteral("http://rules.example.net/a.srs"))}), {}, {}},
         {},
         QStringLiteral("ruleset: refresh refused — artifact is not on the rules host; current list kept"),
         false,
         1},
        {"HTTPS in capitals",
         {200, manifestWith({entry(newDigest, QStringLiteral("HTTPS://rules.example.net/a.srs"))}), {}, {}},
         {},
         QStringLiteral("ruleset: refresh refused — artifact is not on the rules host; current list kept"),
         false,
         1},
        {"a sub-domain",
         {200, manifestWith({entry(newDigest, QStringLiteral("https://cdn.rules.example.net/a.srs"))}), {}, {}},
         {},
         QStringLiteral("ruleset: refresh refused — artifact is not on the rules host; current list kept"),
         false,
         1},
        {"artefact 404",
         {200, manifestWith({entry(newDigest)}), {}, {}},
         Answer{404, {}, {}, {}},
         QStringLiteral("ruleset: refresh failed — artifact HTTP 404; current list kept"),
         false,
         2},
        {"artefact too large",
         {200, manifestWith({entry(newDigest)}), {}, {}},
         Answer{0, {}, {}, URLError(URLError::Code::dataLengthExceedsMaximum)},
         QStringLiteral("ruleset: refresh failed — artifact URLError -1103; current list kept"),
         false,
         2},
        {"digest mismatch",
         {200, manifestWith({entry(newDigest)}), {}, {}},
         Answer{200, newList + "x", {}, {}},
         QStringLiteral("ruleset: refresh refused — digest mismatch; current list kept"),
         false,
         2},
        {"fails inspection",
         {200, manifestWith({entry(Store::digest(refusedList))}), {}, {}},
         Answer{200, refusedList, {}, {}},
         QStringLiteral("ruleset: refresh refused — the list fails inspection (whole-zone); current list kept (T-ROUTE-9)"),
         false,
         2},
        {"updated",
         {200, manifestWith({entry(newDigest)}), {{"ETag", "\"new\""}}, {}},
         goodArtifact,
         QStringLiteral("ruleset: refresh — list updated, digest verified"),
         true,
         2},
    };
    // The digest is compared without regard to case, so the seed's digest in capitals counts as
    // current. A scheme in capitals is refused like plain http, and a sub-domain is not the rules
    // host. In the inspection case the manifest carries the true digest of the refused list, so
    // the digest check passes and the inspector alone stops it. The mismatch case serves newList
    // with one byte more than was hashed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.writeList(seedList);
        f.writeState(before);
        f.answers[manifestURL] = c.manifest;
        if (c.artifact)
            f.answers[artifactURL] = *c.artifact;
        Store store = f.store();
        test::run(store.refreshIfDue());
        // Guards the last() below, which must not be called on an empty list.
        ASSERT_FALSE(f.lines().isEmpty());
        // Only the final line is compared, as it carries the outcome of the refresh.
        EXPECT_EQ(f.lines().last(), c.line);
        EXPECT_EQ(int(f.requests.size()), c.requests);
        EXPECT_EQ(f.requests.at(0).value("If-None-Match"), QByteArray("\"old\""));
        EXPECT_EQ(f.requests.at(0).value("Accept"), QByteArray("application/json"));
        // Whatever went wrong, the list on disk must be the old one, byte for byte.
        EXPECT_EQ(f.list(), c.updated ? newList : seedList);
        const Store::State after = f.state();
        // Checked for failures too, so a host in trouble is not asked again on every call.
        EXPECT_EQ(after.checkedAt, f.now);
        EXPECT_EQ(after.sha256, c.updated ? newDigest : seedDigest);
        // The new ETag is expected only once the list it came with has been installed.
        if (c.updated) {
            EXPECT_EQ(after.manifestETag, QStringLiteral("\"new\""));
        }
        EXPECT_TRUE(f.leftovers().isEmpty());
    }
}

// The manifest answers 200 with the seed's own digest but no ETag. The old ETag belonged to an
// earlier answer, so keeping it would tie later requests to a manifest that is no longer the one
// last read.
TEST(RuleSetStore, AMatchingDigestWithoutAnETagForgetsTheStoredOne)
{
    Fixture f;
    f.writeList(seedList);
    f.writeState({seedDigest, QStringLiteral("\"old\""), std::nullopt, std::nullopt});
    f.answers[manifestURL] = {200, manifestWith({entry(seedDigest)}), {}, {}};
    Store store = f.store();
    test::run(store.refreshIfDue());
    EXPECT_EQ(f.state().manifestETag, std::nullopt);
}

TEST(RuleSetStore, AnUnreadableEntryIsSkippedAndCounted)
{
    Fixture f;
    f.writeList(seedList);
    f.writeState({seedDigest, {}, {}, {}});
    QJsonObject noVersion = entry(newDigest);
    // An entry without a version cannot be read. The sound one after it has the same tag, so the
    // refresh must pass over the first and still succeed.
    noVersion.remove(QStringLiteral("version"));
    f.answers[manifestURL] = {200, manifestWith({noVersion, entry(newDigest)}), {}, {}};
    f.answers[artifactURL] = {200, newList, {}, {}};
    Store store = f.store();
    test::run(store.refreshIfDue());
    // The whole log is compared, so the skipped entry is reported once, with its count, before the
    // outcome.
    EXPECT_EQ(f.lines(), (QStringList{QStringLiteral("ruleset: manifest — 1 entr(ies) skipped, unreadable"),
                                      QStringLiteral("ruleset: refresh — list updated, digest verified")}));
}

// The manifest offers the very digest that is marked, so one request is made and the artefact is
// left alone. If the ETag were stored, later checks could end in a 304, and the list would not be
// fetched even after the mark had been lifted.
TEST(RuleSetStore, APublishedListMarkedUnusableIsNotFetchedAndItsETagNotKept)
{
    Fixture f;
    f.writeList(seedList);
    f.writeState({seedDigest, {}, {}, newDigest});
    f.answers[manifestURL] = {200, manifestWith({entry(newDigest)}), {{"ETag", "\"new\""}}, {}};
    Store store = f.store();
    test::run(store.refreshIfDue());
    EXPECT_EQ(f.requests.size(), 1u);
    // The check time is recorded and the mark stays; the ETag field is empty although the answer
    // carried one.
    EXPECT_EQ(f.state(), (Store::State{seedDigest, {}, f.now, newDigest}));
}

// The artefact arrives and verifies, and then the commit throws EIO, which is the 5 in the log
// line. The store has to remove its temporary and keep both the old list and the old digest, since
// a new digest beside the old list would not match.
TEST(RuleSetStore, AFailedInstallKeepsTheListAndLeavesNoTemporaryFile)
{
    Fixture f;
    f.writeList(seedList);
    f.writeState({seedDigest, {}, {}, {}});
    f.answers[manifestURL] = {200, manifestWith({entry(newDigest)}), {}, {}};
    f.answers[artifactURL] = {200, newList, {}, {}};
    f.commitFailure = std::system_error(EIO, std::generic_category());
    Store store = f.store();
    test::run(store.refreshIfDue());
    EXPECT_EQ(f.lines().last(), QStringLiteral("ruleset: refresh failed — write POSIX 5; current list kept"));
    EXPECT_EQ(f.list(), seedList);
    EXPECT_EQ(f.state().sha256, seedDigest);
    EXPECT_TRUE(f.leftovers().isEmpty());
}

// Installs killed before their commit leave hidden temporaries beside the list; the next install
// removes those a minute older than the list it put in place, and nothing else.
TEST(RuleSetStore, AnInstallRemovesOnlyOldTemporariesOfFormerInstalls)
{
    Fixture f;
    const QString name = QFileInfo(f.listFile()).fileName();
    const QString uuid = QStringLiteral("0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0");
    const QString other = QStringLiteral("5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d");
    // A name qualifies with a leading dot, the list's file name, a UUID and .tmp. The rows that
    // stay each break one part of this: no dot, no .tmp, one digit too many, a word for the UUID,
    // another list's name. Of the three that qualify, the ages 3600 and 61 lie beyond the minute
    // and are swept, while 30 lies within it and is kept.
    const struct {
        QString name;
        int age; // seconds before the installed list's last change
        bool swept;
    } planted[] = {
        {"." + name + "." + uuid + ".tmp", 3600, true},
        {"." + name + "." + other + ".tmp", 61, true},
        {"." + name + ".1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d.tmp", 30, false}, // perhaps an install still running
        {name + "." + uuid + ".tmp", 3600, false},
        {"." + name + "." + uuid, 3600, false},
        {"." + name + "." + uuid + "0.tmp", 3600, false},
        {"." + name + ".backup.tmp", 3600, false},
        {".other.srs." + uuid + ".tmp", 3600, false},
    };
    const auto at = [&f](const QString& file) { return QDir(f.folder()).filePath(file); };
    // The files must exist before the install begins; their ages are set later, once the list has
    // a time to measure from.
    for (const auto& p : planted)
        ASSERT_TRUE(test::writeFile(at(p.name), "left"));
    // Lies outside the rule-set folder and is reached only through the link, so a change to it
    // would show that the link was followed.
    const QString elsewhere = QDir(f.root.path()).filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(test::writeFile(elsewhere, "left"));
    // A UUID has 36 characters. Taking 35 and adding e gives a well-formed name unlike the planted
    // ones, so by name the link qualifies for removal and only its being a link can spare it.
    const QString link = at("." + name + "." + other.left(35) + "e.tmp");
    ASSERT_TRUE(QFile::link(elsewhere, link));
    // Aged against the list as it stands once committed, before the install goes on.
    f.afterCommit = [&] {
        // Milliseconds are divided as a double, so the fraction of a second is kept and the
        // 61-second file stays on its side of the limit.
        const double listChanged = static_cast<double>(QFileInfo(f.listFile()).lastModified().toMSecsSinceEpoch()) / 1000;
        for (const auto& p : planted)
            ASSERT_TRUE(test::writeFileChangedAt(at(p.name), "left", listChanged - p.age));
        // The target is made old as well; otherwise a followed link might be spared for its age
        // and the test would prove nothing.
        ASSERT_TRUE(test::writeFileChangedAt(elsewhere, "left", listChanged - 3600));
        // The two entries are the access and the modification time. AT_SYMLINK_NOFOLLOW puts them
        // on the link itself, not on its target.
        const timespec old[2] = {{static_cast<time_t>(listChanged) - 3600, 0}, {static_cast<time_t>(listChanged) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(link).constData(), old, AT_SYMLINK_NOFOLLOW), 0);
    };
    Store store = f.store();
    // Nothing is stored, so this read installs the seed, and that install does the sweeping.
    EXPECT_EQ(test::run(store.verifiedRuleSets()), std::vector{verified(f, seedDigest)});
    for (const auto& p : planted)
        EXPECT_EQ(QFileInfo::exists(at(p.name)), !p.swept) << p.name.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "a link was taken";
    EXPECT_EQ(test::readFile(elsewhere), "left") << "a link was followed";
}

TEST(RuleSetStore, AStateWriteFailingAfterTheCommitIsLoggedAndTheNextReadSeedsAgain)
{
    Fixture f;
    f.writeList(seedList);
    f.writeState({seedDigest, {}, {}, {}});
    f.answers[manifestURL] = {200, manifestWith({entry(newDigest)}), {}, {}};
    f.answers[artifactURL] = {200, newList, {}, {}};
    // After the list is in place, a folder where the state file was makes its write fail.
    f.afterCommit = [&f] {
        // The real state file is moved aside first, so it can be put back below as the failed
        // write would have left it.
        QFile::rename(f.stateFile(), f.stateFile() + QStringLiteral(".kept"));
        // The folder gets a child, so it is not empty and a file cannot be renamed over it.
        QDir().mkpath(f.stateFile() + QStringLiteral("/taken"));
    };
    Store store = f.store();
    test::run(store.refreshIfDue());
    // Two lines are needed because the next check looks at the last but one: the state failure is
    // logged before the closing line of the refresh.
    ASSERT_GE(f.lines().size(), 2);
    EXPECT_TRUE(f.lines().at(f.lines().size() - 2).startsWith(QStringLiteral("ruleset: state write failed (")));
    // Without this the seeding at the end would run into the same obstacle.
    f.afterCommit = nullptr;
    // The commit came first, so the new list is in place although the state does not know of it.
    EXPECT_EQ(f.list(), newList);
    // The failed atomic write left the file as it was: the previous digest.
    QDir(f.stateFile()).removeRecursively();
    QFile::rename(f.stateFile() + QStringLiteral(".kept"), f.stateFile());
    EXPECT_EQ(f.state().sha256, seedDigest);
    // The recorded digest is the seed's and the file is newList, so the two do not match. The
    // store treats this like a list edited by hand and installs the seed again.
    EXPECT_EQ(test::run(store.verifiedRuleSets()), std::vector{verified(f, seedDigest)});
    EXPECT_EQ(f.list(), seedList);
}

// The first refresh is held at its manifest request while a second refresh and a mark go by, then
// it is let go and must finish without undoing the mark.
TEST(RuleSetStore, ASecondRefreshWhileTheFirstWaitsReturnsAtOnceAndAMarkMeanwhileSurvives)
{
    Fixture f;
    f.writeList(seedList);
    f.writeState({seedDigest, {}, {}, {}});
    f.answers[manifestURL] = {200, manifestWith({entry(newDigest)}), {}, {}};
    f.answers[artifactURL] = {200, newList, {}, {}};
    f.hold = std::make_shared<Wakeup>();
    Store store = f.store();
    // A QCoro task starts running when it is called, so by the next line the first refresh has
    // sent its request and is waiting.
    auto first = store.refreshIfDue();
    // If this call waited for the first one, the test would hang here, as nothing has woken the
    // hold yet.
    test::run(store.refreshIfDue());
    EXPECT_EQ(f.requests.size(), 1u);
    // A mark set while the refresh waits is read again before the refresh writes.
    test::run(store.markUnusable(QStringLiteral("0123")));
    f.hold->wake();
    // Fetches begun from here on find no hold and go straight through.
    f.hold.reset();
    test::run(std::move(first));
    // The marked digest is not that of the new list, so the update goes ahead. A state kept in
    // memory from before the wait would have written the mark away.
    EXPECT_EQ(f.state(), (Store::State{newDigest, {}, f.now, QStringLiteral("0123")}));
    EXPECT_EQ(f.list(), newList);
}

TEST(RuleSetStore, TheStateFileRoundTripsAndAnythingElseReadsAsNone)
{
    // The half second checks that fractions of a check time survive being written and read.
    const Store::State full{QStringLiteral("ab"), QStringLiteral("\"e\""), SecondsDate::fromReferenceSeconds(12.5),
                            QStringLiteral("cd")};
    EXPECT_EQ(Store::State::decode(full.encode()), full);
    // Every field may be missing, so an empty object is a valid, empty state and not an error.
    EXPECT_EQ(Store::State::decode("{}"), Store::State{});
    // An array at the root, a number for the digest, text for the time and an object cut short
    // must each give no state at all, not a partly filled one.
    for (const QByteArray& bad :
         {QByteArray("[]"), QByteArray("{\"sha256\":1}"), QByteArray("{\"checkedAt\":\"x\"}"), QByteArray("{\"sha256\":\"a\"")})
        EXPECT_EQ(Store::State::decode(bad), std::nullopt) << bad.constData();
}

} // namespace
} // namespace halvo
