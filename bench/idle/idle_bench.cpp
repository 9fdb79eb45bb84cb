// What the running program costs while its panel is hidden, measured from outside as the machine
// sees it: the CPU time of every thread of the process, the context switches of every thread, and
// the messages it sends on the session bus (a tooltip broadcast also wakes the tray host, which
// reads the tooltip again). A yardstick runs beside it, a QApplication with a tray icon and
// nothing else (`startup_reference --hidden`), metered over the same whole minutes, and a second
// one that a timer wakes once a second to do nothing (`--hidden --tick`): what the least program
// that counts a connection's seconds, as halvo does while connected, costs on the same machine.
//
//   xvfb-run -a dbus-run-session build/debug/bench/idle_bench
//
// The program is halvo's own main (its end-to-end build, whose input driver sleeps until spoken
// to) against the local stand-in over TLS, a real gnome-keyring and a real halvo-tunnel; the
// bench plays the desktop's tray watcher. Signed out: a keyring without a key. Signed in: the
// demo account's key in the keyring, as a typed sign-in leaves it, so the program signs in
// against the stand-in as it starts. Connected: the panel opened from the tray item, Connect
// clicked, the panel closed again. Between the first two, the panel shown on the welcome intro's
// first step, for what its animations cost (and the frames it draws, from its render loop's log).
// Each case is metered over HALVO_IDLE_MINUTES whole minutes (1 by default) once its start has
// settled; the figures are per minute, one line a case on the standard output.
//
// The goals: signed out and signed in, nothing at all (as the yardstick); connected, at most
// 10 ms of CPU and 65 context switches a minute.
#include "bench_timing.h"
#include "live_session.h"
#include "support/status_notifier_watcher.h"
#include "user_steps.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include <unistd.h>

using namespace halvo::test;
using halvo::bench::runFor;

// The resident set of the process `pid`, in MiB.
double residentMiB(qint64 pid)
{
    return halvo::bench::residentMiB(QString::number(pid));
}

namespace {

// The live session the end-to-end tests use, driven from here.
class Session : public LiveSession {
public:
    void TestBody() override {}
    void start() { SetUp(); }
    void stop() { TearDown(); }
    using LiveSession::launch;
    using LiveSession::rememberSignIn;
};

// One process's use of the machine while metered: every thread's CPU time (nanoseconds from the
// scheduler) and context switches, read every half second so that a thread which ends loses at
// most its last half second.
class Meter {
public:
    explicit Meter(qint64 pid) : pid_(pid) {}

    void setMetering(bool on)
    {
        poll();
        metering_ = on;
    }
    // Reads again, taking in what the threads did since.
    void poll() { read(metering_ ? Read::accumulate : Read::baseline); }

    double cpuMs() const { return double(cpuNs_) / 1e6; }
    qint64 switches() const { return switches_; }
    int threads() const { return int(last_.size()); }

private:
    enum class Read { baseline, accumulate };
    struct Thread {
        qint64 cpuNs = 0;
        qint64 switches = 0;
    };

    static qint64 field(const QByteArray& status, const QByteArray& name)
    {
        const qsizetype at = status.indexOf("\n" + name + ":");
        return at < 0 ? 0 : status.mid(at + name.size() + 2).trimmed().split('\n').value(0).toLongLong();
    }

    void read(Read how)
    {
        std::map<QString, Thread> now;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid_));
        for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
            QFile status(tasks.filePath(tid + QStringLiteral("/status")));
            if (!schedstat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
                continue;
            const QByteArray s = status.readAll();
            now[tid] = Thread{schedstat.readAll().split(' ').value(0).toLongLong(),
                              field(s, "voluntary_ctxt_switches") + field(s, "nonvoluntary_ctxt_switches")};
        }
        if (how == Read::accumulate) {
            for (const auto& [tid, t] : now) {
                // A thread born since the last read did all it did in the metered time.
                const auto before = last_.find(tid);
                const Thread was = before == last_.end() ? Thread{} : before->second;
                cpuNs_ += t.cpuNs - was.cpuNs;
                switches_ += t.switches - was.switches;
            }
        }
        last_ = std::move(now);
    }

    qint64 pid_;
    bool metering_ = false;
    std::map<QString, Thread> last_;
    qint64 cpuNs_ = 0;
    qint64 switches_ = 0;
};

