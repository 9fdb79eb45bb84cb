/*
 * Checks how KeychainClient turns its calls into single keychain operations, which items are left
 * when one of them fails, and which status the caller sees. The fixture seeds items straight into
 * an in-memory backend, makes chosen operations fail, runs the client and then looks at the
 * backend again, so the client's own reads are not needed to judge its writes. statusOf turns
 * thrown errors into plain numbers for comparison. The last test covers the placeholder client,
 * which has no backend from the fixture.
 */
#include "models/keychain_error.h"
#include "services/auth/keychain_client.h"
#include "shared/in_memory_keychain_backend.h"
#include "shared/shared_keychain.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>

using namespace halvo;
using Op = InMemoryKeychainBackend::Operation;

namespace {

const QString service = QStringLiteral("app.halvo.shared");
const QString group = QStringLiteral("HALVO2TEAM.app.halvo.shared.shared");

// The client's closure holds its own copy of the backend pointer. Assigning a new backend alone
// would leave the client writing to the old one while has() and put() look at the new one, so both
// have to be replaced together.
class KeychainClientTest : public ::testing::Test {
protected:
    // Declared before the client because the client's initialiser copies this pointer, and members
    // are initialised in order of declaration.
    std::shared_ptr<InMemoryKeychainBackend> backend = std::make_shared<InMemoryKeychainBackend>();
    KeychainClient client = KeychainClient::over([b = backend] { return b; }, service, group);

    KeychainItemQuery query(const char* account) const { return {service, QString::fromLatin1(account), group}; }
    bool has(const char* account) const { return backend->item(query(account)).has_value(); }
    void put(const char* account, const QByteArray& data = "1") { backend->put(query(account), data); }
};

// Gives success when the call returns normally. Only KeychainError is caught; an exception of
// another type goes on to the test and fails it.
qint32 statusOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const KeychainError& error) {
        return error.status();
    }
    return KeychainStatus::success;
}

} // namespace

