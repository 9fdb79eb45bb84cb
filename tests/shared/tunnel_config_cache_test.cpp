/*
 * Checks a cache file that holds one tunnel configuration with its kill switch flag, a 32-byte
 * account hash and the id of the user who put it. The format tests work on bytes in memory; the
 * fixture tests run the cache's calls against a temporary folder and look at the file between
 * them. A put creates or replaces the record, and later answers depend on who put it, whether its
 * bytes verify and whether they could be read at all. Bytes that do not verify may be deleted by
 * some calls, while a failed read must leave the record in place.
 */
#include "shared/tunnel_config_cache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace halvo;
namespace Cache = halvo::TunnelConfigCache;

namespace {

const QByteArray accountA(32, 'a');
const QByteArray accountB(32, 'b');
const QByteArray config = R"({"inbounds":[{"type":"tun","stack":"system"}]})";
constexpr std::uint32_t userA = 1000;
constexpr std::uint32_t userB = 1001;

// Gives each test a folder of its own, so no record carries over. The helpers go straight to the
// record's path, past the cache's checks, to plant or inspect bytes.
class TunnelConfigCacheTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString dir() const { return tmp.path(); }
    QString record() const { return Cache::recordURL(dir()); }
    // A record that cannot be opened gives the same empty array as an empty one, so tests check
    // existence separately.
    QByteArray bytes() const
    {
        QFile f(record());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // ASSERT_TRUE returns from the function it stands in, which must therefore return void. A
    // failed open ends this helper but not the test that called it.
    void store(const QByteArray& data) const
    {
        QFile f(record());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    void touch(const QString& name) const { QFile(QDir(dir()).filePath(name)).open(QIODevice::WriteOnly); }
    bool has(const QString& name) const { return QFileInfo::exists(QDir(dir()).filePath(name)); }
    // Tells a replaced file from one left alone: a new file moved to the same path has another
    // inode even if its bytes are equal.
    ino_t inode() const
    {
        struct stat st {};
        ::stat(QFile::encodeName(record()).constData(), &st);
        return st.st_ino;
    }
    // A read that fails with something other than "no such file": the record's name is a folder.
    void makeUnreadable() const { QDir(dir()).mkpath(Cache::recordURL(dir()) + QStringLiteral("/x")); }
};

// One row of the verifier table: apply edits a copy of a valid record in place, and verifies says
// whether the result must still be accepted.
struct Mutation {
    const char* name;
    std::function<void(QByteArray&)> apply;
    bool verifies;
};

} // namespace

TEST(TunnelConfigCacheFormat, EncodesTheHeaderBigEndianAndReadsItBack)
{
    const QByteArray out = Cache::encode("xyz", true, accountA, 0x01020304);
    // The header takes 78 bytes: 4 of magic, 1 of version, 1 of kill switch, 4 of user id, 32 of
    // account, 4 of length and 32 of SHA-256 digest. The three bytes of "xyz" make it 81.
    ASSERT_EQ(out.size(), 81);
    EXPECT_EQ(out.left(4), QByteArray("HVTC"));
    EXPECT_EQ(out[4], 4);
    EXPECT_EQ(out[5], 1);
    EXPECT_EQ(out.mid(6, 4), QByteArray("\x01\x02\x03\x04", 4));
    EXPECT_EQ(out.mid(10, 32), accountA);
    // The size argument is needed because the first byte is zero: without it QByteArray would stop
    // there and be empty.
    EXPECT_EQ(out.mid(42, 4), QByteArray("\x00\x00\x00\x03", 4));
    EXPECT_EQ(out.mid(46, 32), Cache::sha256("xyz"));
    EXPECT_EQ(Cache::read(out), (Cache::Record{"xyz", true, accountA, 0x01020304}));
}

TEST(TunnelConfigCacheFormat, VerifierTable)
{
    // The one-byte configuration makes this record 79 bytes long, with the low byte of the length
    // at offset 45 and the configuration at offset 78.
    const QByteArray valid = Cache::encode("x", false, accountA, userA);
    // The digest covers the configuration and not the header, so rows that change the putter, the
    // account or the kill byte to 1 still verify. The length field must match the bytes that
    // follow the header exactly, in both directions.
    const std::vector<Mutation> cases = {
        {"the smallest record", [](QByteArray&) {}, true},
        {"header only (78 bytes)",
         [](QByteArray& b) {
             // The length is set to 0 as well, so that it agrees with the missing configuration
             // byte and the record is not refused for a mere size mismatch.
             b.chop(1);
             b[45] = 0;
         },
         false},
        {"one byte too short", [](QByteArray& b) { b.chop(1); }, false},
        {"one byte too long", [](QByteArray& b) { b.append('y'); }, false},
        {"length field one more", [](QByteArray& b) { b[45] = 2; }, false},
        {"length field one less", [](QByteArray& b) { b[45] = 0; }, false},
        {"length field saturated", [](QByteArray& b) { b.replace(42, 4, QByteArray(4, '\xff')); }, false},
        {"version 3", [](QByteArray& b) { b[4] = 3; }, false},
        {"version 5", [](QByteArray& b) { b[4] = 5; }, false},
        {"kill byte 1", [](QByteArray& b) { b[5] = 1; }, true},
        {"kill byte 2", [](QByteArray& b) { b[5] = 2; }, false},
        {"magic", [](QByteArray& b) { b[3] = 'X'; }, false},
        {"one digest bit", [](QByteArray& b) { b[60] = static_cast<char>(b[60] ^ 0x10); }, false},
        {"one config bit", [](QByteArray& b) { b[78] = static_cast<char>(b[78] ^ 0x01); }, false},
        {"putter changed", [](QByteArray& b) { b[9] = 7; }, true},
        {"account changed", [](QByteArray& b) { b[20] = 'z'; }, true},
        {"empty", [](QByteArray& b) { b.clear(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row edits a fresh copy, so changes do not add up.
        QByteArray b = valid;
        c.apply(b);
        EXPECT_EQ(Cache::read(b).has_value(), c.verifies);
    }
}

TEST_F(TunnelConfigCacheTest, PutRefusesBadInputBeforeTouchingTheFile)
{
    // This folder does not exist. Its absence after the four refused puts shows that the input is
    // checked before anything is created on disk.
    const QString missing = QDir(dir()).filePath(QStringLiteral("container"));
    using R = Cache::PutRefused;
    EXPECT_EQ(Cache::put({}, false, accountA, userA, missing), Cache::PutOutcome(R{Cache::PutRefusal::malformed, {}}));
    EXPECT_EQ(Cache::put(config, false, QByteArray(31, 'a'), userA, missing),
              Cache::PutOutcome(R{Cache::PutRefusal::malformed, {}}));
    EXPECT_EQ(Cache::put(config, false, QByteArray(33, 'a'), userA, missing),
              Cache::PutOutcome(R{Cache::PutRefusal::malformed, {}}));
    // Valid JSON that is not an object gets invalidConfig, a different answer from malformed,
    // which the empty configuration and the accounts of 31 and 33 bytes got.
    EXPECT_EQ(Cache::put("[1]", false, accountA, userA, missing), Cache::PutOutcome(R{Cache::PutRefusal::invalidConfig, {}}));
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(Cache::text(Cache::PutRefusal::malformed),
              QStringLiteral("put malformed (an empty config, or an account that is not a hash)"));
}

TEST_F(TunnelConfigCacheTest, PutStoresTheConfigAsPutPrivatelyAndClearsOldFiles)
{
    touch(QStringLiteral("tunnel-config-cache.previous"));
    touch(QStringLiteral("tunnel-config-cache.used-token"));
    // A link planted at the staging name is replaced, never written through.
    const QString outside = QDir(dir()).filePath(QStringLiteral("outside"));
    touch(QStringLiteral("outside"));
    QFile::link(outside, QDir(dir()).filePath(Cache::stagingFileName));

    EXPECT_EQ(Cache::put(config, false, accountA, userA, dir()), Cache::PutOutcome(Cache::Cached{}));
    EXPECT_EQ(Cache::read(bytes()), (Cache::Record{config, false, accountA, userA}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(record()).constData(), &st), 0);
    // The mask also keeps the set-id and sticky bits, so this demands read and write for the owner
    // and no other bit at all.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(has(QStringLiteral("tunnel-config-cache.previous")));
    EXPECT_FALSE(has(QStringLiteral("tunnel-config-cache.used-token")));
    EXPECT_FALSE(has(Cache::stagingFileName));
    // A size of 0 shows that the staged bytes did not go through the link into the file it points
    // at.
    EXPECT_EQ(QFileInfo(outside).size(), 0);

    // Another user's put replaces it.
    EXPECT_EQ(Cache::put("{}", true, accountB, userB, dir()), Cache::PutOutcome(Cache::Cached{}));
    EXPECT_EQ(Cache::read(bytes()), (Cache::Record{"{}", true, accountB, userB}));
}

TEST_F(TunnelConfigCacheTest, AWriteFailureCarriesItsErrorNumber)
{
    // A plain file stands where a folder is needed, so the path fails with ENOTDIR whatever rights
    // the test runs with, root included.
    touch(QStringLiteral("file"));
    const QString inside = QDir(dir()).filePath(QStringLiteral("file/container"));
    EXPECT_EQ(Cache::put(config, false, accountA, userA, inside),
              Cache::PutOutcome(Cache::PutRefused{Cache::PutRefusal::writeFailed, ENOTDIR}));
}

TEST_F(TunnelConfigCacheTest, RevokeKeepsAnotherUsersRecordAndRemovesTheCallersOrACorruptOne)
{
    EXPECT_EQ(Cache::revoke(userA, dir()), Cache::RevokeOutcome(Cache::NothingToRemove{}));
    Cache::put(config, false, accountA, userA, dir());
    EXPECT_EQ(Cache::revoke(userB, dir()), Cache::RevokeOutcome(Cache::KeptAnotherUsers{}));
    EXPECT_TRUE(Cache::read(bytes()).has_value());
    EXPECT_EQ(Cache::revoke(userA, dir()), Cache::RevokeOutcome(Cache::Removed{}));
    EXPECT_FALSE(QFileInfo::exists(record()));

    // These bytes do not verify, so they name no putter to protect. The record is removed even for
    // userB, who was refused above.
    store("HVTC garbage");
    EXPECT_EQ(Cache::revoke(userB, dir()), Cache::RevokeOutcome(Cache::Removed{}));
    EXPECT_FALSE(QFileInfo::exists(record()));
}

TEST_F(TunnelConfigCacheTest, AReadErrorNeverDeletesTheRecord)
{
    makeUnreadable();
    // Reading a folder gives EISDIR, which says nothing about whether a record is valid. Both
    // calls must pass the number on instead of treating the record as corrupt.
    EXPECT_EQ(Cache::revoke(userB, dir()), Cache::RevokeOutcome(Cache::Failed{EISDIR}));
    EXPECT_EQ(Cache::setKillSwitch(true, dir()), Cache::KillSwitchOutcome(Cache::Failed{EISDIR}));
    EXPECT_EQ(Cache::state(userA, dir()), Cache::State{});
    const auto decision = Cache::startDecision(std::nullopt, dir());
    // NotNeeded stands where a discard result would be: the start is refused, but no removal is
    // attempted.
    EXPECT_EQ(decision.outcome, Cache::ReadOutcome(Cache::Refused{Cache::Refusal::unreadable, Cache::NotNeeded{}}));
    EXPECT_TRUE(QFileInfo(record()).isDir());
}

namespace {

// A missing error number shows as -1, which cannot be mistaken for a real errno value.
QString describe(const Cache::Failed& f)
{
    return QStringLiteral("failed %1").arg(f.errorNumber.value_or(-1));
}
// Failed picks the non-template overload above, and the other alternatives of the outcome variants
// land here.
QString describe(const auto&)
{
    return QStringLiteral("not failed");
}

// Runs revoke by another user and a kill-switch change in a child whose every new file
// descriptor is refused (EMFILE) while unlink still works; returns what each answered.
QString outcomesWithoutFileDescriptors(const QString& dir, std::uint32_t caller)
{
    int out[2];
    if (::pipe(out) != 0)
        return QStringLiteral("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        // Zero is set as both the soft and the hard limit. New descriptors are then refused, while
        // those already open, such as the pipe, keep working. An ordinary process cannot raise its
        // hard limit again, which is why this happens in a child and not in the test program
        // itself.
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_NOFILE, &none);
        const auto revoked = Cache::revoke(caller, dir);
        const auto switched = Cache::setKillSwitch(true, dir);
        const QByteArray text = (std::visit([](const auto& o) { return describe(o); }, revoked) + u'/'
                                 + std::visit([](const auto& o) { return describe(o); }, switched))
                                    .toLatin1();
        // The short text fits into the pipe's buffer, so the write does not wait for a reader.
        // Leaving with _exit keeps the child from running the parent's exit handlers or the
        // remaining tests.
        [[maybe_unused]] const auto written = ::write(out[1], text.constData(), static_cast<size_t>(text.size()));
        ::_exit(0);
    }
    ::close(out[1]);
    QByteArray text;
    char buffer[256];
    // The loop ends when the last write end closes, which is when the child exits. Had the parent
    // kept its own write end open, read would block forever.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    ::close(out[0]);
    // The wait reaps the child. Its status is not examined: a child that died early sent no text,
    // and that fails the caller's comparison.
    int status = 0;
    ::waitpid(child, &status, 0);
    return QString::fromLatin1(text);
}

} // namespace

TEST_F(TunnelConfigCacheTest, AFailedReadOfAValidRecordKeepsIt)
{
    ASSERT_EQ(Cache::put(config, false, accountA, userA, dir()), Cache::PutOutcome(Cache::Cached{}));
    const QByteArray before = bytes();
    // One arg call fills both %1 markers. The caller is userB and the record is userA's: as the
    // putter could not be read, revoke may neither claim that it kept another user's record nor
    // remove it.
    EXPECT_EQ(outcomesWithoutFileDescriptors(dir(), userB), QStringLiteral("failed %1/failed %1").arg(EMFILE));
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(Cache::read(bytes()), (Cache::Record{config, false, accountA, userA}));
}

TEST_F(TunnelConfigCacheTest, KillSwitchRewriteKeepsThePutterAndSkipsAWriteWhenUnchanged)
{
    EXPECT_EQ(Cache::setKillSwitch(true, dir()), Cache::KillSwitchOutcome(Cache::NothingHeld{}));
    Cache::put(config, false, accountA, userA, dir());
    const ino_t before = inode();
    EXPECT_EQ(Cache::setKillSwitch(false, dir()), Cache::KillSwitchOutcome(Cache::Set{}));
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(Cache::setKillSwitch(true, dir()), Cache::KillSwitchOutcome(Cache::Set{}));
    EXPECT_EQ(Cache::read(bytes()), (Cache::Record{config, true, accountA, userA}));

    // Unlike revoke, setKillSwitch leaves bytes that do not verify where they are and answers as
    // if no record were held.
    store("corrupt");
    EXPECT_EQ(Cache::setKillSwitch(false, dir()), Cache::KillSwitchOutcome(Cache::NothingHeld{}));
    EXPECT_EQ(bytes(), QByteArray("corrupt"));
}

TEST_F(TunnelConfigCacheTest, StateGivesTheAccountOnlyToThePutter)
{
    EXPECT_EQ(Cache::state(userA, dir()), Cache::State{});
    Cache::put(config, false, accountA, userA, dir());
    EXPECT_EQ(Cache::state(userA, dir()), (Cache::State{true, accountA, true}));
    // Another user learns that a record is held, but gets neither the account nor the mark of
    // being its putter.
    EXPECT_EQ(Cache::state(userB, dir()), (Cache::State{true, std::nullopt, false}));
    // Asking for the state deletes nothing: corrupt bytes give the same answer as no record and
    // stay on disk.
    store("corrupt");
    EXPECT_EQ(Cache::state(userA, dir()), Cache::State{});
    EXPECT_EQ(bytes(), QByteArray("corrupt"));
}

TEST_F(TunnelConfigCacheTest, StartDecisionRunsTheRecordAndPreparesItForTheKillSwitch)
{
    using namespace Cache;
    EXPECT_EQ(startDecision(std::nullopt, dir()), (StartDecision{Refused{Refusal::absent, NotNeeded{}}, false, false}));

    put(config, false, accountA, userA, dir());
    EXPECT_EQ(startDecision(std::nullopt, dir()), (StartDecision{RunConfig{config}, false, false}));
    // Options do not alter what runs. A map with entries is reported as ignored through the second
    // member, while an empty map counts as no options.
    EXPECT_EQ(startDecision(QVariantMap{{QStringLiteral("k"), 1}}, dir()), (StartDecision{RunConfig{config}, true, false}));
    EXPECT_FALSE(startDecision(QVariantMap{}, dir()).optionsIgnored);

    setKillSwitch(true, dir());
    const auto on = startDecision(std::nullopt, dir());
    EXPECT_TRUE(on.killSwitch);
    // Qt writes object keys in sorted order, so "stack" now comes before "type", the reverse of
    // the stored text.
    EXPECT_EQ(on.outcome, ReadOutcome(RunConfig{R"({"inbounds":[{"stack":"gvisor","type":"tun"}]})"}));
    // The gvisor stack is applied for this start and not saved, so switching the kill switch off
    // later runs the configuration as it was put.
    EXPECT_EQ(read(bytes())->config, config);

    // Written past the put's check: a record that cannot be prepared is discarded.
    write("[1]", true, accountA, userA, dir());
    // The record had its kill switch on, but a refused start reports it as off.
    EXPECT_EQ(startDecision(std::nullopt, dir()), (StartDecision{Refused{Refusal::notRunnable, Removed{}}, false, false}));
    EXPECT_FALSE(QFileInfo::exists(record()));

    // Byte 4 is the version, here 5 instead of 4. Such a record gets its own refusal and is
    // removed like the one before.
    store(encode("x", false, accountA, userA).replace(4, 1, "\x05"));
    EXPECT_EQ(startDecision(std::nullopt, dir()), (StartDecision{Refused{Refusal::unsupportedFormat, Removed{}}, false, false}));
    EXPECT_FALSE(QFileInfo::exists(record()));
}

TEST_F(TunnelConfigCacheTest, DiscardReportsTheFirstRealFailure)
{
    // With no file there the answer is still Removed: an absent record already is the wanted end
    // state.
    EXPECT_EQ(Cache::discard(dir()), Cache::Discard(Cache::Removed{}));
    makeUnreadable();
    touch(QStringLiteral("tunnel-config-cache.previous"));
    // A folder at the record's name cannot be unlinked, yet the older file is cleared too. Discard
    // goes on past a failure and reports it at the end.
    EXPECT_EQ(Cache::discard(dir()), Cache::Discard(Cache::Failed{EISDIR}));
    EXPECT_FALSE(has(QStringLiteral("tunnel-config-cache.previous")));
}
