/*
 * Runs the rule-set store against a local TLS host through a real pinned session, so that seeding,
 * fetching, verifying and recording are tested together. The first read installs the seed, the
 * refresh replaces it, and the closing checks compare the file on disk with its recorded digest
 * and ETag.
 */
#include "services/networking/pinned_session.h"
#include "services/vpn/rule_set_store.h"
#include "support/fake_service.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halvo {
namespace {

// The stand-in plays the rules host over TLS: the store seeds, then takes its published list.
TEST(RuleSetRefresh, TheStandInsListReplacesTheSeed)
{
    test::FakeService rulesHost;
    ASSERT_TRUE(rulesHost.isRunning());
    PinnedSession::Configuration pins;
    pins.pinnedKeyHashes = {rulesHost.leafPin()};
    pins.extraTrustAnchors = rulesHost.trustAnchors();
    pins.clock = Clock::liveValue();
    PinnedSession session(pins);

    QTemporaryDir container;
    const QString folder = QDir(container.path()).filePath(QStringLiteral("rulesets"));
    RuleSetStore::Environment env = RuleSetStore::Environment::live();
    env.directory = [folder] { return std::optional(folder); };
    // The session is captured by reference, so it is declared before the store and destroyed after
    // it.
    env.fetch = [&session](URLRequest request, std::int64_t cap) { return session.cappedData(std::move(request), cap); };
    // The expected digest is taken from the live seed itself, so the test keeps working when the
    // seed changes.
    RuleSetStore store(env, rulesHost.url().authority(), RuleSetStore::digest(*env.seed()));

    const auto seeded = test::run(store.verifiedRuleSets());
    ASSERT_EQ(seeded.size(), 1u);
    // Seeding records no check time, which makes this refresh due at once.
    test::run(store.refreshIfDue());
    const auto refreshed = test::run(store.verifiedRuleSets());
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_NE(refreshed[0].sha256, seeded[0].sha256);
    QFile list(refreshed[0].file.path);
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_EQ(RuleSetStore::digest(list.readAll()), refreshed[0].sha256);
    EXPECT_EQ(RuleSetStore::readState(*RuleSetStore::stateURL(folder))->manifestETag, QStringLiteral("\"demo-1\""));
}

} // namespace
} // namespace halvo
