// Cold start to the tray item's registration: halvo against a program with a tray icon and a
// one-rectangle window, in the same run. The bench plays the desktop's StatusNotifierWatcher on
// the session bus and times each program from its start to its item registering there. Then,
// with the watcher gone (a desktop without a tray), each program from its start to the first
// frame of its window: halvo's fallback panel, the yardstick's rectangle. Both say so in a line
// on stderr ("panel window drawn", "first frame").
//
//   xvfb-run -a dbus-run-session build/release/bench/startup_bench
//
// The goal: halvo within 1.5 times the yardstick in each case (the "ratio" lines at the end, from
// the median run of each; the fastest runs are shown too, but one lucky start of either program
// moves them by a third).
#include "support/status_notifier_watcher.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Watcher = halvo::test::StatusNotifierWatcher;

Watcher* watcher = nullptr;
QDBusConnection* sessionBus = nullptr;
// The keyring's folder, shared by every run: halvo reads its account key at start, and a keyring
// that asks the user to create or unlock it would be timed instead.
QTemporaryDir* dataHome = nullptr;
// Every run's seconds by [tray][halvo].
std::vector<double> runs[2][2];

const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");

// Plays the watcher or leaves the bus without one.
bool setWatcher(bool present)
{
    if (!present)
        return sessionBus->unregisterService(watcherName) || !sessionBus->interface()->isServiceRegistered(watcherName);
    return sessionBus->interface()->isServiceRegistered(watcherName) || sessionBus->registerService(watcherName);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QString program(bool halvo)
{
    const QString dir = QCoreApplication::applicationDirPath();
    return halvo ? QDir(dir).filePath(QStringLiteral("../bin/halvo")) : QDir(dir).filePath(QStringLiteral("startup_reference"));
}

// Seconds from the start to the item's registration (tray) or to the window's first frame (no
// tray); negative when it never came.
double startOnce(bool halvo, bool tray)
{
    QTemporaryDir home;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome->path());
    for (const char* v : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "HALVO_APP_GROUP_DIR"}) {
        const QString path = home.filePath(QString::fromLatin1(v));
        QDir().mkpath(path);
        env.insert(QString::fromLatin1(v), path);
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    QEventLoop loop;
    bool done = false;
    const auto arrived = [&] {
        done = true;
        loop.quit();
    };
    QMetaObject::Connection connection;
    if (tray) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connection = QObject::connect(watcher, &Watcher::registered, &loop, arrived);
    } else {
        // Read as it comes: the line can arrive in pieces.
        const QByteArray marker = halvo ? QByteArrayLiteral("panel window drawn") : QByteArrayLiteral("first frame");
        auto seen = std::make_shared<QByteArray>();
        connection = QObject::connect(&process, &QProcess::readyReadStandardError, &loop, [&process, marker, seen, arrived] {
            seen->append(process.readAllStandardError());
            if (seen->contains(marker))
                arrived();
            else if (const auto cut = seen->lastIndexOf('\n'); cut >= 0)
                seen->remove(0, cut + 1);
        });
    }
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    QElapsedTimer elapsed;
    elapsed.start();
    process.start(program(halvo), {});
    loop.exec();
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
    QObject::disconnect(connection);
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(10000);
    return done ? seconds : -1;
}

void startup(benchmark::State& state)
{
    const bool halvo = state.range(0) != 0;
    const bool tray = state.range(1) != 0;
    if (!setWatcher(tray)) {
        state.SkipWithError("the watcher could not be placed or removed");
        return;
    }
    for (auto _ : state) {
        const double seconds = startOnce(halvo, tray);
        if (seconds < 0) {
            state.SkipWithError(tray ? "the tray item never registered" : "the window never drew");
            return;
        }
        runs[tray][halvo].push_back(seconds);
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(startup)
    ->ArgNames({"halvo", "tray"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !bus.isConnected()) {
        std::fprintf(stderr, "startup_bench needs a display and a session bus: xvfb-run -a dbus-run-session %s\n", argv[0]);
        return 2;
    }
    Watcher w;
    watcher = &w;
    sessionBus = &bus;
    if (!bus.registerService(watcherName)
        || !bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &w,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                   | QDBusConnection::ExportAllProperties)) {
        std::fprintf(stderr, "startup_bench: another StatusNotifierWatcher runs on this bus\n");
        return 2;
    }
    // A Secret Service unlocked with a throwaway password, as a signed-in desktop has.
    QTemporaryDir keyringHome;
    dataHome = &keyringHome;
    QProcess keyring;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), keyringHome.path());
    keyring.setProcessEnvironment(env);
    keyring.setStandardOutputFile(QProcess::nullDevice());
    keyring.setStandardErrorFile(QProcess::nullDevice());
    keyring.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    keyring.write("startup-bench");
    keyring.closeWriteChannel();
    QElapsedTimer waited;
    waited.start();
    while (!bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")) && waited.elapsed() < 10000)
        QThread::msleep(50);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const bool tray : {true, false}) {
        if (runs[tray][0].empty() || runs[tray][1].empty())
            continue;
        const char* what = tray ? "to the tray item" : "no tray, to the window's first frame";
        std::printf("ratio halvo / yardstick, %s: median runs %.2f (goal: at most 1.5), fastest runs %.2f\n", what,
                    median(runs[tray][1]) / median(runs[tray][0]),
                    *std::min_element(runs[tray][1].begin(), runs[tray][1].end())
                        / *std::min_element(runs[tray][0].begin(), runs[tray][0].end()));
    }
    keyring.terminate();
    keyring.waitForFinished(5000);
    return 0;
}