// Each composite operation with one step failing: the steps before it stay done, nothing after it runs.
TEST_F(KeychainClientTest, CompositeOperationsStopAtTheFirstFailingStep)
{
    // One row of the table. When failingItem is null, the failing operation is not used at all, so
    // its value in such a row has no effect.
    struct Case {
        const char* name;
        std::function<void(KeychainClient&)> run;
        std::vector<const char*> before; // items present before
        Op failing;
        const char* failingItem; // nullptr: nothing fails
        qint32 expected;
        std::vector<const char*> after; // items present after
    };
    constexpr qint32 denied = KeychainStatus::denied;
    // The rows fix the order of the steps. A new pending key first deletes the old
    // acknowledgement: if that delete is denied, no key is written, and if the key write is
    // denied, the acknowledgement is already gone and nothing is left. Deletes take the marker
    // before the item it belongs to. When storing a credential, a failed read of the activation
    // key is not reported: the status stays 0 and the credential is stored without the anonymous
    // marker, just as if a key were there.
    const std::vector<Case> cases = {
        {"setPending",
         [](KeychainClient& c) { c.setPendingActivationKey(QStringLiteral("NEWK")); },
         {"activation_key_pending_ack"},
         Op::remove,
         nullptr,
         0,
         {"activation_key_pending"}},
        {"setPending, ack delete fails",
         [](KeychainClient& c) { c.setPendingActivationKey(QStringLiteral("NEWK")); },
         {"activation_key_pending_ack"},
         Op::remove,
         "activation_key_pending_ack",
         denied,
         {"activation_key_pending_ack"}},
        {"setPending, key write fails",
         [](KeychainClient& c) { c.setPendingActivationKey(QStringLiteral("NEWK")); },
         {"activation_key_pending_ack"},
         Op::add,
         "activation_key_pending",
         denied,
         {}},
        {"deletePending",
         [](KeychainClient& c) { c.deletePendingActivationKey(); },
         {"activation_key_pending_ack", "activation_key_pending"},
         Op::remove,
         nullptr,
         0,
         {}},
        {"deletePending, ack delete fails",
         [](KeychainClient& c) { c.deletePendingActivationKey(); },
         {"activation_key_pending_ack", "activation_key_pending"},
         Op::remove,
         "activation_key_pending_ack",
         denied,
         {"activation_key_pending_ack", "activation_key_pending"}},
        {"deletePending, key delete fails",
         [](KeychainClient& c) { c.deletePendingActivationKey(); },
         {"activation_key_pending_ack", "activation_key_pending"},
         Op::remove,
         "activation_key_pending",
         denied,
         {"activation_key_pending"}},
        {"setCredential, no key",
         [](KeychainClient& c) { c.setDeviceCredential(QStringLiteral("cred")); },
         {},
         Op::add,
         nullptr,
         0,
         {"device_credential", "device_credential_anonymous"}},
        {"setCredential, key stored",
         [](KeychainClient& c) { c.setDeviceCredential(QStringLiteral("cred")); },
         {"activation_key"},
         Op::add,
         nullptr,
         0,
         {"activation_key", "device_credential"}},
        {"setCredential, write fails",
         [](KeychainClient& c) { c.setDeviceCredential(QStringLiteral("cred")); },
         {},
         Op::add,
         "device_credential",
         denied,
         {}},
        {"setCredential, key read fails",
         [](KeychainClient& c) { c.setDeviceCredential(QStringLiteral("cred")); },
         {},
         Op::copyData,
         "activation_key",
         0,
         {"device_credential"}},
        {"setCredential, marker write fails",
         [](KeychainClient& c) { c.setDeviceCredential(QStringLiteral("cred")); },
         {},
         Op::add,
         "device_credential_anonymous",
         denied,
         {"device_credential"}},
        {"deleteCredential",
         [](KeychainClient& c) { c.deleteDeviceCredential(); },
         {"device_credential", "device_credential_anonymous"},
         Op::remove,
         nullptr,
         0,
         {}},
        {"deleteCredential, marker delete fails",
         [](KeychainClient& c) { c.deleteDeviceCredential(); },
         {"device_credential", "device_credential_anonymous"},
         Op::remove,
         "device_credential_anonymous",
         denied,
         {"device_credential", "device_credential_anonymous"}},
        {"deleteCredential, credential delete fails",
         [](KeychainClient& c) { c.deleteDeviceCredential(); },
         {"device_credential", "device_credential_anonymous"},
         Op::remove,
         "device_credential",
         denied,
         {"device_credential"}},
    };
    // Every account the rows name, so that an item left behind or written by mistake is noticed as
    // well as a lost one.
    const char* all[] = {"activation_key", "activation_key_pending", "activation_key_pending_ack", "device_credential",
                         "device_credential_anonymous"};
    for (const Case& c : cases) {
        // A fresh backend for each row keeps the items and the injected failure of one row out of
        // the next.
        backend = std::make_shared<InMemoryKeychainBackend>();
        client = KeychainClient::over([b = backend] { return b; }, service, group);
        for (const char* item : c.before)
            put(item);
        // Set after the seeding and for one account only, so the other steps of the same operation
        // still succeed. With the acknowledgement's delete allowed and the key's denied, for
        // example, deletePending leaves just the key.
        if (c.failingItem)
            backend->setStatus(c.failing, QString::fromLatin1(c.failingItem), denied);
        EXPECT_EQ(statusOf([&] { c.run(client); }), c.expected) << c.name;
        for (const char* item : all) {
            // Compares the text, because == on two const char* would compare addresses. An item
            // missing from the row's after list is expected to be absent.
            const bool expected = std::find_if(c.after.begin(), c.after.end(),
                                               [&](const char* a) { return QLatin1String(a) == QLatin1String(item); })
                               != c.after.end();
            EXPECT_EQ(has(item), expected) << c.name << ": " << item;
        }
    }
}