// The messages one connection sends on the session bus while counted, by member, from a
// dbus-monitor that watches the bus for its sender.
class BusCounter {
public:
    explicit BusCounter(const QString& sender) : sender_(QStringLiteral(" sender=%1 ").arg(sender))
    {
        QObject::connect(&monitor_, &QProcess::readyReadStandardOutput, [this] { take(); });
        monitor_.start(QStringLiteral("dbus-monitor"), {QStringLiteral("--session"), QStringLiteral("sender='%1'").arg(sender)});
        monitor_.waitForStarted();
    }
    ~BusCounter()
    {
        monitor_.terminate();
        if (!monitor_.waitForFinished(5000))
            monitor_.kill();
    }
    void setCounting(bool on)
    {
        take();
        counting_ = on;
    }
    int count() const
    {
        int n = 0;
        for (const auto& [member, times] : members_)
            n += times;
        return n;
    }
    QString members() const
    {
        QStringList out;
        for (const auto& [member, times] : members_)
            out << QStringLiteral("%1 ×%2").arg(member).arg(times);
        return out.join(QStringLiteral(", "));
    }

private:
    void take()
    {
        static const QRegularExpression header(QStringLiteral("^(signal|method call|method return|error) .*?(?:member=(\\S+))?$"));
        pending_ += monitor_.readAllStandardOutput();
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending_.left(end));
            pending_.remove(0, end + 1);
            const auto m = header.match(line);
            // The monitor also hears the bus tell it of its own name.
            if (m.hasMatch() && counting_ && line.contains(sender_))
                ++members_[m.captured(2).isEmpty() ? m.captured(1) : m.captured(2)];
        }
    }

    QString sender_;
    QProcess monitor_;
    QByteArray pending_;
    bool counting_ = false;
    std::map<QString, int> members_;
};

using Watcher = StatusNotifierWatcher;

Watcher* watcher = nullptr;
Session* session = nullptr;
std::unique_ptr<RunningApp> app;
QProcess* reference = nullptr;
QProcess* ticking = nullptr;

// The tray item a process registered with the watcher: the bus name it gave.
QString trayItemOf(qint64 pid)
{
    for (const QString& item : watcher->items()) {
        if (QDBusConnection::sessionBus().interface()->servicePid(item).value() == quint64(pid))
            return item;
    }
    return {};
}

// A click on the tray item, as the tray host sends it.
void clickTrayItem(qint64 pid)
{
    QDBusMessage activate = QDBusMessage::createMethodCall(trayItemOf(pid), QStringLiteral("/StatusNotifierItem"),
                                                           QStringLiteral("org.kde.StatusNotifierItem"),
                                                           QStringLiteral("Activate"));
    activate << 0 << 0;
    QDBusConnection::sessionBus().call(activate);
}

// The frames the program drew so far, as its render loop logs them.
int frames(const QString& log)
{
    return int(log.count(QStringLiteral("Frame rendered")));
}

bool panelShown()
{
    return app->windowTitles().contains(QStringLiteral("Halvo"));
}

// Launches the program and waits until its tray item is registered and it has chosen its route.
bool launch(const QString& route)
{
    app = session->launch();
    const qint64 pid = app->pid();
    return waitUntil([pid] { return !trayItemOf(pid).isEmpty(); })
        && app->waitForLog(QStringLiteral("app: launch route — ") + route);
}

enum Scenario { signedOut = 0, introShown = 1, signedIn = 2, connected = 3 };
const char* const scenarioNames[] = {"signed out", "the welcome intro shown", "signed in", "connected"};

bool reach(Scenario scenario)
{
    switch (scenario) {
    case signedOut: return launch(QStringLiteral("welcome"));
    case introShown:
        // A filter may start here, or further on: the case before it comes first then.
        if (!app && !reach(signedOut))
            return false;
        clickTrayItem(app->pid());
        return waitUntil([] { return panelShown(); }) && app->waitForItem(QStringLiteral("introHeadline"));
    case signedIn:
        if (app)
            app->quit();
        session->rememberSignIn();
        return launch(QStringLiteral("home"));
    case connected:
        if (!app && !reach(signedIn))
            return false;
        clickTrayItem(app->pid());
        if (!waitUntil([] { return panelShown(); }))
            return false;
        // The set-up steps show at the first sign-in on a machine.
        if (app->shows(QStringLiteral("setupContinue")))
            UserSteps::leaveSetUpForLater(*app);
        UserSteps::tapConnectUntil(*app, QStringLiteral("Protected:"));
        if (UserSteps::connectStatus(*app) != QStringLiteral("Protected:"))
            return false;
        clickTrayItem(app->pid());
        return waitUntil([] { return !panelShown(); });
    }
    return false;
}

