// A click on the tray item to the panel's first frame, warm (the panel shown once before), for
// the control centre and the sign-in screen, against a window of the same size holding one
// rectangle, in the same run. The goal: at most 1.5 times the yardstick (the "ratio" lines at the
// end, from the median runs).
//
//   build/debug/bench/panel_bench              offscreen, software drawing (as the tests)
//   QT_QPA_PLATFORM=xcb xvfb-run -a build/debug/bench/panel_bench
//
// The application runs in this process with its real root feature, tray item logic and panel;
// the service, the keychain and the VPN profile are stand-ins that answer at once or never.
#include "app_scenario.h"
#include "design/design_system.h"
#include "features/app/halvo_app_model.h"
#include "features/panel/status_panel.h"
#include "platform/tray_icon.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace halvo;

namespace {

enum Screen { signIn = 0, controlCentre = 1 };
const char* const screenNames[] = {"sign-in", "control centre"};

// The medians of each screen's runs: the panel's and the yardstick's, in seconds.
std::map<int, std::pair<double, double>> medians;

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Seconds from `show` to the window's first frame after it; negative when none came.
double toFirstFrame(QQuickWindow* window, const std::function<void()>& show)
{
    QEventLoop loop;
    bool drawn = false;
    const auto frame = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        drawn = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    QElapsedTimer elapsed;
    elapsed.start();
    show();
    if (!drawn)
        loop.exec();
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
    QObject::disconnect(frame);
    return drawn ? seconds : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void toggleToFirstFrame(benchmark::State& state)
{
    const auto screen = Screen(state.range(0));
    QTemporaryDir folder;
    QQmlEngine engine;
    DesignSystem::install(engine);
    HalvoAppModel model(bench::appDependencies(screen == controlCentre, folder.path()));
    StatusPanel panel(model, std::make_unique<FakeTrayIcon>(true), engine, Clock::liveValue());
    QQuickWindow* window = panel.window();
    // Shown once and let settle (the launch, the entrance): what follows is warm.
    panel.toggle();
    runFor(1500);
    const QString shown = panel.binding().viewModel().screen();
    if (shown != QLatin1String(screen == controlCentre ? "controlCentre" : "welcome")) {
        state.SkipWithError(qPrintable(QStringLiteral("the panel shows %1").arg(shown)));
        return;
    }
    panel.close();
    runFor(400);

    // The yardstick: the same size, one rectangle.
    QQuickWindow reference;
    reference.setFlags(window->flags());
    reference.setColor(Qt::transparent);
    QQmlComponent rectangle(&engine);
    rectangle.setData("import QtQuick\nRectangle { color: \"#1c1c1e\"; radius: 12 }", QUrl(QStringLiteral("qrc:/yardstick.qml")));
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem*>(rectangle.create()));
    if (!item) {
        state.SkipWithError(qPrintable(rectangle.errorString()));
        return;
    }
    item->setParentItem(reference.contentItem());
    item->setSize(window->size());
    reference.resize(window->size());
    reference.show();
    runFor(100);
    reference.hide();
    runFor(100);

    std::vector<double> panelRuns, referenceRuns;
    for (auto _ : state) {
        const double seconds = toFirstFrame(window, [&] { panel.toggle(); });
        // Whatever the shown panel runs (the entrance) ends before it hides, as a user's glance;
        // then past the close rule's pause, so the next click opens it again.
        runFor(600);
        panel.close();
        runFor(400);
        const double yardstick = toFirstFrame(&reference, [&] { reference.show(); });
        runFor(100);
        reference.hide();
        runFor(100);
        if (seconds < 0 || yardstick < 0) {
            state.SkipWithError(seconds < 0 ? "the panel drew no frame" : "the yardstick drew no frame");
            return;
        }
        state.SetIterationTime(seconds);
        panelRuns.push_back(seconds);
        referenceRuns.push_back(yardstick);
    }
    const double p = median(panelRuns);
    const double r = median(referenceRuns);
    medians[screen] = {p, r};
    state.counters["yardstick_ms"] = r * 1000;
    state.counters["ratio"] = r > 0 ? p / r : 0;
}
BENCHMARK(toggleToFirstFrame)
    ->ArgName("screen")
    ->Arg(signIn)
    ->Arg(controlCentre)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [screen, m] : medians) {
        std::printf("ratio panel / yardstick, %s (median runs): %.2f (%.1f ms / %.1f ms; goal: at most 1.5)\n", screenNames[screen],
                    m.second > 0 ? m.first / m.second : 0, m.first * 1000, m.second * 1000);
    }
    return 0;
}
