// Home's first appearance (at a signed-in launch, after the welcome's Skip, after the set-up's
// "Continue"): from the trigger to the first frame with every tile of the control centre present
// (laid out and visible, whatever its entrance's fade and scale), against a warm click of the same
// panel to its first frame (the tiles are there already; the entrance then plays, and is not
// counted on either side), in the same run. Not like with like: the first appearance makes the
// screen, a warm click shows one already made; the ratio is what making Home costs over a re-show.
//
// What the tile entrance repaints after a warm click (software drawing, offscreen): each frame's
// repainted region, as the renderer reports it, against the pixels that changed from the frame
// before, over the second after the click (HALVO_BENCH_FRAMES=1 prints each frame):
//   build/release/bench/panel_home_bench --benchmark_filter=entranceRepaint
//
// The memory a launch holds (resident set, MiB) with the panel built and never shown, and after
// one show and hide; one case a run, so each starts from a fresh process:
//   build/release/bench/panel_home_bench --benchmark_filter='panelMemory/shown:0'
//
//   build/release/bench/panel_home_bench --benchmark_filter=homeFirstAppearance
//                                          offscreen, software drawing (as the tests)
//   QT_QPA_PLATFORM=xcb xvfb-run -a build/release/bench/panel_home_bench --benchmark_filter=homeFirstAppearance
//
// The application runs in this process with its real root feature, tray item logic and panel;
// the service, the keychain and the VPN profile are stand-ins that answer at once or never.
#include "bench_timing.h"
#include "app_scenario.h"
#include "design/design_system.h"
#include "features/app/halvo_app_model.h"
#include "features/panel/status_panel.h"
#include "features/setup/mac_setup_view_model.h"
#include "platform/tray_icon.h"
#include "shared/localization.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QImage>
#include <QLoggingCategory>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace halvo;
using halvo::bench::median;
using halvo::bench::residentMiB;
using halvo::bench::runFor;

namespace {

// Whether every tile of the control centre is present: at least the four that are always there,
// each laid out and visible. Its entrance's fade and scale are not looked at: a warm click's first
// frame starts them from transparent.
bool everyTilePresent(QQuickWindow* window)
{
    std::vector<QQuickItem*> tiles;
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        const QString name = item->objectName();
        if (name.endsWith(QLatin1String("Tile")) || name == QLatin1String("gearButton")) {
            if (item->isVisible())
                tiles.push_back(item);
            return;
        }
        for (QQuickItem* child : item->childItems())
            collect(child);
    };
    collect(window->contentItem());
    if (tiles.size() < 4)
        return false;
    return std::all_of(tiles.begin(), tiles.end(), [](QQuickItem* tile) { return tile->width() > 0 && tile->height() > 0; });
}

// Seconds from `trigger` to the first frame of the window `window()` gives (made by the trigger
// when it is the launch) with every tile present; negative when none came within ten seconds.
double toTilesPresent(const std::function<QQuickWindow*()>& window, const std::function<void()>& trigger)
{
    QEventLoop loop;
    bool drawn = false;
    QMetaObject::Connection frame;
    const auto watch = [&] {
        if (frame || !window())
            return;
        frame = QObject::connect(window(), &QQuickWindow::frameSwapped, &loop, [&] {
            if (!everyTilePresent(window()))
                return;
            drawn = true;
            loop.quit();
        });
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, watch);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    QElapsedTimer elapsed;
    elapsed.start();
    watch();
    trigger();
    watch();
    poll.start(1);
    if (!drawn)
        loop.exec();
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
    QObject::disconnect(frame);
    return drawn ? seconds : -1;
}

constexpr int runsPerTrigger = 11;
enum Trigger { launch = 0, skip = 1, setupContinue = 2 };
const char* const triggerNames[] = {"signed-in launch", "welcome's Skip", "set-up's Continue"};
// The medians of each trigger's runs: Home's first appearance and the warm click, in seconds.
std::map<int, std::pair<double, double>> homeMedians;

