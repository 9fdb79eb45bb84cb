// What a window holding every animating control costs while it is hidden, against the same
// window shown: process CPU time and event-loop wake-ups per second of wall time. The goal for
// the hidden window is no wake-ups at all.
#include "design/design_system.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

namespace {

constexpr const char* scene = R"(
import QtQuick
import Halvo.Design
Column {
    LoaderView { }
    LoaderView { size: 120 }
    ScrambleText { realText: "Oslo"; isScrambling: true }
    ScrambleText { realText: "10.0.0.1"; isScrambling: true; ipShaped: true }
    HalvoSlideToConfirm { width: 320; label: "Slide to confirm" }
    HalvoButton { label: "Connect"; buttonState: HalvoButton.State.Loading }
    DestructiveCapsule { width: 320; title: "Deleting"; isInProgress: true }
    Item { width: 320; height: 100; HalvoBannerPresenter { text: "Please try again" } }
}
)";

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void idle(benchmark::State& state)
{
    const bool shown = state.range(0) != 0;
    QQmlEngine engine;
    halvo::DesignSystem::install(engine);
    QQmlComponent component(&engine);
    component.setData(scene, QUrl(QStringLiteral("qrc:/design_idle_bench.qml")));
    std::unique_ptr<QObject> root(component.create());
    if (!root) {
        state.SkipWithError(component.errorString().toStdString().c_str());
        return;
    }
    QQuickWindow window;
    window.resize(400, 600);
    qobject_cast<QQuickItem*>(root.get())->setParentItem(window.contentItem());
    window.show();
    QCoreApplication::processEvents();
    if (!shown) {
        window.hide();
    }
    QCoreApplication::processEvents();

    int wakeUps = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++wakeUps; });
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpuStart = cpuSeconds();
        QElapsedTimer elapsed;
        elapsed.start();
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        cpu += cpuSeconds() - cpuStart;
        wall += double(elapsed.nsecsElapsed()) / 1e9;
    }
    // The loop's own end wakes it once per iteration.
    const double ownWakeUps = double(state.iterations());
    state.counters["cpu_ms_per_s"] = 1000 * cpu / wall;
    state.counters["wakeups_per_s"] = (double(wakeUps) - ownWakeUps) / wall;
}
BENCHMARK(idle)->ArgName("shown")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
