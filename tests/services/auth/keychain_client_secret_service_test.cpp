/*
 * Runs one sequence of credential and key calls through KeychainClient on top of
 * SecretServiceKeychainBackend. The steps share one store and build on what earlier ones left in
 * it, so their order matters.
 */
#include "platform/secret_service_keychain_backend.h"
#include "services/auth/keychain_client.h"
#include "support/secret_service_session.h"

#include <QUuid>

#include <gtest/gtest.h>

using namespace halvo;

namespace {
// GoogleTest takes ownership of the environment, so nothing here deletes it. Registration has to
// happen before the tests run.
const auto* const session = ::testing::AddGlobalTestEnvironment(new test::SecretServiceSession);
}

TEST(KeychainClientSecretService, KeepsTheItemsInTheRealStore)
{
    auto backend = std::make_shared<SecretServiceKeychainBackend>(QStringLiteral("app.halvo.Test.")
                                                                  + QUuid::createUuid().toString(QUuid::Id128));
    const KeychainClient client = KeychainClient::over([backend] { return backend; }, QStringLiteral("app.halvo.shared"),
                                                       QStringLiteral("HALVO2TEAM.app.halvo.shared.shared"));
    // Has to come before any key is stored: a credential written without a key gets the anonymous
    // marker.
    client.setDeviceCredential(QStringLiteral("credential-1"));
    EXPECT_TRUE(client.isDeviceCredentialAnonymous());
    client.setActivationKey(QStringLiteral("ABCD-EFGH-JKMN-PQRS"));
    client.setActivationKey(QStringLiteral("WXYZ-0123-4567-89AB")); // through the update path
    EXPECT_EQ(client.getActivationKey(), QStringLiteral("WXYZ-0123-4567-89AB"));
    // Sets the acknowledgement first, so that the next call has one to clear.
    client.setPendingActivationKeyAcknowledged();
    client.setPendingActivationKey(QStringLiteral("PEND-PEND-PEND-PEND"));
    EXPECT_FALSE(client.getPendingActivationKeyAcknowledged());
    EXPECT_EQ(client.getPendingActivationKey(), QStringLiteral("PEND-PEND-PEND-PEND"));
    client.deleteDeviceCredential();
    EXPECT_EQ(client.getDeviceCredential(), std::nullopt);
    EXPECT_FALSE(client.isDeviceCredentialAnonymous());
}
