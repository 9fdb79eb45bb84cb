// Cold start to the tray item's registration: halvo against a program with a tray icon and a
// one-rectangle window, in the same run. The bench plays the desktop's StatusNotifierWatcher on
// the session bus and times each program from its start to its item registering there.
//
//   xvfb-run -a dbus-run-session build/release/bench/startup_bench
//
// The goal: halvo within 1.5 times the yardstick (the "ratio" line at the end, from the fastest
// run of each).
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
#include <limits>

namespace {

class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return items_; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service)
    {
        items_ << service;
        Q_EMIT registered();
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void registered();
    void StatusNotifierItemRegistered(const QString&);
    void StatusNotifierItemUnregistered(const QString&);
    void StatusNotifierHostRegistered();

private:
    QStringList items_;
};

Watcher* watcher = nullptr;
// The keyring's folder, shared by every run: halvo reads its account key at start, and a keyring
// that asks the user to create or unlock it would be timed instead.
QTemporaryDir* dataHome = nullptr;
double fastest[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};

QString program(bool halvo)
{
    const QString dir = QCoreApplication::applicationDirPath();
    return halvo ? QDir(dir).filePath(QStringLiteral("../bin/halvo")) : QDir(dir).filePath(QStringLiteral("startup_reference"));
}

// Seconds from the start to the item's registration; negative when it never came.
double startOnce(bool halvo)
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
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QEventLoop loop;
    bool done = false;
    QObject::connect(watcher, &Watcher::registered, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    QElapsedTimer elapsed;
    elapsed.start();
    process.start(program(halvo), {});
    loop.exec();
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(10000);
    return done ? seconds : -1;
}

void startup(benchmark::State& state)
{
    const bool halvo = state.range(0) != 0;
    for (auto _ : state) {
        const double seconds = startOnce(halvo);
        if (seconds < 0) {
            state.SkipWithError("the tray item never registered");
            return;
        }
        fastest[halvo] = std::min(fastest[halvo], seconds);
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(startup)->ArgName("halvo")->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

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
    if (!bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))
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
    if (fastest[0] < 1e9 && fastest[1] < 1e9)
        std::printf("ratio halvo / yardstick (fastest runs): %.2f (goal: at most 1.5)\n", fastest[1] / fastest[0]);
    keyring.terminate();
    keyring.waitForFinished(5000);
    return 0;
}

#include "startup_bench.moc"
