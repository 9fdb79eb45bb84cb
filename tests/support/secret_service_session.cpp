#include "support/secret_service_session.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QTimer>
#include <QDir>
#include <QProcess>

namespace halvo::test {

void SecretServiceSession::SetUp()
{
    ASSERT_TRUE(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
        << "run this test on a private session bus (halvo_add_test ... DBUS)";
    home_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(home_->isValid());
    // The daemon keeps its keyrings under XDG_DATA_HOME and its control socket under
    // XDG_RUNTIME_DIR; both go to the temporary folder so that no user's keyring is touched.
    for (const char* name : {"data", "config", "cache", "runtime"})
        QDir(home_->path()).mkpath(QString::fromLatin1(name));
    QFile::setPermissions(home_->filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_DATA_HOME", home_->filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home_->filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home_->filePath(QStringLiteral("cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", home_->filePath(QStringLiteral("runtime")).toUtf8());

    // The daemon runs in the foreground as this program's child; the test owns it and ends it.
    // The name this connection took when the last daemon ended goes to the new one.
    const QString name = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection::sessionBus().interface()->unregisterService(name);
    QDBusServiceWatcher watcher(name, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForRegistration);
    QEventLoop registered;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &registered, &QEventLoop::quit);

    daemon_ = std::make_unique<QProcess>();
    daemon_->setProgram(QStringLiteral("gnome-keyring-daemon"));
    daemon_->setArguments({QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    daemon_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(daemon_.get(), &QProcess::finished, &registered, &QEventLoop::quit);
    daemon_->start();
    ASSERT_TRUE(daemon_->waitForStarted()) << "gnome-keyring-daemon is not installed (scripts/setup installs it)";
    daemon_->write(password);
    daemon_->closeWriteChannel();

    // Waits for the daemon to own its name (an event, not a fixed delay); the guard only ends
    // a daemon that never comes up.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &registered, &QEventLoop::quit);
    guard.start(60000);
    if (!QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value())
        registered.exec();
    ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value())
        << "gnome-keyring-daemon did not start its Secret Service";
}

void SecretServiceSession::TearDown()
{
    // A message the Secret Service library sends after this (closing its session, dismissing a
    // prompt) must not start a daemon of its own through the bus's activation: that one outlives
    // the program and holds its output open, so the test never ends. Queued for the name, this
    // connection receives it the moment the daemon lets go, and answers such a message with an
    // error.
    QDBusConnection::sessionBus().interface()->registerService(QStringLiteral("org.freedesktop.secrets"),
                                                               QDBusConnectionInterface::QueueService,
                                                               QDBusConnectionInterface::DontAllowReplacement);
    if (daemon_ && daemon_->state() != QProcess::NotRunning) {
        daemon_->terminate();
        if (!daemon_->waitForFinished(10000))
            daemon_->kill();
        daemon_->waitForFinished();
    }
    daemon_.reset();
}

} // namespace halvo::test
