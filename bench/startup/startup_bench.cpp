// Start of `halvo` against a yardstick program (`startup_reference`: a tray icon and a window
// holding one rectangle), both on a private Xvfb, in one run:
//   - with a tray host (the bench plays the desktop's StatusNotifierWatcher on the session bus):
//     from exec to the tray item's registration; the yardstick shows its tray icon only, as halvo
//     shows no window then;
//   - without one: from exec to the first pixels of the program's window reaching the X server
//     (the DAMAGE extension's first report on the mapped window), and apart to the program's own
//     line saying it drew ("panel window drawn", "first frame").
// Like with like: both programs draw with the same renderer (the whole set runs twice, software
// and OpenGL, which on Xvfb is Mesa's llvmpipe), each keeps its cache and settings folders from
// run to run as a user's machine does (one discarded start warms them), and the runs alternate
// between the programs, which goes first changing every round.
//
//   dbus-run-session build/release/bench/startup_bench [--runs N]
//
// It starts its own Xvfb and an unlocked keyring. Goals: to the tray item at most 1.2 times the
// yardstick, to the first pixels at most 1.5 times, on the medians.
//
//   dbus-run-session build/release/bench/startup_bench --fonts FEW.conf [--all-fonts ALL.conf] [--runs N]
//
// How the start grows with the fonts a user has installed: exec → first pixels without a tray
// host, software renderer, of each program under the fontconfig ALL.conf names (the machine's own
// when none) against the same under FEW.conf (a `FONTCONFIG_FILE` with a `<dir>` of a few fonts),
// the four starts interleaved. Goal: halvo's ratio at most 1.05.
#include "bench_timing.h"
#include "first_pixels.h"
#include "support/private_display.h"
#include "support/status_notifier_watcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace halvo;
using halvo::bench::median;

namespace {

using Watcher = test::StatusNotifierWatcher;

const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");

struct Renderer {
    const char* name;
    // Set for both programs; the other renderer's variable is removed.
    const char* variable;
    const char* value;
};
const Renderer renderers[] = {{"software", "QT_QUICK_BACKEND", "software"}, {"OpenGL", "QSG_RHI_BACKEND", "opengl"}};

// One program as a user has it: its own cache and settings folders, kept from run to run.
struct Program {
    const char* name;
    QString path;
    QByteArray drawnLine;
    QTemporaryDir home;
    // The fontconfig file it starts under; the machine's own when empty.
    QString fonts = {};
};

// What one start measured, in milliseconds; none where it never came.
struct Start {
    std::optional<double> registered;
    std::optional<double> firstPixels;
    std::optional<double> drawnLine;
};

struct Bench {
    QDBusConnection bus;
    Watcher* watcher;
    bench::FirstPixels* pixels;
    QString keyringData;
};

bool placeWatcher(QDBusConnection& bus, bool present)
{
    if (!present)
        return bus.unregisterService(watcherName) || !bus.interface()->isServiceRegistered(watcherName);
    return bus.interface()->isServiceRegistered(watcherName) || bus.registerService(watcherName);
}

Start startOnce(Bench& rig, Program& program, const Renderer& renderer, bool tray)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), rig.keyringData);
    for (const char* v : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "HALVO_APP_GROUP_DIR"}) {
        const QString path = program.home.filePath(QString::fromLatin1(v));
        QDir().mkpath(path);
        env.insert(QString::fromLatin1(v), path);
    }
    for (const Renderer& r : renderers)
        env.remove(QString::fromLatin1(r.variable));
    env.insert(QString::fromLatin1(renderer.variable), QString::fromLatin1(renderer.value));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (!program.fonts.isEmpty())
        env.insert(QStringLiteral("FONTCONFIG_FILE"), program.fonts);

    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    QEventLoop loop;
    Start start;
    std::int64_t began = 0;
    const auto since = [&began](std::int64_t at) { return double(at - began) / 1e6; };
    const auto done = [&] {
        if (tray ? bool(start.registered) : start.firstPixels && start.drawnLine)
            loop.quit();
    };
    std::vector<QMetaObject::Connection> connections;
    if (tray) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connections.push_back(QObject::connect(rig.watcher, &Watcher::registered, &loop, [&] {
            start.registered = since(bench::steadyNow());
            done();
        }));
    } else {
        connections.push_back(QObject::connect(rig.pixels, &bench::FirstPixels::drawn, &loop, [&](quint32, qint64 at) {
            if (!start.firstPixels)
                start.firstPixels = since(at);
            done();
        }));
        // Read as it comes: the line can arrive in pieces.
        auto seen = std::make_shared<QByteArray>();
        connections.push_back(QObject::connect(&process, &QProcess::readyReadStandardError, &loop, [&, seen] {
            const std::int64_t at = bench::steadyNow();
            seen->append(process.readAllStandardError());
            if (!start.drawnLine && seen->contains(program.drawnLine))
                start.drawnLine = since(at);
            else if (const auto cut = seen->lastIndexOf('\n'); cut >= 0)
                seen->remove(0, cut + 1);
            done();
        }));
    }
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    QStringList arguments;
    if (tray && program.drawnLine == "first frame")
        arguments << QStringLiteral("--hidden");
    began = bench::steadyNow();
    process.start(program.path, arguments);
    loop.exec();
    for (const auto& c : connections)
        QObject::disconnect(c);
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(10000);
    return start;
}

