/*
 * Checks the logging helpers by writing lines and reading them back in two ways: through a
 * LogCapture, which has to exist before the lines are written, and through LogStore, a bounded
 * ring shared by the process. Category names, level mapping and the ring's limit are covered.
 */
#include "shared/halvo_log.h"

#include <gtest/gtest.h>

using namespace halvo;

TEST(HalvoLog, CategoriesAreNamedUnderTheBundleIdentifier)
{
    EXPECT_STREQ(HalvoLog::category("vpn").categoryName(), qPrintable(HalvoLog::subsystem() + QStringLiteral(".vpn")));
    EXPECT_STREQ(HalvoLog::category("device-credential").categoryName(),
                 qPrintable(HalvoLog::subsystem() + QStringLiteral(".device-credential")));
    // Compares addresses: asking twice for one area must return the same category object.
    EXPECT_EQ(&HalvoLog::category("vpn"), &HalvoLog::category("vpn")) << "one category per area";
}

TEST(HalvoLog, CaptureSeesExactLinesWithLevelsAndTheRingKeepsThem)
{
    LogCapture capture;
    HalvoLog::notice(HalvoLog::category("vpn"), QStringLiteral("connect: profile saved — starting the tunnel (T-EXT-2)"));
    HalvoLog::error(HalvoLog::category("auth"), QStringLiteral("login: refused — 401"));

    // Filtering by area leaves out the "auth" line, although the capture holds both.
    EXPECT_EQ(capture.messages(QStringLiteral("vpn")),
              QStringList{QStringLiteral("connect: profile saved — starting the tunnel (T-EXT-2)")});
    ASSERT_EQ(capture.entries().size(), 2u);
    // error() lines arrive as QtWarningMsg, not as a critical level.
    EXPECT_EQ(capture.entries()[1].level, QtWarningMsg);
    EXPECT_TRUE(capture.contains(QStringLiteral("login: refused — 401")));

    const auto recent = LogStore::recent();
    ASSERT_FALSE(recent.empty());
    // The newest line is last in the ring.
    EXPECT_EQ(recent.back().message, QStringLiteral("login: refused — 401"));
}

TEST(HalvoLog, TheRingIsBounded)
{
    for (int i = 0; i < LogStore::capacity + 10; ++i)
        HalvoLog::debug(HalvoLog::app(), QStringLiteral("line %1").arg(i));
    const auto recent = LogStore::recent();
    EXPECT_EQ(recent.size(), static_cast<size_t>(LogStore::capacity));
    EXPECT_EQ(recent.back().message, QStringLiteral("line %1").arg(LogStore::capacity + 9));
}

TEST(HalvoLog, DefaultLevelLinesAreToldApartFromInfoLines)
{
    LogCapture capture;
    HalvoLog::notice(HalvoLog::category("vpn"), QStringLiteral("decided"));
    HalvoLog::info(HalvoLog::category("vpn"), QStringLiteral("sent"));
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, QtInfoMsg);
    // notice() and info() both map to QtInfoMsg, so this flag is the only thing here that tells
    // them apart.
    EXPECT_TRUE(entries[0].defaultLevel);
    EXPECT_EQ(entries[1].level, QtInfoMsg);
    EXPECT_FALSE(entries[1].defaultLevel);
}