// Home's first appearance against a warm click of the same panel, each run in a new engine and
// application, as a user's launch.
void homeFirstAppearance(benchmark::State& state)
{
    const auto trigger = Trigger(state.range(0));
    std::vector<double> firstRuns, warmRuns;
    for (auto _ : state) {
        QTemporaryDir folder;
        QQmlEngine engine;
        DesignSystem::install(engine);
        HalvoAppModel model(bench::appDependencies(trigger != skip, folder.path(), trigger == setupContinue));
        std::unique_ptr<StatusPanel> panel;
        double first = -1;
        if (trigger == launch) {
            // No tray host: the panel shows itself as the launch goes home.
            first = toTilesPresent([&] { return panel ? panel->window() : nullptr; },
                                   [&] {
                                       panel = std::make_unique<StatusPanel>(model, std::make_unique<FakeTrayIcon>(false), engine,
                                                                             Clock::liveValue());
                                   });
        } else if (trigger == setupContinue) {
            // The launch shows the set-up; its "Continue" goes home.
            panel = std::make_unique<StatusPanel>(model, std::make_unique<FakeTrayIcon>(false), engine, Clock::liveValue());
            runFor(1000);
            PanelViewModel& view = panel->binding().viewModel();
            auto* setup = qobject_cast<MacSetupViewModel*>(panel->binding().setup());
            if (view.screen() != QLatin1String("setup") || !setup) {
                state.SkipWithError(qPrintable(QStringLiteral("the panel shows %1").arg(view.screen())));
                return;
            }
            first = toTilesPresent([&] { return panel->window(); }, [&] { setup->continueTapped(); });
        } else {
            panel = std::make_unique<StatusPanel>(model, std::make_unique<FakeTrayIcon>(true), engine, Clock::liveValue());
            panel->toggle();
            runFor(1000);
            // The intro's Skip, then the welcome's, which goes home.
            PanelViewModel& view = panel->binding().viewModel();
            view.skip();
            runFor(600);
            if (view.screen() != QLatin1String("welcome")) {
                state.SkipWithError(qPrintable(QStringLiteral("the panel shows %1").arg(view.screen())));
                return;
            }
            first = toTilesPresent([&] { return panel->window(); }, [&] { view.skip(); });
        }
        // Settled, closed past the close rule's pause, then a warm click of the same panel.
        runFor(1000);
        panel->close();
        runFor(400);
        const double warm = toTilesPresent([&] { return panel->window(); }, [&] { panel->show(); });
        if (first < 0 || warm < 0) {
            state.SkipWithError(first < 0 ? "Home's first appearance drew no tiles" : "the warm click drew no tiles");
            return;
        }
        state.SetIterationTime(first);
        firstRuns.push_back(first);
        warmRuns.push_back(warm);
        panel.reset();
        runFor(100);
    }
    const double f = median(firstRuns);
    const double w = median(warmRuns);
    homeMedians[trigger] = {f, w};
    state.counters["warm_ms"] = w * 1000;
    state.counters["ratio"] = w > 0 ? f / w : 0;
}
BENCHMARK(homeFirstAppearance)
    ->ArgName("trigger")
    ->Arg(launch)
    ->Arg(skip)
    ->Arg(setupContinue)
    ->Iterations(runsPerTrigger)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The area of the rectangles the software renderer's debug line names ("render QRegion(...) ..."):
// the bounds of a region of several rectangles are left out.
qint64 repaintedArea(const QString& line)
{
    QString rects = line.section(QStringLiteral(") - ["), -1);
    if (!line.contains(QLatin1String("bounds=")))
        rects = line;
    static const QRegularExpression rect(QStringLiteral("(-?\\d+),(-?\\d+) (\\d+)x(\\d+)"));
    qint64 area = 0;
    for (auto it = rect.globalMatch(rects); it.hasNext();) {
        const auto m = it.next();
        area += m.captured(3).toLongLong() * m.captured(4).toLongLong();
    }
    return area;
}

std::vector<QString>* renderLines = nullptr;
QtMessageHandler previousHandler = nullptr;

void keepRenderLines(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (renderLines && context.category && qstrcmp(context.category, "qt.scenegraph.softwarecontext.renderer") == 0) {
        if (message.startsWith(QLatin1String("render ")))
            renderLines->push_back(message);
        return;
    }
    previousHandler(type, context, message);
}

// A signed-in launch with a tray host, its panel built and hidden, settled.
struct SignedInLaunch {
    QTemporaryDir folder;
    QQmlEngine engine;
    bool designInstalled = (DesignSystem::install(engine), true);
    HalvoAppModel model{bench::appDependencies(true, folder.path())};
    StatusPanel panel{model, std::make_unique<FakeTrayIcon>(true), engine, Clock::liveValue()};

    SignedInLaunch() { runFor(1500); }
};

