// What a window holding every animating control costs while it is hidden, against the same
// window shown: process CPU time and event-loop wake-ups per second of wall time, over ten seconds
// once the window has been hidden (or shown) for one. The goal for the hidden window is no
// wake-ups at all; each event the loop delivers while metered is named (its kind and the class of
// the object it went to), so that a timer which wakes a hidden window says whose it is.
//
//   build/release/bench/design_idle_bench
#include "bench_timing.h"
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

#include <cstdio>
#include <ctime>
#include <map>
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
    HalvoButton { label: "Connect"; buttonState: HalvoButtonState.Loading }
    DestructiveCapsule { width: 320; title: "Deleting"; isInProgress: true }
    Item { width: 320; height: 100; HalvoBannerPresenter { text: "Please try again" } }
}
)";

// The events the loop delivers while metered, by kind and the class of the object they go to.
class Events : public QObject {
public:
    void ignore(QObject* object) { ignored_ = object; }
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (receiver != ignored_)
            ++seen_[{int(event->type()), QString::fromLatin1(receiver->metaObject()->className())}];
        return false;
    }
    void print() const
    {
        for (const auto& [what, times] : seen_)
            std::printf("  event %d to %s: %d\n", what.first, qPrintable(what.second), times);
    }

private:
    QObject* ignored_ = nullptr;
    std::map<std::pair<int, QString>, int> seen_;
};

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
    // What hiding or showing sets off settles first: metered is the state, not the change.
    halvo::bench::runFor(1000);
    // That loop's end left a wake-up of its own pending.
    QCoreApplication::processEvents();

    Events events;
    qApp->installEventFilter(&events);
    int wakeUps = 0;
    const auto awake = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++wakeUps; });
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpuStart = cpuSeconds();
        QElapsedTimer elapsed;
        elapsed.start();
        QEventLoop loop;
        // A precise timer: a coarse one (QTimer's default, and singleShot's from two seconds on)
        // may wake the loop once before it is due, a wake-up of the bench's own.
        QTimer end;
        end.setTimerType(Qt::PreciseTimer);
        end.setSingleShot(true);
        QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
        events.ignore(&end);
        end.start(10000);
        loop.exec();
        cpu += cpuSeconds() - cpuStart;
        wall += double(elapsed.nsecsElapsed()) / 1e9;
    }
    QObject::disconnect(awake);
    qApp->removeEventFilter(&events);
    // The loop's own end wakes it once per iteration.
    const double ownWakeUps = double(state.iterations());
    const double wakeUpsPerSecond = (double(wakeUps) - ownWakeUps) / wall;
    state.counters["cpu_ms_per_s"] = 1000 * cpu / wall;
    state.counters["wakeups_per_s"] = wakeUpsPerSecond;
    std::printf("window %s: %.2f ms CPU and %.2f wake-ups a second over %.1f s%s\n", shown ? "shown" : "hidden", 1000 * cpu / wall,
                wakeUpsPerSecond, wall, shown ? "" : " (goal: no wake-up)");
    if (!shown)
        events.print();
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
