// A click on the tray item to the panel's first pixels, warm (the panel shown once before), for
// each case below, against a yardstick program (`startup_reference --panel`: a tray icon whose
// click shows a window of the panel's size holding one rectangle), interleaved in one run. The
// click is what a tray host sends: a StatusNotifierItem `Activate` call through the session bus
// from a connection of the bench's own; the time ends when the first pixels drawn into the shown
// window reach the X server (the DAMAGE extension's report), so both pay the bus, the map and
// expose round trips and the drawing. Goal: at most 1.2 times the yardstick, on the medians.
//
//   dbus-run-session build/release/bench/panel_bench [--runs N]
//
// It starts its own Xvfb. Both draw with the renderer the environment names (software when it
// names none): `QSG_RHI_BACKEND=opengl dbus-run-session ...` runs the set with OpenGL.
// halvo runs in this process with its real root feature, tray item and panel; the service, the
// keychain and the VPN profile are stand-ins that answer at once or never (see app_scenario.h).
#include "bench_timing.h"
#include "app_scenario.h"
#include "design/design_system.h"
#include "first_pixels.h"
#include "features/app/halvo_app_model.h"
#include "features/panel/status_panel.h"
#include "platform/tray_icon.h"
#include "shared/localization.h"
#include "support/private_display.h"
#include "support/status_notifier_watcher.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QEventLoop>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace halvo;
using halvo::bench::median;
using halvo::bench::runFor;

namespace {

// One screen the panel opens on: the account state that leads there and the screen expected.
struct Case {
    const char* name;
    bool signedIn;
    const char* screen;
};
const Case cases[] = {{"sign-in", false, "welcome"}, {"control centre", true, "controlCentre"}};

// The desktop's side: the tray host's watcher and its clicks, on a bus connection of its own.
class Desktop {
public:
    Desktop() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("panel-bench-desktop")))
    {
        ok_ = bus_.isConnected() && bus_.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))
           && bus_.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher_,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                      | QDBusConnection::ExportAllProperties);
    }
    ~Desktop()
    {
        bus_.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        QDBusConnection::disconnectFromBus(QStringLiteral("panel-bench-desktop"));
    }
    bool isValid() const { return ok_; }

    // The bus name of the tray item the process `pid` shows, once it is there: a well-known name
    // with its pid, or the unique name Qt's own item registers with the watcher.
    std::optional<QString> itemOf(qint64 pid, int timeoutMs = 10000)
    {
        const QString prefix = QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(pid);
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            for (const QString& name : bus_.interface()->registeredServiceNames().value()) {
                if (name.startsWith(prefix))
                    return name;
            }
            for (const QString& name : watcher_.items()) {
                if (name.startsWith(u':') && bus_.interface()->servicePid(name).value() == pid)
                    return name;
            }
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return std::nullopt;
    }

    // A left click, as a host sends it; the answer is not waited for.
    void click(const QString& item)
    {
        QDBusMessage activate = QDBusMessage::createMethodCall(
            item, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        activate << 0 << 0;
        bus_.asyncCall(activate);
    }

private:
    QDBusConnection bus_;
    test::StatusNotifierWatcher watcher_;
    bool ok_ = false;
};

// halvo's tray item on the bus, as Qt's own item answers a host's click: in this process Qt's
// item does not register (the watcher is this process's too), so this one takes the same call on
// a connection of its own and clicks the item the panel listens to.
class ItemOnBus : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")

public:
    explicit ItemOnBus(FakeTrayIcon& tray)
        : tray_(tray), name_(QStringLiteral("org.kde.StatusNotifierItem-%1-bench").arg(QCoreApplication::applicationPid())),
          bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_))
    {
        registered_ = bus_.registerObject(QStringLiteral("/StatusNotifierItem"), this, QDBusConnection::ExportAllSlots)
                   && bus_.registerService(name_);
    }
    ~ItemOnBus() override { QDBusConnection::disconnectFromBus(name_); }
    bool isRegistered() const { return registered_; }

public Q_SLOTS:
    void Activate(int, int) { tray_.click(); }

private:
    FakeTrayIcon& tray_;
    QString name_;
    QDBusConnection bus_;
    bool registered_ = false;
};