TEST_F(KeychainClientTest, ReadsMarkersAndKeysAndMapsFailures)
{
    EXPECT_EQ(client.getActivationKey(), std::nullopt);
    EXPECT_FALSE(client.getActivationKeyAcknowledged());
    // Deleting an item that does not exist counts as success.
    EXPECT_EQ(statusOf([&] { client.deleteActivationKey(); }), KeychainStatus::success);

    put("activation_key_ack", "anything"); // a marker is set whatever it holds
    EXPECT_TRUE(client.getActivationKeyAcknowledged());
    // These two bytes are not valid UTF-8. The read must report the item as unreadable and not
    // return a key with replacement characters.
    put("activation_key", QByteArray("\xff\xfe", 2));
    EXPECT_EQ(statusOf([&] { client.getActivationKey(); }), KeychainStatus::unreadableItem);

    // Without an account the status holds for reads of different items, here a marker and the
    // credential. A locked keychain must surface as an error and not pass for an unset marker or a
    // missing credential.
    backend->setStatus(Op::copyData, KeychainStatus::locked);
    EXPECT_EQ(statusOf([&] { client.getActivationKeyAcknowledged(); }), KeychainStatus::locked);
    EXPECT_EQ(statusOf([&] { client.getDeviceCredential(); }), KeychainStatus::locked);
    backend->setStatus(Op::copyData, std::nullopt);
    // Matters only for an item that exists: a missing one still reads as nothing stored, while a
    // stored one that comes back without data is unreadable.
    backend->setReturnsNoData(true);
    EXPECT_EQ(statusOf([&] { client.getPendingActivationKey(); }), KeychainStatus::success); // nothing stored
    put("activation_key_pending", "K");
    EXPECT_EQ(statusOf([&] { client.getPendingActivationKey(); }), KeychainStatus::unreadableItem);
}

TEST_F(KeychainClientTest, WritingAnExistingItemUpdatesItsDataAndKeepsItsAccessibility)
{
    client.setActivationKey(QStringLiteral("AAAA-BBBB"));
    EXPECT_EQ(backend->item(query("activation_key"))->accessibility, SharedKeychain::accessibility());
    client.setActivationKey(QStringLiteral("CCCC-DDDD"));
    // A count of one shows that the first write did not go through update and the second one did.
    EXPECT_EQ(backend->calls(Op::update), 1);
    EXPECT_EQ(client.getActivationKey(), QStringLiteral("CCCC-DDDD"));

    // The item exists by now, so the next write reaches update, and its refusal must come back to
    // the caller.
    backend->setStatus(Op::update, KeychainStatus::denied);
    EXPECT_EQ(statusOf([&] { client.setActivationKey(QStringLiteral("EEEE")); }), KeychainStatus::denied);
    // A lone surrogate has no UTF-8 form.
    EXPECT_EQ(statusOf([&] { client.setActivationKey(QString(QChar(0xD800))); }), KeychainStatus::parameterError);
}

TEST_F(KeychainClientTest, AnAnonymousMarkerStaysWhenAKeyIsStoredLater)
{
    client.setDeviceCredential(QStringLiteral("one"));
    EXPECT_TRUE(client.isDeviceCredentialAnonymous());
    client.setActivationKey(QStringLiteral("KEY"));
    // A key is stored this time, so this write adds no marker, but it does not remove the one from
    // the first write either. Only an explicit delete clears it, and that leaves the credential in
    // place.
    client.setDeviceCredential(QStringLiteral("two"));
    EXPECT_TRUE(client.isDeviceCredentialAnonymous());
    client.deleteDeviceCredentialAnonymous();
    EXPECT_FALSE(client.isDeviceCredentialAnonymous());
    EXPECT_EQ(client.getDeviceCredential(), QStringLiteral("two"));
}

// Placeholder calls outside the harmless ones both record a test failure and throw.
TEST(KeychainClientPlaceholder, ThePendingKeyReadsAreHarmlessEverythingElseFailsLoudly)
{
    const KeychainClient client = KeychainClient::placeholder();
    EXPECT_EQ(client.getPendingActivationKey(), std::nullopt);
    EXPECT_FALSE(client.getPendingActivationKeyAcknowledged());
    // Has no expectation around it: an exception or a recorded failure here would fail the test by
    // itself.
    client.deletePendingActivationKey();
    // The outer macro wants exactly one non-fatal failure containing this text. The inner one
    // would add a second if the call did not throw, so both the report and the exception are
    // needed.
    EXPECT_NONFATAL_FAILURE(EXPECT_ANY_THROW(client.getActivationKey()), "KeychainClient.getActivationKey");
    EXPECT_NONFATAL_FAILURE(EXPECT_ANY_THROW(client.setPendingActivationKey(QStringLiteral("K"))),
                            "KeychainClient.setPendingActivationKey");
}
