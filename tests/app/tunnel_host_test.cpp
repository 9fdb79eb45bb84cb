#include "tunnel_host.h"

#include <QCoroTask>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace halvo;
namespace Cache = halvo::TunnelConfigCache;

namespace {

const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);

QString selfExecutable()
{
    return std::get<QString>(LocalChannel::executableOf(static_cast<std::uint32_t>(::getpid())));
}

template <typename T>
T wait(QCoro::Task<T>&& task)
{
    return test::run(std::move(task));
}

} // namespace

TEST(TunnelHost, AStartRunsTheRecordAndKeepsDiagnosticsAndTheSurfaceSnapshot)
{
    QTemporaryDir records;
    QTemporaryDir shared;
    TunnelHost::Options options;
    options.recordFolder = records.path();
    options.sharedFolder = shared.path();
    options.now = [] { return t0; };
    TunnelHost host(std::move(options));

    const auto refused = host.start(std::nullopt);
    EXPECT_EQ(refused.outcome, Cache::ReadOutcome(Cache::Refused{Cache::Refusal::absent, Cache::NotNeeded{}}));
    EXPECT_EQ(host.diagnosticsState(), TunnelDiagnostics::State{});

    Cache::put(R"({"inbounds":[{"type":"tun"}]})", true, QByteArray(32, 'a'), 1000, records.path());
    const auto started = host.start(QVariantMap{{QStringLiteral("ignored"), true}});
    EXPECT_TRUE(started.killSwitch);
    EXPECT_TRUE(started.optionsIgnored);
    EXPECT_EQ(host.diagnosticsState(), (TunnelDiagnostics::State{true, t0, 29}));
    EXPECT_EQ(VPNSurfaceState::read(shared.path())->status, VPNSurfaceStatus::connected);
    EXPECT_EQ(VPNSurfaceState::read(shared.path())->connectedSince, t0);

    host.stop();
    EXPECT_EQ(host.diagnosticsState(), (TunnelDiagnostics::State{false, t0, 29}));
    EXPECT_EQ(VPNSurfaceState::read(shared.path())->status, VPNSurfaceStatus::disconnected);
    EXPECT_EQ(VPNSurfaceState::read(shared.path())->connectedSince, std::nullopt);

    QStringList events;
    for (const auto& e : TunnelDiagnostics::readEvents(shared.path()))
        events << e.event;
    EXPECT_EQ(events, (QStringList{QStringLiteral("start-requested"), QStringLiteral("start-refused-missing-config"),
                                   QStringLiteral("start-requested"), QStringLiteral("start-succeeded"), QStringLiteral("stopped")}));
}

// The installed pair in miniature: the service binary in its own process, the application's call
// layer in this one, on the private session bus, sharing one folder.
class TunnelServiceProcessTest : public ::testing::Test {
protected:
    QTemporaryDir shared;
    QProcess service;
    const QString serviceExecutable = qEnvironmentVariable("HALVO_TUNNEL_SERVICE_EXECUTABLE");

    void TearDown() override
    {
        if (service.state() != QProcess::NotRunning) {
            service.terminate();
            service.waitForFinished(30000);
        }
    }

    void startService(const QString& allowedCaller)
    {
        ASSERT_FALSE(serviceExecutable.isEmpty());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HALVO_TUNNEL_BUS"), QStringLiteral("session"));
        env.insert(QStringLiteral("HALVO_APP_GROUP_DIR"), shared.path());
        env.insert(QStringLiteral("HALVO_TUNNEL_PEER_EXECUTABLE"), allowedCaller);
        service.setProcessEnvironment(env);
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);

        QDBusServiceWatcher watcher(TunnelControl::machServiceName(), QDBusConnection::sessionBus(),
                                    QDBusServiceWatcher::WatchForRegistration);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
        QObject::connect(&service, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer failsafe;
        QObject::connect(&failsafe, &QTimer::timeout, &loop, &QEventLoop::quit);
        failsafe.start(60000);
        service.start(serviceExecutable, {});
        loop.exec();
        ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(TunnelControl::machServiceName()));
    }
};

TEST_F(TunnelServiceProcessTest, TheApplicationPutsAndReadsBackThroughTheService)
{
    startService(selfExecutable());
    TunnelControlConnection connection(QDBusConnection::sessionBus(), serviceExecutable);
    const QByteArray account = TunnelControl::accountHash(QStringLiteral("account"));
    EXPECT_EQ(wait(connection.put("{}", false, account)), 0);
    EXPECT_EQ(wait(connection.state()), (TunnelControl::State{true, account, true}));

    QFile record(Cache::recordURL(shared.path()));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_EQ(Cache::read(record.readAll())->putter, ::getuid());
    EXPECT_EQ(VPNSurfaceState::read(shared.path())->status, VPNSurfaceStatus::disconnected);
}

TEST_F(TunnelServiceProcessTest, TheServiceRefusesAnyOtherProgram)
{
    startService(QStringLiteral("/usr/bin/halvo"));
    TunnelControlConnection connection(QDBusConnection::sessionBus(), serviceExecutable);
    try {
        wait(connection.revoke());
        ADD_FAILURE() << "the call was served";
    } catch (const LocalChannelError& e) {
        EXPECT_EQ(e.value, LocalChannelError::Case::accessDenied);
    }
}
