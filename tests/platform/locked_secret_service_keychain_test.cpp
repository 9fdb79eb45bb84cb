// libsecret before Qt: the test locks the keyring through it.
#include <libsecret/secret.h>

#include "platform/secret_service_keychain_backend.h"
#include "shared/shared_keychain.h"
#include "support/secret_service_session.h"

#include <gtest/gtest.h>

using namespace halvo;

namespace {

const auto* const session = ::testing::AddGlobalTestEnvironment(new test::SecretServiceSession);

} // namespace

// A program of its own: the keyring stays locked afterwards, since no one can be asked to unlock it.
TEST(LockedSecretServiceKeychain, ALockedKeyringIsAFailureNotAMissingItem)
{
    SecretServiceKeychainBackend backend(QStringLiteral("app.halvo.Test.Locked"));
    const KeychainItemQuery query{QStringLiteral("app.halvo.shared"), QStringLiteral("activation_key"), QStringLiteral("g")};
    ASSERT_EQ(backend.add(query, QByteArray("ABCD"), {}).status, KeychainStatus::success);

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_EQ(error, nullptr);
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                                    nullptr, &error);
    ASSERT_EQ(error, nullptr);
    GList* objects = g_list_append(nullptr, collection);
    secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    ASSERT_EQ(error, nullptr);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);

    // No prompt can be shown (no display): reads and adds fail with the locked status.
    try {
        SharedKeychain::read(backend, query.service, query.account, *query.accessGroup);
        FAIL() << "a locked item read as absent or present";
    } catch (const SharedKeychainError& failure) {
        EXPECT_EQ(failure.status(), KeychainStatus::locked);
    }
    EXPECT_EQ(backend.add(query, QByteArray("x"), {}).status, KeychainStatus::locked);
}
