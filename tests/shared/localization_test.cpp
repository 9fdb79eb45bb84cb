/*
 * Installs a translation catalogue by name and checks that id-based texts then resolve to their
 * English source strings, with the argument filled in, and that an unknown name makes the install
 * return false.
 */
#include "shared/localization.h"

#include <gtest/gtest.h>

QString sampleGreeting();
QString sampleNodeUnavailable(const QString& node);

TEST(Localization, KeysResolveToTheirEnglishDefaults)
{
    ASSERT_TRUE(halvo::Localization::install(QStringLiteral("halvo_test_en")));
    EXPECT_EQ(sampleGreeting(), QStringLiteral("Protection is on"));
    EXPECT_EQ(sampleNodeUnavailable(QStringLiteral("Helsinki 2")), QStringLiteral("Helsinki 2 is not available right now"));
}

TEST(Localization, AMissingCatalogueIsReported)
{
    EXPECT_FALSE(halvo::Localization::install(QStringLiteral("no_such_catalogue")));
}