// Milliseconds from the click on `item` to the first pixels drawn into `window`; none within 10 s.
std::optional<double> clickToFirstPixels(Desktop& desktop, bench::FirstPixels& pixels, const QString& item, quint32 window)
{
    QEventLoop loop;
    std::optional<qint64> drawnAt;
    const auto drawn = QObject::connect(&pixels, &bench::FirstPixels::drawn, &loop, [&](quint32 w, qint64 at) {
        if (w != window)
            return;
        drawnAt = at;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    const qint64 clicked = bench::steadyNow();
    desktop.click(item);
    loop.exec();
    QObject::disconnect(drawn);
    if (!drawnAt)
        return std::nullopt;
    return double(*drawnAt - clicked) / 1e6;
}

// One side of the comparison: a tray item to click and the window it shows.
struct Side {
    const char* name;
    QString item;
    quint32 window = 0;
    std::vector<double> runs;
};

// Shows and hides by clicks: shown as long as a user's glance (whatever the panel runs on showing
// ends), hidden past the close rule's pause so the next click opens it again. False with a message
// when no pixels came.
bool measure(Desktop& desktop, bench::FirstPixels& pixels, Side& side)
{
    const auto ms = clickToFirstPixels(desktop, pixels, side.item, side.window);
    runFor(600);
    desktop.click(side.item);
    runFor(400);
    if (!ms) {
        std::printf("  %s: no pixels came after the click\n", side.name);
        return false;
    }
    side.runs.push_back(*ms);
    return true;
}

void runCase(const Case& c, Desktop& desktop, bench::FirstPixels& pixels, int runs)
{
    QTemporaryDir folder;
    QQmlEngine engine;
    DesignSystem::install(engine);
    HalvoAppModel model(bench::appDependencies(c.signedIn, folder.path()));
    auto tray = std::make_unique<FakeTrayIcon>(true);
    ItemOnBus onBus(*tray);
    StatusPanel panel(model, std::move(tray), engine, Clock::liveValue());
    const auto ownItem = desktop.itemOf(QCoreApplication::applicationPid());
    if (!onBus.isRegistered() || !ownItem) {
        std::printf("%s: halvo's tray item never registered\n", c.name);
        return;
    }
    Side halvo{"halvo", *ownItem, quint32(panel.window()->winId()), {}};
    // Shown once and let settle (the launch, the entrance): what follows is warm.
    desktop.click(halvo.item);
    runFor(1500);
    const QString shown = panel.binding().viewModel().screen();
    if (shown != QLatin1String(c.screen)) {
        std::printf("%s: the panel shows %s\n", c.name, qPrintable(shown));
        return;
    }
    desktop.click(halvo.item);
    runFor(400);

    QProcess reference;
    reference.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QSize size = panel.window()->size();
    reference.start(QCoreApplication::applicationDirPath() + QStringLiteral("/startup_reference"),
                    {QStringLiteral("--panel"), QStringLiteral("%1x%2").arg(size.width()).arg(size.height())});
    // Waited for with the loop running: the yardstick asks this process's watcher before it says.
    QEventLoop started;
    QObject::connect(&reference, &QProcess::readyReadStandardOutput, &started, [&] {
        if (reference.canReadLine())
            started.quit();
    });
    QTimer::singleShot(10000, &started, &QEventLoop::quit);
    started.exec();
    const bool said = reference.canReadLine();
    const QByteArray line = reference.readLine().trimmed();
    const auto referenceItem = desktop.itemOf(reference.processId());
    if (!said || !line.startsWith("window ") || !referenceItem) {
        std::printf("%s: the yardstick did not start (said: %d, line: %s, item: %d, pid %lld)\n", c.name, said, line.constData(),
                    bool(referenceItem), reference.processId());
        return;
    }
    Side yardstick{"yardstick", *referenceItem, line.mid(7).toUInt(), {}};
    // Its first show too, so both are warm.
    desktop.click(yardstick.item);
    runFor(600);
    desktop.click(yardstick.item);
    runFor(400);

    for (int round = 0; round < runs; ++round) {
        Side* order[2] = {&halvo, &yardstick};
        if (round % 2)
            std::swap(order[0], order[1]);
        if (!measure(desktop, pixels, *order[0]) || !measure(desktop, pixels, *order[1]))
            break;
    }
    reference.terminate();
    reference.waitForFinished(5000);
    if (halvo.runs.empty() || yardstick.runs.empty())
        return;
    const double h = median(halvo.runs);
    const double y = median(yardstick.runs);
    const auto low = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    const auto high = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    std::printf("  %-16s halvo %5.2f ms (%.2f–%.2f)  yardstick %5.2f ms (%.2f–%.2f)  ratio %.2f (goal: at most 1.2)\n", c.name, h,
                low(halvo.runs), high(halvo.runs), y, low(yardstick.runs), high(yardstick.runs), h / y);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    test::PrivateDisplay display;
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    // The texts as the program shows them, not their ids.
    Localization::install();
    QApplication::setQuitOnLastWindowClosed(false);
    if (!display.isValid() || !QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "panel_bench needs Xvfb and a session bus: dbus-run-session %s\n", argv[0]);
        return 2;
    }
    int runs = 15;
    if (const qsizetype at = app.arguments().indexOf(QStringLiteral("--runs")); at > 0 && at + 1 < app.arguments().size())
        runs = std::max(1, app.arguments().at(at + 1).toInt());
    bench::FirstPixels pixels;
    Desktop desktop;
    if (!pixels.isValid() || !desktop.isValid()) {
        std::fprintf(stderr, "panel_bench: no DAMAGE extension on the display, or another tray watcher on the bus\n");
        return 2;
    }
    const QByteArray renderer = qEnvironmentVariableIsSet("QSG_RHI_BACKEND") ? "QSG_RHI_BACKEND=" + qgetenv("QSG_RHI_BACKEND")
                                                                             : "QT_QUICK_BACKEND=" + qgetenv("QT_QUICK_BACKEND");
    std::printf("click → first pixels, warm, %s for both, %d interleaved clicks each; medians (range):\n", renderer.constData(),
                runs);
    for (const Case& c : cases)
        runCase(c, desktop, pixels, runs);
    return 0;
}

#include "panel_bench.moc"