void idle(benchmark::State& state)
{
    const auto scenario = Scenario(state.range(0));
    if (!reach(scenario)) {
        state.SkipWithError("the program did not reach the case");
        return;
    }
    const int minutes = std::max(1, qEnvironmentVariableIntValue("HALVO_IDLE_MINUTES"));
    // Its start settles: the sign-in, the first catalogue, and the threads of Qt's pools, which
    // end 30 s after their last work.
    runFor(35000);

    Meter halvo(app->pid());
    Meter yardstick(reference->processId());
    Meter tickYardstick(ticking->processId());
    BusCounter halvoBus(QDBusConnection::sessionBus().interface()->serviceOwner(trayItemOf(app->pid())));
    BusCounter yardstickBus(QDBusConnection::sessionBus().interface()->serviceOwner(trayItemOf(reference->processId())));
    QTimer polling;
    QObject::connect(&polling, &QTimer::timeout, [&] {
        halvo.poll();
        yardstick.poll();
        tickYardstick.poll();
    });
    polling.start(500);
    int framesBefore = 0;
    int framesAfter = 0;
    for (auto _ : state) {
        // Both side by side over whole minutes, so that whatever happens once a minute is in
        // every metered minute of each.
        framesBefore = frames(app->log());
        halvo.setMetering(true);
        halvoBus.setCounting(true);
        yardstick.setMetering(true);
        tickYardstick.setMetering(true);
        yardstickBus.setCounting(true);
        runFor(minutes * 60000);
        halvo.setMetering(false);
        halvoBus.setCounting(false);
        yardstick.setMetering(false);
        tickYardstick.setMetering(false);
        yardstickBus.setCounting(false);
        framesAfter = frames(app->log());
    }
    const double perMinute = 1.0 / minutes;
    const double cpu = halvo.cpuMs() * perMinute;
    const double switches = double(halvo.switches()) * perMinute;
    const double messages = halvoBus.count() * perMinute;
    const double yardstickCpu = yardstick.cpuMs() * perMinute;
    const double yardstickSwitches = double(yardstick.switches()) * perMinute;
    const double yardstickMessages = yardstickBus.count() * perMinute;
    const double tickCpu = tickYardstick.cpuMs() * perMinute;
    const double tickSwitches = double(tickYardstick.switches()) * perMinute;
    const double framesPerSecond = double(framesAfter - framesBefore) / (minutes * 60.0);
    state.counters["cpu_ms_per_min"] = cpu;
    state.counters["switches_per_min"] = switches;
    state.counters["bus_messages_per_min"] = messages;
    state.counters["threads"] = halvo.threads();
    state.counters["yardstick_cpu_ms_per_min"] = yardstickCpu;
    state.counters["yardstick_switches_per_min"] = yardstickSwitches;
    state.counters["yardstick_bus_messages_per_min"] = yardstickMessages;
    state.counters["tick_yardstick_cpu_ms_per_min"] = tickCpu;
    state.counters["tick_yardstick_switches_per_min"] = tickSwitches;
    state.counters["frames_per_s"] = framesPerSecond;
    state.counters["rss_mib"] = residentMiB(app->pid());
    std::printf("%s, a minute (of %d metered): halvo %.1f ms CPU, %.0f switches, %.0f bus messages, %.1f frames/s; "
                "yardstick %.1f ms CPU, %.0f switches, %.0f bus messages; once-a-second yardstick %.1f ms CPU, %.0f switches\n",
                scenarioNames[scenario], minutes, cpu, switches, messages, framesPerSecond, yardstickCpu, yardstickSwitches,
                yardstickMessages, tickCpu, tickSwitches);
    std::fprintf(stderr, "%s: halvo sent on the bus: %s\n", scenarioNames[scenario],
                 halvoBus.count() ? qPrintable(halvoBus.members()) : "nothing");
}
BENCHMARK(idle)
    ->ArgName("scenario")
    ->Arg(signedOut)
    ->Arg(introShown)
    ->Arg(signedIn)
    ->Arg(connected)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Memory after one show and hide of the panel, as a user leaves the program: halvo as the