struct Series {
    std::vector<double> values[2];
};

void add(Series& series, int program, const std::optional<double>& value)
{
    if (value)
        series.values[program].push_back(*value);
}

void print(const char* what, const Series& series, double goal)
{
    if (series.values[0].empty() || series.values[1].empty()) {
        std::printf("  %-34s no figure: a program never got there (halvo %zu runs, yardstick %zu)\n", what, series.values[0].size(),
                    series.values[1].size());
        return;
    }
    const auto range = [](const std::vector<double>& v) {
        return std::make_pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    const double h = median(series.values[0]);
    const double y = median(series.values[1]);
    const auto [hMin, hMax] = range(series.values[0]);
    const auto [yMin, yMax] = range(series.values[1]);
    std::printf("  %-34s halvo %6.1f ms (%.0f–%.0f)  yardstick %6.1f ms (%.0f–%.0f)  ratio %.2f", what, h, hMin, hMax, y, yMin,
                yMax, h / y);
    if (goal > 0)
        std::printf(" (goal: at most %.1f)", goal);
    std::printf("\n");
}

// How many fonts fontconfig lists under the file `fonts` (the machine's own when empty).
int fontCount(const QString& fonts)
{
    QProcess list;
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("FONTCONFIG_FILE"));
    if (!fonts.isEmpty())
        env.insert(QStringLiteral("FONTCONFIG_FILE"), fonts);
    list.setProcessEnvironment(env);
    list.start(QStringLiteral("fc-list"), {QStringLiteral("--format"), QStringLiteral("%{file}\\n")});
    if (!list.waitForFinished(30000))
        return -1;
    return int(list.readAllStandardOutput().count('\n'));
}

