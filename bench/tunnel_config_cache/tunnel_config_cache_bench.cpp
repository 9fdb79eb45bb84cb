// Put of a 64 KiB configuration (validation, encode, durable write, read-back verify), and the
// durable write with its read-back alone, against the bare system calls of the same durable write
// in the same folder. Run it on the disk that matters:
// HALVO_BENCH_DIR names the folder (default: the current one); a memory file system makes the
// syncs free and so overstates the overhead.
#include "shared/json_validity.h"
#include "shared/tunnel_config_cache.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace halvo;

namespace {

QString benchFolder()
{
    const QString dir = qEnvironmentVariable("HALVO_BENCH_DIR");
    return dir.isEmpty() ? QDir::currentPath() : dir;
}

// A 64 KiB configuration the put accepts.
QByteArray configOf64KiB()
{
    QByteArray config = R"({"inbounds":[{"type":"tun","stack":"system"}],"outbounds":[)";
    int i = 0;
    while (config.size() < 64 * 1024 - 64)
        config += R"({"type":"direct","tag":"out-)" + QByteArray::number(i++) + R"("},)";
    config += R"({"type":"direct","tag":"direct"}]})";
    return config;
}

void BM_Put(benchmark::State& state)
{
    QTemporaryDir tmp(benchFolder() + QStringLiteral("/halvo-bench-XXXXXX"));
    const QByteArray config = configOf64KiB();
    const QByteArray account(32, 'a');
    for (auto _ : state) {
        const auto outcome = TunnelConfigCache::put(config, false, account, 1000, tmp.path());
        const auto file = TunnelConfigCache::readFile(TunnelConfigCache::recordURL(tmp.path()));
        const auto record = TunnelConfigCache::read(std::get<QByteArray>(file));
        if (!std::holds_alternative<TunnelConfigCache::Cached>(outcome) || !record || record->config != config)
            state.SkipWithError("put failed");
    }
    state.SetBytesProcessed(state.iterations() * config.size());
}

// The validity check that put makes before writing.
void BM_Validate(benchmark::State& state)
{
    const QByteArray config = configOf64KiB();
    for (auto _ : state) {
        if (!JsonValidity::isObjectDocument(config))
            state.SkipWithError("refused");
    }
    state.SetBytesProcessed(state.iterations() * config.size());
}

// The durable write alone (encode, staged write, both syncs) and its read-back verify.
void BM_DurableWrite(benchmark::State& state)
{
    QTemporaryDir tmp(benchFolder() + QStringLiteral("/halvo-bench-XXXXXX"));
    const QByteArray config = configOf64KiB();
    const QByteArray account(32, 'a');
    for (auto _ : state) {
        TunnelConfigCache::write(config, false, account, 1000, tmp.path());
        const auto file = TunnelConfigCache::readFile(TunnelConfigCache::recordURL(tmp.path()));
        const auto record = TunnelConfigCache::read(std::get<QByteArray>(file));
        if (!record || record->config != config)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * config.size());
}

// The same file and folder calls with nothing around them.
void BM_RawDurableWrite(benchmark::State& state)
{
    QTemporaryDir tmp(benchFolder() + QStringLiteral("/halvo-bench-XXXXXX"));
    const QByteArray bytes(64 * 1024 + TunnelConfigCache::headerLength, 'x');
    const QByteArray staging = QFile::encodeName(QDir(tmp.path()).filePath(QStringLiteral("staging")));
    const QByteArray target = QFile::encodeName(QDir(tmp.path()).filePath(QStringLiteral("record")));
    const QByteArray folder = QFile::encodeName(tmp.path());
    for (auto _ : state) {
        ::unlink(staging.constData());
        const int fd = ::open(staging.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0 && ::write(fd, bytes.constData(), bytes.size()) == bytes.size()
               && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok && ::rename(staging.constData(), target.constData()) == 0;
        const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = ok && dfd >= 0 && ::fsync(dfd) == 0;
        ::close(dfd);
        if (!ok)
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

} // namespace

BENCHMARK(BM_Put)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Validate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DurableWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawDurableWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
