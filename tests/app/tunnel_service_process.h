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

// A real tunnel service on the test's private session bus, sharing a temporary folder.
namespace halvo::test {

class TunnelServiceProcessTest : public ::testing::Test {
protected:
    QTemporaryDir shared;
    QProcess service;
    const QString serviceExecutable = qEnvironmentVariable("HALVO_TUNNEL_SERVICE_EXECUTABLE");

    void TearDown() override { stopService(); }

    void stopService()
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

} // namespace halvo::test
