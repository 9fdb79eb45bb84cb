#pragma once

#include "shared/tunnel_control.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace halvo::test {

// A real tunnel service (HALVO_TUNNEL_SERVICE_EXECUTABLE) on the test's private session bus,
// sharing `sharedFolder` with the test and taking calls from `allowedCaller` only.
class TunnelServiceProcess {
public:
    const QString executable = qEnvironmentVariable("HALVO_TUNNEL_SERVICE_EXECUTABLE");

    ~TunnelServiceProcess() { stop(); }

    void stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            process_.waitForFinished(30000);
        }
    }

    // True once the service owns its bus name.
    bool start(const QString& allowedCaller, const QString& sharedFolder)
    {
        if (executable.isEmpty())
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HALVO_TUNNEL_BUS"), QStringLiteral("session"));
        env.insert(QStringLiteral("HALVO_APP_GROUP_DIR"), sharedFolder);
        env.insert(QStringLiteral("HALVO_TUNNEL_PEER_EXECUTABLE"), allowedCaller);
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);

        QDBusServiceWatcher watcher(TunnelControl::machServiceName(), QDBusConnection::sessionBus(),
                                    QDBusServiceWatcher::WatchForRegistration);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
        QObject::connect(&process_, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer failsafe;
        QObject::connect(&failsafe, &QTimer::timeout, &loop, &QEventLoop::quit);
        failsafe.start(60000);
        process_.start(executable, {});
        loop.exec();
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(TunnelControl::machServiceName());
    }

    // The running service, for a test that signals it itself.
    QProcess& running() { return process_; }

private:
    QProcess process_;
};

// A suite whose tests each start the service over a temporary folder of their own.
class TunnelServiceProcessTest : public ::testing::Test {
protected:
    QTemporaryDir shared;
    TunnelServiceProcess process;
    const QString serviceExecutable = process.executable;

    void TearDown() override { stopService(); }

    void stopService() { process.stop(); }

    void startService(const QString& allowedCaller)
    {
        ASSERT_FALSE(serviceExecutable.isEmpty());
        ASSERT_TRUE(process.start(allowedCaller, shared.path()));
    }
};

} // namespace halvo::test
