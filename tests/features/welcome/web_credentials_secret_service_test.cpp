// The saved website password in a real Secret Service (gnome-keyring on the test's own bus).
#include "features/welcome/shared_web_credential_client.h"
#include "platform/web_credential_store.h"
#include "shared/halvo_log.h"
#include "support/secret_service_session.h"

#include <QThreadPool>
#include <QUuid>

#include <gtest/gtest.h>

using namespace halvo;

namespace {
// Registered during static initialisation, so it is in place before the test run starts and sets
// environments up. GoogleTest takes ownership of the object and deletes it.
const auto* const session = ::testing::AddGlobalTestEnvironment(new test::SecretServiceSession);
}

TEST(WebCredentialsSecretService, AnOfferThenAnUpdateReplacesAndARemoveDeletes)
{
    // A random suffix gives each run its own name in the store, so entries left by another run
    // cannot be mistaken for this one's.
    auto store = std::make_shared<SecretServiceWebCredentialStore>(QStringLiteral("app.halvo.Test.")
                                                                   + QUuid::createUuid().toString(QUuid::Id128));
    const QString domain = QStringLiteral("halvo.app");
    LogCapture logs;
    const auto client = SharedWebCredentialClient::over(store, domain);
    // The client does its work on the global thread pool. A lookup made before the pool is idle
    // could read the old value.
    const auto settle = [] { QThreadPool::globalInstance()->waitForDone(); };

    client.offer(QStringLiteral("acct-1"), QStringLiteral("ABCD2345EFGH6789"));
    // Both calls concern acct-1, so the offer has to finish before the update starts. The update
    // and the acct-2 offer below touch different accounts and may overlap.
    settle();
    client.update(QStringLiteral("acct-1"), QStringLiteral("WXYZ-0123-4567-89AB"));
    client.offer(QStringLiteral("acct-2"), QStringLiteral("OTHER"));
    settle();
    EXPECT_EQ(store->lookup(domain, QStringLiteral("acct-1")), QStringLiteral("WXYZ-0123-4567-89AB"));
    EXPECT_EQ(store->lookup(domain, QStringLiteral("acct-2")), QStringLiteral("OTHER"));
    client.remove(QStringLiteral("acct-1"));
    settle();
    EXPECT_EQ(store->lookup(domain, QStringLiteral("acct-1")), std::nullopt);
    // Removing one account must leave the other account's entry under the same domain.
    EXPECT_EQ(store->lookup(domain, QStringLiteral("acct-2")), QStringLiteral("OTHER"));
    EXPECT_EQ(store->remove(domain, QStringLiteral("acct-1")), 0) << "nothing saved is no failure";

    // Neither the account names nor the beginning of either acct-1 key may reach the log, whatever
    // the outcome of the calls.
    for (const auto& line : logs.messages()) {
        EXPECT_FALSE(line.contains(QStringLiteral("acct-")) || line.contains(QStringLiteral("ABCD"))
                     || line.contains(QStringLiteral("WXYZ")))
            << line.toStdString();
    }
    EXPECT_TRUE(logs.contains(QStringLiteral("delete account: Passwords entry removed or none saved")));
}
