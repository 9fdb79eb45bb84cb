/*
 * Runs the keychain backend against a secret store that a global test environment provides for the
 * whole program. Some calls go to the backend, which answers with a status; others go through
 * SharedKeychain, which returns an empty result for a missing item and throws SharedKeychainError
 * for failures such as an item that isn't text. Items are addressed by service, account and an
 * optional group. Each test gets a new fixture and with it a new schema name, so what one test
 * leaves in the store doesn't disturb the next.
 */
#include "platform/secret_service_keychain_backend.h"
#include "shared/shared_keychain.h"
#include "support/secret_service_session.h"

#include <QUuid>

#include <gtest/gtest.h>

using namespace halvo;

namespace {

// Registered while globals are initialized, which is before the tests run, so the environment is
// set up ahead of the first test. GoogleTest owns and deletes the object; the variable exists only
// to make the call happen.
const auto* const session = ::testing::AddGlobalTestEnvironment(new test::SecretServiceSession);

class SecretServiceKeychain : public ::testing::Test {
protected:
    // A schema of its own per test keeps the tests' items apart.
    SecretServiceKeychainBackend backend{QStringLiteral("app.halvo.Test.") + QUuid::createUuid().toString(QUuid::Id128)};
    const QString service = QStringLiteral("app.halvo.shared");
    const QString group = QStringLiteral("HALVO2TEAM.app.halvo.shared.shared");
    KeychainItemQuery query(const char* account) const { return {service, QString::fromLatin1(account), group}; }

    // Turns the exception of a failed read into its status. A missing item isn't an exception, so
    // it also comes back as success; use this only for items known to exist.
    qint32 readStatus(const char* account)
    {
        try {
            SharedKeychain::readString(backend, service, QString::fromLatin1(account), group);
        } catch (const SharedKeychainError& error) {
            return error.status();
        }
        return KeychainStatus::success;
    }
};

} // namespace

TEST_F(SecretServiceKeychain, StoresReadsUpdatesAndDeletesAnItem)
{
    // Nothing stored yet: an empty result, not an exception.
    EXPECT_EQ(SharedKeychain::readString(backend, service, QStringLiteral("activation_key"), group), std::nullopt);

    EXPECT_EQ(backend.add(query("activation_key"), QByteArray("ABCD-EFGH"), SharedKeychain::accessibility()).status,
              KeychainStatus::success);
    EXPECT_EQ(SharedKeychain::readString(backend, service, QStringLiteral("activation_key"), group), QStringLiteral("ABCD-EFGH"));

    // Adding never replaces: a second add with the same service, account and group is turned down,
    // and a new value has to go through update.
    EXPECT_EQ(backend.add(query("activation_key"), QByteArray("other"), SharedKeychain::accessibility()).status,
              KeychainStatus::duplicateItem);
    EXPECT_EQ(backend.update(query("activation_key"), QByteArray("WXYZ-1234")), KeychainStatus::success);
    EXPECT_EQ(SharedKeychain::readString(backend, service, QStringLiteral("activation_key"), group), QStringLiteral("WXYZ-1234"));

    EXPECT_EQ(backend.remove(query("activation_key")), KeychainStatus::success);
    EXPECT_EQ(SharedKeychain::read(backend, service, QStringLiteral("activation_key"), group), std::nullopt);
    // Once the item is gone, both remove and update say so. In particular, update doesn't create
    // an item that isn't there.
    EXPECT_EQ(backend.remove(query("activation_key")), KeychainStatus::itemNotFound);
    EXPECT_EQ(backend.update(query("activation_key"), QByteArray("x")), KeychainStatus::itemNotFound);
}

TEST_F(SecretServiceKeychain, KeepsItemsOfOtherAccountsAndGroupsApart)
{
    // Three items that differ from one another in group or account. If a lookup left out either, a
    // read could return another item's bytes.
    ASSERT_EQ(backend.add(query("device_credential"), QByteArray("cred"), {}).status, KeychainStatus::success);
    ASSERT_EQ(
        backend.add({service, QStringLiteral("device_credential"), QStringLiteral("other.group")}, QByteArray("o"), {}).status,
        KeychainStatus::success);
    ASSERT_EQ(backend.add(query("activation_key_ack"), QByteArray("1"), {}).status, KeychainStatus::success);
    EXPECT_EQ(SharedKeychain::read(backend, service, QStringLiteral("device_credential"), group), QByteArray("cred"));
    EXPECT_EQ(SharedKeychain::read(backend, service, QStringLiteral("activation_key_ack"), group), QByteArray("1"));
    // The removal names the group, so the item with the same account in other.group has to survive
    // it.
    EXPECT_EQ(backend.remove(query("device_credential")), KeychainStatus::success);
    EXPECT_EQ(SharedKeychain::read(backend, service, QStringLiteral("device_credential"), QStringLiteral("other.group")),
              QByteArray("o"));
}

TEST_F(SecretServiceKeychain, AnItemThatIsNotUtf8ReadsAsBytesButNotAsText)
{
    // The length is given because the third byte is zero and would otherwise end the data. Reading
    // all four bytes back shows that the store keeps binary data whole, while 0xff, never valid in
    // UTF-8, makes the text read fail.
    const QByteArray bytes("\xff\xfe\x00k", 4);
    ASSERT_EQ(backend.add(query("device_credential"), bytes, {}).status, KeychainStatus::success);
    EXPECT_EQ(SharedKeychain::read(backend, service, QStringLiteral("device_credential"), group), bytes);
    EXPECT_EQ(readStatus("device_credential"), KeychainStatus::unreadableItem);
}

TEST_F(SecretServiceKeychain, TheProbeFindsNoAccessGroupAndTheFallbackIsUsed)
{
    // An empty result means that no access group was learned from this store.
    EXPECT_EQ(SharedKeychain::probeAccessGroup(backend, service), std::nullopt);
    // The probe leaves no item behind.
    EXPECT_EQ(
        backend.copyData({service + QStringLiteral(".access-group-probe"), QStringLiteral("access-group-probe"), std::nullopt})
            .status,
        KeychainStatus::itemNotFound);
}

TEST_F(SecretServiceKeychain, AnUpdateWithoutAGroupChangesOnlyTheSecrets)
{
    ASSERT_EQ(backend.add(query("activation_key"), QByteArray("old"), {}).status, KeychainStatus::success);
    ASSERT_EQ(backend.add({service, QStringLiteral("activation_key"), QStringLiteral("other.group")}, QByteArray("old"), {}).status,
              KeychainStatus::success);

    // Without a group the query matches both items, and one call updates both. If the update also
    // wrote the query's attributes back, the items would lose their groups and the reads by group
    // below would find nothing.
    EXPECT_EQ(backend.update({service, QStringLiteral("activation_key"), std::nullopt}, QByteArray("new")),
              KeychainStatus::success);

    // Both items keep their groups and both carry the new secret.
    EXPECT_EQ(SharedKeychain::readString(backend, service, QStringLiteral("activation_key"), group), QStringLiteral("new"));
    EXPECT_EQ(SharedKeychain::readString(backend, service, QStringLiteral("activation_key"), QStringLiteral("other.group")),
              QStringLiteral("new"));
}
