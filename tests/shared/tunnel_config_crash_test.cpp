/*
 * Kills a writer process before each step of a record write and checks that the folder then holds
 * one complete record, either the old or the new. The parent writes the old record itself, runs
 * the child over the same folder, and reads the file back. The child's program path comes from the
 * environment variable HALVO_TUNNEL_CONFIG_WRITER, so the crash test stops at once without it.
 */
#include "shared/tunnel_config_cache.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;
namespace Cache = halvo::TunnelConfigCache;

namespace {

constexpr int configSize = 64 * 1024;

// Runs the writer in a child process that dies just before `step`; returns how it ended.
QProcess::ExitStatus runWriter(const QString& folder, int step, std::uint32_t putter, char fill)
{
    QProcess child;
    // The order must match the writer's argv: folder, step, putter, fill byte, size.
    child.start(
        qEnvironmentVariable("HALVO_TUNNEL_CONFIG_WRITER"),
        {folder, QString::number(step), QString::number(putter), QString(QChar::fromLatin1(fill)), QString::number(configSize)});
    EXPECT_TRUE(child.waitForFinished(60000));
    return child.exitStatus();
}

std::optional<Cache::Record> recordIn(const QString& folder)
{
    QFile f(Cache::recordURL(folder));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return Cache::read(f.readAll());
}

} // namespace

TEST(TunnelConfigCacheCrash, AKilledWriterLeavesTheOldOrTheNewRecordNeverATornOne)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("HALVO_TUNNEL_CONFIG_WRITER"));
    const Cache::Record oldRecord{QByteArray(configSize, 'o'), false, QByteArray(32, 'o'), 1000};
    const Cache::Record newRecord{QByteArray(configSize, 'n'), false, QByteArray(32, 'n'), 2000};
    const int last = static_cast<int>(Cache::WriteStep::done);
    for (int step = 0; step <= last; ++step) {
        SCOPED_TRACE(step);
        QTemporaryDir tmp;
        Cache::write(oldRecord.config, false, oldRecord.account, oldRecord.putter, tmp.path());

        EXPECT_EQ(runWriter(tmp.path(), step, 2000, 'n'), QProcess::CrashExit);
        const auto found = recordIn(tmp.path());
        ASSERT_TRUE(found.has_value());
        // The kill comes before the step runs, so dying at rename still leaves the old record;
        // only a death at a later step finds the new one.
        const bool renamed = step > static_cast<int>(Cache::WriteStep::rename);
        EXPECT_EQ(*found, renamed ? newRecord : oldRecord);

        // Whatever the crash left behind, the next write replaces it.
        EXPECT_EQ(Cache::put("{}", true, QByteArray(32, 'z'), 3000, tmp.path()), Cache::PutOutcome(Cache::Cached{}));
        EXPECT_EQ(recordIn(tmp.path())->putter, 3000u);
        EXPECT_FALSE(QFile::exists(QDir(tmp.path()).filePath(Cache::stagingFileName)));
    }
    // Not killed at all: the write completes.
    QTemporaryDir tmp;
    // Step -1 equals no step of the write, so the child's kill never fires.
    EXPECT_EQ(runWriter(tmp.path(), -1, 2000, 'n'), QProcess::NormalExit);
    EXPECT_EQ(recordIn(tmp.path()), newRecord);
}
