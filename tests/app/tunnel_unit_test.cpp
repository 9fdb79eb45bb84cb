// The built unit of the tunnel service as systemd itself rates its sandbox.
#include "support/file_helpers.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace halvo {
namespace {

// The service parses every local user's input as root: systemd's exposure score of its unit
// (0 safest, 10 unsafe) stays at most 3.5.
TEST(TunnelUnit, SystemdRatesItsExposureAtMostThreeAndAHalf)
{
    if (QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed here (Debian's systemd package has it)";
    const QString unit = qEnvironmentVariable("HALVO_TUNNEL_UNIT");
    ASSERT_FALSE(test::readFile(unit).isEmpty()) << unit.toStdString();
    QProcess analyze;
    analyze.start(QStringLiteral("systemd-analyze"),
                  {QStringLiteral("security"), QStringLiteral("--offline=true"), QStringLiteral("--no-pager"), unit});
    ASSERT_TRUE(analyze.waitForFinished(60000));
    const QString out = QString::fromUtf8(analyze.readAllStandardOutput());
    const QString err = QString::fromUtf8(analyze.readAllStandardError());
    if (analyze.exitCode() != 0 && err.contains(QStringLiteral("offline")))
        GTEST_SKIP() << "this systemd-analyze cannot rate a unit file by itself: " << err.toStdString();
    const auto match = QRegularExpression(QStringLiteral("Overall exposure level for [^:]+: ([0-9.]+)")).match(out);
    ASSERT_TRUE(match.hasMatch()) << out.toStdString() << err.toStdString();
    EXPECT_LE(match.captured(1).toDouble(), 3.5) << out.toStdString();
}

} // namespace
} // namespace halvo
