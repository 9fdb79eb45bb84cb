/*
 * Exercises the keychain wrapper against an in-memory backend whose default group, statuses and
 * data the tests set. The probe tests cover deriving the shared access group from the group the
 * store gives a probe item; the read tests cover how the store's answer becomes a value, an empty
 * optional or a thrown SharedKeychainError. The last two tests go through the process-wide backend
 * instead, so the one that installs a backend takes it out again before it ends.
 */
#include "shared/build_settings.h"
#include "shared/in_memory_keychain_backend.h"
#include "shared/shared_keychain.h"

#include <gtest/gtest.h>

using namespace halvo;
using Op = InMemoryKeychainBackend::Operation;

namespace {

const QString service = QStringLiteral("app.halvo.shared");
const QString group = QStringLiteral("TEAM123456.app.halvo.shared.shared");

// Turns a call into a comparable number: the status of the SharedKeychainError it throws, or
// success when it returns. The call's result is dropped, so a read that finds nothing also counts
// as success. Other exception types pass through and fail the test.
qint32 statusOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const SharedKeychainError& error) {
        return error.status();
    }
    return KeychainStatus::success;
}

} // namespace

TEST(SharedKeychainProbe, DerivesTheSharedGroupFromTheTeamPrefix)
{
    // In these rows the team is the first non-empty part between dots, and a second non-empty part
    // must follow. ".a.b" skips the empty start and gives "a"; ".rest" and "TEAM." have one such
    // part each and give no group.
    const struct {
        const char* probed;
        std::optional<QString> expected;
    } cases[] = {
        {"ABCDE12345.app.halvo.Halvo", QStringLiteral("ABCDE12345.app.halvo.shared.shared")},
        {"ABCDE12345.x.y.z", QStringLiteral("ABCDE12345.app.halvo.shared.shared")},
        {"nodot", std::nullopt},
        {"TEAM.", std::nullopt},
        {".rest", std::nullopt},
        {".a.b", QStringLiteral("a.app.halvo.shared.shared")},
        {"a..b", QStringLiteral("a.app.halvo.shared.shared")},
        {"..", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SharedKeychain::sharedGroupFromProbedGroup(QString::fromLatin1(c.probed), service), c.expected) << c.probed;
    EXPECT_EQ(SharedKeychain::fallbackAccessGroup(QStringLiteral("HALVO2TEAM"), service),
              QStringLiteral("HALVO2TEAM.app.halvo.shared.shared"));
}

TEST(SharedKeychainProbe, AddsAndRemovesItsItemAndYieldsTheDerivedGroup)
{
    InMemoryKeychainBackend backend;
    backend.setDefaultAccessGroup(QStringLiteral("ABCDE12345.app.halvo.Halvo"));
    EXPECT_EQ(SharedKeychain::probeAccessGroup(backend, service), QStringLiteral("ABCDE12345.app.halvo.shared.shared"));
    EXPECT_EQ(backend.count(), 0);
    // One probe makes two removals, and the count of zero above shows that its item does not stay
    // in the store.
    EXPECT_EQ(backend.calls(Op::remove), 2);
}

TEST(SharedKeychainProbe, AFailedAddStillDeletesAgainAndYieldsNothing)
{
    InMemoryKeychainBackend backend;
    backend.setDefaultAccessGroup(QStringLiteral("ABCDE12345.app.halvo.Halvo"));
    // The refused add leaves no item to read a group from, but the removal after it must not
    // depend on the add having worked.
    backend.setStatus(Op::add, KeychainStatus::locked);
    EXPECT_EQ(SharedKeychain::probeAccessGroup(backend, service), std::nullopt);
    EXPECT_EQ(backend.calls(Op::remove), 2);

    // A store without access groups (the Secret Service) reports none: the probe yields nothing.
    InMemoryKeychainBackend noGroups;
    EXPECT_EQ(SharedKeychain::probeAccessGroup(noGroups, service), std::nullopt);
}

TEST(SharedKeychainRead, MapsStatusesAsTheStoreDefines)
{
    InMemoryKeychainBackend backend;
    const QString account = QString::fromLatin1(SharedKeychain::Account::deviceCredential);
    // A missing item is an empty optional and not an error, so callers can tell "nothing stored"
    // from a store that failed.
    EXPECT_EQ(SharedKeychain::read(backend, service, account, group), std::nullopt);
    EXPECT_EQ(SharedKeychain::readString(backend, service, account, group), std::nullopt);

    backend.put({service, account, group}, QByteArray("cred"));
    EXPECT_EQ(SharedKeychain::readString(backend, service, account, group), QStringLiteral("cred"));
    // Another group or service is another item.
    EXPECT_EQ(SharedKeychain::read(backend, service, account, QStringLiteral("other")), std::nullopt);

    // The item is present but comes back without bytes. An empty optional here would claim that it
    // does not exist, so the read has to throw.
    backend.setReturnsNoData(true);
    EXPECT_EQ(statusOf([&] { SharedKeychain::read(backend, service, account, group); }), KeychainStatus::unreadableItem);
    backend.setReturnsNoData(false);

    // The store's own number reaches the caller unchanged in the error and is not folded into
    // unreadableItem.
    backend.setStatus(Op::copyData, -25308);
    EXPECT_EQ(statusOf([&] { SharedKeychain::read(backend, service, account, group); }), -25308);
}

TEST(SharedKeychainRead, BytesThatAreNotUtf8AreNoText)
{
    InMemoryKeychainBackend backend;
    const QString account = QString::fromLatin1(SharedKeychain::Account::activationKey);
    // Neither 0xff nor 0xfe can occur in UTF-8. The raw read hands over all six bytes as they are;
    // the text read throws instead of returning replacement characters.
    backend.put({service, account, group}, QByteArray("\xff\xfe key", 6));
    EXPECT_EQ(SharedKeychain::read(backend, service, account, group), QByteArray("\xff\xfe key", 6));
    EXPECT_EQ(statusOf([&] { SharedKeychain::readString(backend, service, account, group); }), KeychainStatus::unreadableItem);
}

TEST(SharedKeychain, AProcessWithoutABackendFallsBackForTheGroupAndFailsReads)
{
    // This test program installs no backend: the probe fails, the fixed group is used, and a read
    // is an error with a status number, never an empty answer from some other store.
    EXPECT_EQ(SharedKeychain::accessGroup(),
              SharedKeychain::fallbackAccessGroup(BuildSettings::live().teamIdentifier, SharedKeychain::service()));
    EXPECT_EQ(SharedKeychain::service(), BuildSettings::live().keychainService);
    EXPECT_EQ(statusOf([] { SharedKeychain::readActivationKey(); }), KeychainStatus::noBackend);
}

TEST(SharedKeychain, ReadsGoThroughTheInstalledBackend)
{
    auto installed = std::make_shared<InMemoryKeychainBackend>();
    installed->put({service, QStringLiteral("device_credential"), group}, QByteArray("cred"));
    SharedKeychain::installBackend(installed);
    EXPECT_EQ(SharedKeychain::readString(service, QStringLiteral("device_credential"), group), QStringLiteral("cred"));
    // The backend is shared by the whole process, so leaving it installed would break the test
    // above that expects none, should it run later.
    SharedKeychain::installBackend(nullptr);
    EXPECT_EQ(statusOf([] { SharedKeychain::read(service, QStringLiteral("device_credential"), group); }),
              KeychainStatus::noBackend);
}