// Each program's first pixels under many fonts against under few, the four starts interleaved.
void compareFonts(Bench& rig, const QString& dir, const QString& few, const QString& all, int runs)
{
    const Renderer& software = renderers[0];
    Program programs[4] = {{"halvo", dir + QStringLiteral("/../bin/halvo"), "panel window drawn", {}, all},
                           {"halvo", dir + QStringLiteral("/../bin/halvo"), "panel window drawn", {}, few},
                           {"yardstick", dir + QStringLiteral("/startup_reference"), "first frame", {}, all},
                           {"yardstick", dir + QStringLiteral("/startup_reference"), "first frame", {}, few}};
    std::vector<double> firstPixels[4];
    for (Program& program : programs)
        startOnce(rig, program, software, false);
    for (int round = 0; round < runs; ++round) {
        for (int turn = 0; turn < 4; ++turn) {
            const int which = (round + turn) % 4;
            if (const auto at = startOnce(rig, programs[which], software, false).firstPixels)
                firstPixels[which].push_back(*at);
        }
    }
    const int allCount = fontCount(all);
    const int fewCount = fontCount(few);
    std::printf("software renderer, no tray host, exec → first pixels, %d interleaved starts each after a discarded one; "
                "medians under %d fonts (%s) against %d fonts (%s):\n",
                runs, allCount, all.isEmpty() ? "the machine's" : qPrintable(all), fewCount, qPrintable(few));
    for (int p = 0; p < 4; p += 2) {
        if (firstPixels[p].empty() || firstPixels[p + 1].empty()) {
            std::printf("  %-9s no figure: a start never drew\n", programs[p].name);
            continue;
        }
        const double many = median(firstPixels[p]);
        const double some = median(firstPixels[p + 1]);
        std::printf("  %-9s %6.1f ms against %6.1f ms, ratio %.3f%s\n", programs[p].name, many, some, many / some,
                    p == 0 ? " (goal: at most 1.05)" : "");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    test::PrivateDisplay display;
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!display.isValid() || !bus.isConnected()) {
        std::fprintf(stderr, "startup_bench needs Xvfb and a session bus: dbus-run-session %s\n", argv[0]);
        return 2;
    }
    const auto option = [&app](const char* name) {
        const QStringList arguments = app.arguments();
        const qsizetype at = arguments.indexOf(QString::fromLatin1(name));
        return at > 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
    };
    const int runs = option("--runs").isEmpty() ? 11 : std::max(1, option("--runs").toInt());
    const QString fewFonts = option("--fonts");
    const QString allFonts = option("--all-fonts");
    bench::FirstPixels pixels;
    if (!pixels.isValid()) {
        std::fprintf(stderr, "startup_bench: the display has no DAMAGE extension\n");
        return 2;
    }
    Watcher watcher;
    if (!bus.registerService(watcherName)
        || !bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                   | QDBusConnection::ExportAllProperties)) {
        std::fprintf(stderr, "startup_bench: another StatusNotifierWatcher runs on this bus\n");
        return 2;
    }
    // A Secret Service unlocked with a throwaway password, as a signed-in desktop has: halvo reads
    // its account key at start, and a keyring that asks the user to unlock it would be timed.
    QTemporaryDir keyringHome;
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

    Bench rig{bus, &watcher, &pixels, keyringHome.path()};
    const QDir dir(QCoreApplication::applicationDirPath());
    if (!fewFonts.isEmpty()) {
        if (!placeWatcher(bus, false)) {
            std::fprintf(stderr, "startup_bench: the watcher could not be removed\n");
            return 2;
        }
        compareFonts(rig, dir.path(), QFileInfo(fewFonts).absoluteFilePath(),
                     allFonts.isEmpty() ? QString() : QFileInfo(allFonts).absoluteFilePath(), runs);
        keyring.terminate();
        keyring.waitForFinished(5000);
        return 0;
    }
    Program programs[2] = {{"halvo", dir.filePath(QStringLiteral("../bin/halvo")), "panel window drawn", {}},
                           {"yardstick", dir.filePath(QStringLiteral("startup_reference")), "first frame", {}}};
    for (const Renderer& renderer : renderers) {
        Series registered, firstPixels, drawnLine;
        for (const bool tray : {true, false}) {
            if (!placeWatcher(bus, tray)) {
                std::fprintf(stderr, "startup_bench: the watcher could not be placed or removed\n");
                return 2;
            }
            // The first start fills the caches, as a user's first start did once.
            for (Program& program : programs)
                startOnce(rig, program, renderer, tray);
            for (int round = 0; round < runs; ++round) {
                for (int turn = 0; turn < 2; ++turn) {
                    const int which = (round + turn) % 2;
                    const Start start = startOnce(rig, programs[which], renderer, tray);
                    add(registered, which, start.registered);
                    add(firstPixels, which, start.firstPixels);
                    add(drawnLine, which, start.drawnLine);
                }
            }
        }
        std::printf("%s renderer for both, %d interleaved starts each after a discarded one; medians (range):\n", renderer.name,
                    runs);
        print("exec → tray item registered", registered, 1.2);
        print("exec → first pixels, no tray", firstPixels, 1.5);
        print("exec → own \"drawn\" line, no tray", drawnLine, 0);
        std::fflush(stdout);
    }
    keyring.terminate();
    keyring.waitForFinished(5000);
    return 0;
}
