// How long the tunnel service takes to answer State, idle, while another connection floods it
// with large puts (a window of twelve 7 MiB puts always waiting: more than libdbus lets the
// service's connection hold unanswered), and while a hundred connections keep a small put each
// waiting. Runs the built service on the session bus, so start it
// inside a private one: dbus-run-session -- build/release/bench/tunnel_service_bench
#include "platform/tunnel_control_channel.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

using namespace halvo;

namespace {

QDBusMessage call(const QString& owner, const QString& member, const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(owner, TunnelControl::objectPath, TunnelControl::interfaceName(), member);
    message.setArguments(arguments);
    return message;
}

// The service binary on the session bus, serving this program.
class Service {
public:
    Service()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HALVO_TUNNEL_BUS"), QStringLiteral("session"));
        env.insert(QStringLiteral("HALVO_APP_GROUP_DIR"), folder_.path());
        env.insert(QStringLiteral("HALVO_TUNNEL_PEER_EXECUTABLE"),
                   std::get<QString>(LocalChannel::executableOf(static_cast<std::uint32_t>(QCoreApplication::applicationPid()))));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(HALVO_TUNNEL_BINARY), {});
        auto* bus = QDBusConnection::sessionBus().interface();
        for (int i = 0; i < 1000 && bus && !bus->isServiceRegistered(TunnelControl::machServiceName()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (bus)
            owner_ = bus->serviceOwner(TunnelControl::machServiceName());
    }
    ~Service()
    {
        process_.terminate();
        process_.waitForFinished(30000);
    }
    const QString& owner() const { return owner_; }

private:
    QTemporaryDir folder_;
    QProcess process_;
    QString owner_;
};

// Puts from a connection of its own on a thread of its own, keeping a window of them waiting.
class Flood {
public:
    explicit Flood(QString owner) : thread_([this, owner = std::move(owner)] { run(owner); }) {}
    ~Flood()
    {
        stop_ = true;
        thread_.join();
    }
    long long served() const { return served_; }

private:
    void run(const QString& owner)
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bench-flood"));
        const QByteArray config = R"({"pad":")" + QByteArray(7 * 1024 * 1024, 'x') + R"("})";
        const QByteArray account = TunnelControl::accountHash(QStringLiteral("flood"));
        std::deque<QDBusPendingCall> waiting;
        while (!stop_ || !waiting.empty()) {
            while (!stop_ && waiting.size() < 12)
                waiting.push_back(bus.asyncCall(call(owner, QStringLiteral("Put"), {config, false, account}), 600000));
            waiting.front().waitForFinished();
            waiting.pop_front();
            ++served_;
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<long long> served_{0};
    std::thread thread_;
};

// Small puts from many connections on a thread of their own, each keeping one waiting: one put of
// each connection queued ahead of any other caller's call.
class SpreadFlood {
public:
    SpreadFlood(QString owner, int connections)
        : thread_([this, owner = std::move(owner), connections] { run(owner, connections); })
    {
    }
    ~SpreadFlood()
    {
        stop_ = true;
        thread_.join();
    }
    long long served() const { return served_; }

private:
    void run(const QString& owner, int connections)
    {
        const QByteArray account = TunnelControl::accountHash(QStringLiteral("spread"));
        std::vector<QDBusConnection> buses;
        std::vector<QDBusPendingCall> waiting;
        for (int i = 0; i < connections; ++i) {
            buses.push_back(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bench-spread-%1").arg(i)));
            waiting.push_back(
                buses.back().asyncCall(call(owner, QStringLiteral("Put"), {QByteArray("{}"), false, account}), 600000));
        }
        while (!stop_) {
            for (int i = 0; i < connections; ++i) {
                if (!waiting[i].isFinished())
                    continue;
                ++served_;
                waiting[i] = buses[i].asyncCall(call(owner, QStringLiteral("Put"), {QByteArray("{}"), false, account}), 600000);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (auto& pending : waiting)
            pending.waitForFinished();
    }

    std::atomic<bool> stop_{false};
    std::atomic<long long> served_{0};
    std::thread thread_;
};

void stateCalls(benchmark::State& state, const QString& owner)
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bench-state"));
    for (auto _ : state) {
        const QDBusMessage reply = bus.call(call(owner, QStringLiteral("State")), QDBus::Block, 600000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            state.SkipWithError(reply.errorMessage().toUtf8().constData());
    }
}

void BM_StateIdle(benchmark::State& state)
{
    Service service;
    if (service.owner().isEmpty())
        return state.SkipWithError("the service did not start (run inside dbus-run-session)");
    stateCalls(state, service.owner());
}

void BM_StateUnderFlood(benchmark::State& state)
{
    Service service;
    if (service.owner().isEmpty())
        return state.SkipWithError("the service did not start (run inside dbus-run-session)");
    Flood flood(service.owner());
    // Let the flood fill the service's connection first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long long before = flood.served();
    stateCalls(state, service.owner());
    state.counters["puts_served"] = static_cast<double>(flood.served() - before);
}

void BM_StateUnderSpreadFlood(benchmark::State& state)
{
    Service service;
    if (service.owner().isEmpty())
        return state.SkipWithError("the service did not start (run inside dbus-run-session)");
    SpreadFlood flood(service.owner(), static_cast<int>(state.range(0)));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long long before = flood.served();
    stateCalls(state, service.owner());
    state.counters["puts_served"] = static_cast<double>(flood.served() - before);
}

} // namespace

BENCHMARK(BM_StateIdle)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StateUnderFlood)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_StateUnderSpreadFlood)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