// A warm click of a signed-in launch's panel, then a second of its tile entrance: per frame the
// area the renderer repainted and the pixels that differ from the frame before (read from the
// offscreen backing store, which a read does not redraw).
void entranceRepaint(benchmark::State& state)
{
    SignedInLaunch launch;
    StatusPanel& panel = launch.panel;
    panel.toggle();
    runFor(1500);
    panel.close();
    runFor(400);
    QQuickWindow* window = panel.window();
    struct Frame {
        qint64 repainted = 0;
        qint64 changed = 0;
    };
    std::vector<Frame> frames;
    // The renderer's lines since the last frame: the one of the frame about to be shown.
    std::vector<QString> lines;
    QImage last;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        QImage now = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_ARGB32);
        Frame f;
        for (const QString& line : lines)
            f.repainted += repaintedArea(line);
        lines.clear();
        if (!last.isNull() && last.size() == now.size()) {
            for (int y = 0; y < now.height(); ++y) {
                const auto* a = reinterpret_cast<const quint32*>(last.constScanLine(y));
                const auto* b = reinterpret_cast<const quint32*>(now.constScanLine(y));
                for (int x = 0; x < now.width(); ++x)
                    f.changed += a[x] != b[x];
            }
        } else {
            f.changed = qint64(now.width()) * now.height();
        }
        frames.push_back(f);
        last = std::move(now);
    });
    renderLines = &lines;
    QLoggingCategory::setFilterRules(QStringLiteral("qt.scenegraph.softwarecontext.renderer.debug=true"));
    previousHandler = qInstallMessageHandler(keepRenderLines);
    for (auto _ : state) {
        panel.show();
        runFor(1000);
    }
    qInstallMessageHandler(previousHandler);
    QLoggingCategory::setFilterRules(QString());
    renderLines = nullptr;
    QObject::disconnect(window, &QQuickWindow::frameSwapped, window, nullptr);
    qint64 repainted = 0, changed = 0, idleFrames = 0, wastedFrames = 0, wastedArea = 0;
    // The first frame after the map draws the whole window.
    for (size_t i = 1; i < frames.size(); ++i) {
        repainted += frames[i].repainted;
        changed += frames[i].changed;
        if (frames[i].repainted == 0) {
            ++idleFrames;
        } else if (frames[i].changed == 0) {
            ++wastedFrames;
            wastedArea += frames[i].repainted;
        }
    }
    state.counters["frames"] = double(frames.size());
    state.counters["repainted_kpx"] = double(repainted) / 1000;
    state.counters["changed_kpx"] = double(changed) / 1000;
    std::printf("tile entrance after a warm click, the second after it, window %dx%d: %zu frames; after the first, which "
                "draws the whole window: repainted %.1f kpx, of which %.1f kpx changed (%.0f %%); %lld frames painted "
                "nothing; %lld repainted %.1f kpx where no pixel changed\n",
                window->width(), window->height(), frames.size(), double(repainted) / 1000, double(changed) / 1000,
                repainted > 0 ? 100.0 * double(changed) / double(repainted) : 0.0, idleFrames, wastedFrames,
                double(wastedArea) / 1000);
    if (qEnvironmentVariableIsSet("HALVO_BENCH_FRAMES"))
        for (size_t i = 0; i < frames.size(); ++i)
            std::printf("  frame %zu: repainted %lld px, changed %lld px\n", i, frames[i].repainted, frames[i].changed);
}
BENCHMARK(entranceRepaint)->Iterations(1)->Unit(benchmark::kMillisecond);

// A signed-in launch with a tray host: its resident set once settled, with the panel never shown
// or after one show and hide.
void panelMemory(benchmark::State& state)
{
    const bool shown = state.range(0) != 0;
    SignedInLaunch launch;
    StatusPanel& panel = launch.panel;
    if (shown) {
        panel.toggle();
        runFor(1500);
        panel.close();
    }
    runFor(1500);
    double rss = 0;
    for (auto _ : state)
        rss = residentMiB();
    state.counters["rss_mib"] = rss;
    std::printf("resident set, panel %s: %.1f MiB\n", shown ? "shown once and hidden" : "built, never shown", rss);
}
BENCHMARK(panelMemory)->ArgName("shown")->Arg(0)->Arg(1)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    // The texts as the program shows them, not their ids.
    Localization::install();
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [trigger, m] : homeMedians) {
        std::printf("Home's first appearance, %s, to the first frame with every tile (medians of %d): %.1f ms; a warm click to "
                    "its first frame: %.1f ms; ratio %.2f (making the screen against showing it made)\n",
                    triggerNames[trigger], runsPerTrigger, m.first * 1000, m.second * 1000, m.second > 0 ? m.first / m.second : 0);
    }
    return 0;
}
