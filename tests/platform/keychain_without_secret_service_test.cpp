#include "platform/secret_service_keychain_backend.h"
#include "shared/shared_keychain.h"

#include <gtest/gtest.h>

using namespace halvo;

// Run with a session bus address that leads nowhere: every call is the no-backend status, and no
// call quietly answers "no such item".
TEST(SecretServiceKeychainWithoutAService, EveryCallFailsWithTheNoBackendStatus)
{
    SecretServiceKeychainBackend backend(QStringLiteral("app.halvo.Test.NoService"));
    const KeychainItemQuery query{QStringLiteral("app.halvo.shared"), QStringLiteral("activation_key"), QStringLiteral("g")};
    EXPECT_EQ(backend.copyData(query).status, KeychainStatus::noBackend);
    EXPECT_EQ(backend.add(query, QByteArray("k"), {}).status, KeychainStatus::noBackend);
    EXPECT_EQ(backend.update(query, QByteArray("k")), KeychainStatus::noBackend);
    EXPECT_EQ(backend.remove(query), KeychainStatus::noBackend);
    try {
        SharedKeychain::read(backend, query.service, query.account, *query.accessGroup);
        FAIL() << "a read without a secret store succeeded";
    } catch (const SharedKeychainError& error) {
        EXPECT_EQ(error.status(), KeychainStatus::noBackend);
    }
}