// connected case left it, against the yardstick's panel form (`startup_reference --panel`, a
// window of the panel's width and largest height holding one rectangle) shown and hidden by two
// clicks the same way.
void memoryAfterOneShow(benchmark::State& state)
{
    if (!app || panelShown()) {
        state.SkipWithError("the connected case did not leave the program with its panel hidden");
        return;
    }
    QProcess panelYardstick;
    panelYardstick.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // halvo draws in software on a display without direct rendering, as here: so does the yardstick.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    panelYardstick.setProcessEnvironment(environment);
    panelYardstick.start(QStringLiteral(HALVO_IDLE_REFERENCE_PATH), {QStringLiteral("--panel"), QStringLiteral("320x700")});
    const qint64 pid = panelYardstick.processId();
    if (!panelYardstick.waitForStarted() || !waitUntil([pid] { return !trayItemOf(pid).isEmpty(); })) {
        state.SkipWithError("the yardstick's tray item never registered");
        return;
    }
    clickTrayItem(pid);
    runFor(1500);
    clickTrayItem(pid);
    runFor(3000);
    double halvoMiB = 0;
    double yardstickMiB = 0;
    for (auto _ : state) {
        halvoMiB = residentMiB(app->pid());
        yardstickMiB = residentMiB(pid);
    }
    state.counters["rss_mib"] = halvoMiB;
    state.counters["yardstick_rss_mib"] = yardstickMiB;
    state.counters["ratio"] = yardstickMiB > 0 ? halvoMiB / yardstickMiB : 0;
    std::printf("resident set after one show and hide: halvo %.1f MiB, yardstick %.1f MiB, ratio %.2f (goal: at most 1.3)\n",
                halvoMiB, yardstickMiB, yardstickMiB > 0 ? halvoMiB / yardstickMiB : 0);
    panelYardstick.terminate();
    panelYardstick.waitForFinished(5000);
}
BENCHMARK(memoryAfterOneShow)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication qt(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !bus.isConnected()) {
        std::fprintf(stderr, "idle_bench needs a display and a session bus: xvfb-run -a dbus-run-session %s\n", argv[0]);
        return 2;
    }
    // Nothing of the user's own: the programs keep their files in a folder of the run.
    QTemporaryDir home;
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        const QString path = home.filePath(QString::fromLatin1(v));
        QDir().mkpath(path);
        qputenv(v, QFile::encodeName(path));
    }
    qputenv("HALVO_E2E_APP", HALVO_E2E_APP_PATH);
    qputenv("HALVO_TUNNEL_SERVICE_EXECUTABLE", HALVO_TUNNEL_PATH);
    qputenv("QT_QPA_PLATFORM", "xcb");
    // A line for each frame the program draws.
    QByteArray rules = qgetenv("QT_LOGGING_RULES");
    qputenv("QT_LOGGING_RULES", rules.append(rules.isEmpty() ? "" : ";").append("qt.scenegraph.time.renderloop.debug=true"));

    Watcher w;
    watcher = &w;
    if (!bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))
        || !bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &w,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                   | QDBusConnection::ExportAllProperties)) {
        std::fprintf(stderr, "idle_bench: another StatusNotifierWatcher runs on this bus\n");
        return 2;
    }
    Session live;
    live.start();
    if (::testing::Test::HasFailure()) {
        std::fprintf(stderr, "idle_bench: the live session did not start\n");
        return 2;
    }
    session = &live;
    QProcess yardstick;
    yardstick.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    yardstick.start(QStringLiteral(HALVO_IDLE_REFERENCE_PATH), {QStringLiteral("--hidden")});
    reference = &yardstick;
    QProcess tickYardstick;
    tickYardstick.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tickYardstick.start(QStringLiteral(HALVO_IDLE_REFERENCE_PATH), {QStringLiteral("--hidden"), QStringLiteral("--tick")});
    ticking = &tickYardstick;
    for (QProcess* p : {&yardstick, &tickYardstick}) {
        if (!p->waitForStarted() || !waitUntil([p] { return !trayItemOf(p->processId()).isEmpty(); })) {
            std::fprintf(stderr, "idle_bench: a yardstick's tray item never registered (items: %s)\n",
                         qPrintable(w.items().join(u' ')));
            return 2;
        }
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (app)
        app->quit();
    app.reset();
    for (QProcess* p : {&yardstick, &tickYardstick}) {
        p->terminate();
        p->waitForFinished(5000);
    }
    live.stop();
    return 0;
}
