/*
 * Resolves the haptics and announcer clients from two dependency sets. The live set must act on
 * the shared Haptics and Announcer instances, while the testing set must report a test failure and
 * throw.
 */
#include "design/announcer.h"
#include "design/announcer_client.h"
#include "design/haptics.h"
#include "design/haptics_client.h"
#include "shared/unimplemented.h"
#include "store/dependencies.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using namespace halvo;

TEST(DesignClients, LiveValuesReachTheObjectsTheViewsUse)
{
    const Dependencies deps = Dependencies::live();
    const auto& haptics = deps.get<HapticsClient>();
    haptics.setEnabled(false);
    EXPECT_FALSE(Haptics::instance().enabled());
    EXPECT_FALSE(haptics.isEnabled());
    haptics.setEnabled(true);
    EXPECT_TRUE(Haptics::instance().enabled());
    EXPECT_FALSE(haptics.isAvailable());

    Announcer::instance().clearHistory();
    deps.get<AnnouncerClient>().announce(QStringLiteral("Copied"));
    EXPECT_EQ(Announcer::instance().history(), QStringList{QStringLiteral("Copied")});
    Announcer::instance().clearHistory();
}

TEST(DesignClients, PlaceholdersFailLoudlyNamingClientAndOperation)
{
    const Dependencies deps = Dependencies::testing();
    // The placeholder does two things and the nesting checks both: the inner macro takes the
    // throw, the outer one the non-fatal failure, whose message must contain the given text.
    EXPECT_NONFATAL_FAILURE(EXPECT_THROW(deps.get<HapticsClient>().setEnabled(false), UnimplementedError),
                            "Unimplemented: HapticsClient.setEnabled");
    EXPECT_NONFATAL_FAILURE(EXPECT_THROW(deps.get<AnnouncerClient>().announce({}), UnimplementedError),
                            "Unimplemented: AnnouncerClient.announce");
    // The shared switch is still on, so the placeholder's setEnabled(false) never reached it.
    EXPECT_TRUE(Haptics::instance().enabled());
}
