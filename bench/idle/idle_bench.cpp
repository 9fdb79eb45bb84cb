// Event-loop wake-ups of the running application while its panel is hidden, over a minute of
// wall time (HALVO_IDLE_SECONDS to change it), after the launch has settled. The goal: none at
// all signed out or disconnected; connected, the status item's one-second clock and nothing else.
//
// The application runs in this process with its real root feature, tray item logic and panel
// window (offscreen, hidden), the kernel's thermal events and a real clock; the service, the
// keychain and the VPN profile are stand-ins that answer at once or never. Connected, the VPN
// profile reports a tunnel that came up a minute before the start and stays up.
#include "app_scenario.h"
#include "features/app/halvo_app_model.h"
#include "features/panel/status_panel.h"
#include "design/design_system.h"
#include "platform/tray_icon.h"
#include "services/vpn/vpn_manager_client.h"
#include "store/async_stream.h"
#include "store/clock.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <utility>

using namespace halvo;

namespace {

// `nothing` measures the loop alone, as the yardstick for the others.
enum Scenario { signedOut = 0, disconnected = 1, nothing = 2, connected = 3 };

Dependencies dependencies(Scenario scenario, const QString& folder)
{
    auto d = bench::appDependencies(scenario == disconnected || scenario == connected, folder);
    if (scenario == connected) {
        auto vpn = d.get<VPNManagerClient>();
        vpn.status = [] {
            auto [stream, feed] = AsyncStream<VpnStatus>::make();
            feed.yield(VpnStatus::connected);
            return stream;
        };
        vpn.connectedDate = []() -> QCoro::Task<std::optional<SecondsDate>> {
            co_return SecondsDate(QDateTime::currentDateTimeUtc().addSecs(-60));
        };
        d.set(vpn);
    }
    return d;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void idle(benchmark::State& state)
{
    const auto scenario = Scenario(state.range(0));
    const int seconds = qEnvironmentVariableIsSet("HALVO_IDLE_SECONDS") ? qEnvironmentVariableIntValue("HALVO_IDLE_SECONDS") : 60;
    QTemporaryDir folder;
    QQmlEngine engine;
    DesignSystem::install(engine);
    std::unique_ptr<HalvoAppModel> model;
    std::unique_ptr<StatusPanel> panel;
    if (scenario != nothing) {
        model = std::make_unique<HalvoAppModel>(dependencies(scenario, folder.path()));
        panel = std::make_unique<StatusPanel>(*model, std::make_unique<FakeTrayIcon>(true), engine, Clock::liveValue());
        // Shown once and hidden, as a user who glanced at it.
        panel->show();
        runFor(500);
        panel->close();
    }
    runFor(3000);

    // A wake-up is the loop leaving a blocking wait; every pass it makes through its sources is
    // counted apart, as passes.
    int wakeUps = 0;
    int passes = 0;
    bool waiting = false;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    auto blocking = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] { waiting = true; });
    auto counting = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] {
        ++passes;
        if (std::exchange(waiting, false))
            ++wakeUps;
    });
    double wall = 0;
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        runFor(seconds * 1000);
        wall += double(elapsed.nsecsElapsed()) / 1e9;
    }
    QObject::disconnect(counting);
    QObject::disconnect(blocking);
    // The measuring loop's own end wakes it once per iteration.
    const double own = double(state.iterations());
    state.counters["wakeups"] = double(wakeUps) - own;
    state.counters["wakeups_per_s"] = (double(wakeUps) - own) / wall;
    state.counters["passes_per_s"] = (double(passes) - own) / wall;
}
BENCHMARK(idle)
    ->ArgName("scenario")
    ->Arg(signedOut)
    ->Arg(disconnected)
    ->Arg(connected)
    ->Arg(nothing)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
