#include "shared/shared_file.h"
#include "shared/tunnel_diagnostics.h"
#include "shared/vpn_surface_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "support/file_helpers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace halvo;

namespace {

const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);

// A file of `size` bytes that takes no room on disk: `head` and then holes.
bool writeSparse(const QString& path, const QByteArray& head, qint64 size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, head.constData(), head.size()) == head.size() && ::ftruncate(fd, size) == 0;
    return ::close(fd) == 0 && ok;
}

class SharedFileCap : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
};

} // namespace

TEST_F(SharedFileCap, AFileOverOneMebibyteIsUnreadable)
{
    const QByteArray atTheCap(SharedFile::maxBytes, 'a');
    ASSERT_TRUE(test::writeFile(path(QStringLiteral("at")), atTheCap));
    EXPECT_EQ(SharedFile::read(path(QStringLiteral("at"))), atTheCap);
    ASSERT_TRUE(test::writeFile(path(QStringLiteral("over")), atTheCap + 'a'));
    EXPECT_EQ(SharedFile::read(path(QStringLiteral("over"))), std::nullopt);
    // A planted sparse file is refused without reading or reserving its size.
    ASSERT_TRUE(writeSparse(path(QStringLiteral("sparse")), "{}", 64LL << 30));
    EXPECT_EQ(SharedFile::read(path(QStringLiteral("sparse"))), std::nullopt);
}

TEST_F(SharedFileCap, AnOversizedSnapshotOrEventsFileIsReplacedByTheNextWrite)
{
    // A valid snapshot padded past the cap with the whitespace JSON allows after it.
    VPNSurfaceState connected = VPNSurfaceState::empty();
    connected.status = VPNSurfaceStatus::connected;
    connected.nodeName = QStringLiteral("Kept only when readable");
    connected.capturedAt = t0;
    const QString snapshot = path(VPNSurfaceState::fileName);
    ASSERT_TRUE(test::writeFile(snapshot, connected.encode() + QByteArray(SharedFile::maxBytes, ' ')));
    EXPECT_EQ(VPNSurfaceState::read(dir.path()), std::nullopt);
    VPNSurfaceState::update(dir.path(), [](VPNSurfaceState& state) { state.capturedAt = t0; });
    VPNSurfaceState expected = VPNSurfaceState::empty();
    expected.capturedAt = t0;
    EXPECT_EQ(VPNSurfaceState::read(dir.path()), expected);

    const QString events = path(TunnelDiagnostics::eventsFileName);
    ASSERT_TRUE(writeSparse(events, "0.0 start-requested\n", 64LL << 30));
    EXPECT_TRUE(TunnelDiagnostics::readEvents(dir.path()).empty());
    TunnelDiagnostics::record(TunnelDiagnostics::Event::stopped, std::nullopt, dir.path(), t0);
    const auto read = TunnelDiagnostics::readEvents(dir.path());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].event, QStringLiteral("stopped"));
    EXPECT_LT(QFileInfo(events).size(), 1024);
}

// The service may sweep a folder its user owns: a link named like a temporary file is left, and
// so is what it points at.
TEST_F(SharedFileCap, SweepingFollowsNoLink)
{
    const QString elsewhere = path(QStringLiteral("elsewhere"));
    ASSERT_TRUE(test::writeFileChangedAt(elsewhere, "keep", 1000));
    const QString link = path(QStringLiteral("diagnostic-events.tmp-link"));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(link).constData()), 0);
    SharedFile::sweepTemporaries(path(QStringLiteral("diagnostic-events")), 2e9);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(test::readFile(elsewhere), QByteArray("keep"));
}
