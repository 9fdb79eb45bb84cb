// The halvo executable as a user starts it, on a private session bus with no tray host: the panel
// comes up as a window, a second start opens the first one's panel and ends (or, when the first
// does not answer, says so and ends), and the bus action "quit" and SIGTERM end it, also with
// requests still out.
#include "application_bus.h"

#include "shared/build_settings.h"
#include "support/fake_service.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

using namespace halvo;

namespace {

class HalvoProcess {
public:
    explicit HalvoProcess(const QTemporaryDir& home, const QList<std::pair<QString, QString>>& extra = {})
    {
        for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            QDir().mkpath(qEnvironmentVariable(v));
        QDir().mkpath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
        QFile::setPermissions(qEnvironmentVariable("XDG_RUNTIME_DIR"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        for (const char* v : {"XDG_CONFIG_HOME", "HALVO_APP_GROUP_DIR"})
            env.insert(QString::fromLatin1(v), home.filePath(QString::fromLatin1(v)));
        for (const auto& [name, value] : extra)
            env.insert(name, value);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(executable(), {});
    }
    ~HalvoProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    static QString executable() { return qEnvironmentVariable("HALVO_APP_EXECUTABLE"); }

    // Waits (generously: this is a real process on a loaded machine) for a log line.
    bool waitForLine(const QString& line)
    {
        QDeadlineTimer deadline(60000);
        for (;;) {
            log += QString::fromUtf8(process.readAllStandardError());
            if (log.contains(line))
                return true;
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(200);
        }
    }

    // Takes in what the program has logged, waiting a moment for more.
    void readLog()
    {
        log += QString::fromUtf8(process.readAllStandardError());
        process.waitForReadyRead(200);
    }

    QProcess process;
    QString log;
};

// The well-known names that appear on the bus while it watches.
class NameRecorder : public QObject {
    Q_OBJECT
public:
    explicit NameRecorder(QDBusConnection bus)
    {
        bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                    SLOT(ownerChanged(QString, QString, QString)));
    }
    QStringList taken;

private slots:
    void ownerChanged(const QString& name, const QString&, const QString& newOwner)
    {
        if (!name.startsWith(u':') && !newOwner.isEmpty())
            taken << name;
    }
};

} // namespace

TEST(HalvoApp, OneCopyAnswersOnTheBus)
{
    QTemporaryDir home;
    HalvoProcess first(home);
    ASSERT_TRUE(first.waitForLine(QStringLiteral("app: no tray host — showing the panel as a window"))) << first.log.toStdString();
    EXPECT_TRUE(first.log.contains(QStringLiteral("app: launch route — "))) << first.log.toStdString();

    HalvoProcess second(home);
    if (second.process.state() != QProcess::NotRunning) {
        ASSERT_TRUE(second.process.waitForFinished(20000)) << "the second copy runs on";
    }
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_TRUE(first.waitForLine(QStringLiteral("app: asked to open the panel")));

    // Only "quit" does anything among the actions.
    const QString name = ApplicationBus::busName(BuildSettings::live().bundleIdentifier, HalvoProcess::executable());
    QDBusInterface app(name, ApplicationBus::objectPath(name), QStringLiteral("org.freedesktop.Application"),
                       QDBusConnection::sessionBus());
    ASSERT_TRUE(app.isValid()) << name.toStdString();
    app.call(QStringLiteral("ActivateAction"), QStringLiteral("delete-everything"), QVariantList(), QVariantMap());
    EXPECT_EQ(first.process.state(), QProcess::Running);
    app.call(QStringLiteral("ActivateAction"), QStringLiteral("quit"), QVariantList(), QVariantMap());
    if (first.process.state() != QProcess::NotRunning) {
        ASSERT_TRUE(first.process.waitForFinished(60000));
    }
    EXPECT_EQ(first.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.process.exitCode(), 0);
}

// The name on the bus is the promise of an answer: a second start that finds it is answered at
// once, however early, and never carries on as a copy of its own.
TEST(HalvoApp, AnswersFromTheMomentItsNameAppears)
{
    const QString name = ApplicationBus::busName(BuildSettings::live().bundleIdentifier, HalvoProcess::executable());
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForRegistration);
    std::optional<QDBusPendingCall> activated;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, [&] {
        QDBusMessage call = QDBusMessage::createMethodCall(
            name, ApplicationBus::objectPath(name), QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
        call << QVariantMap();
        activated = bus.asyncCall(call);
    });
    // A round trip: the bus tells this connection of the name from now on.
    ASSERT_FALSE(bus.interface()->isServiceRegistered(name).value());

    QTemporaryDir home;
    HalvoProcess app(home);
    QDeadlineTimer deadline(60000);
    while (!activated && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(activated) << "the name never appeared";
    activated->waitForFinished();
    const QDBusMessage reply = activated->reply();
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
        << reply.errorName().toStdString() << " " << reply.errorMessage().toStdString();
    EXPECT_TRUE(app.waitForLine(QStringLiteral("app: asked to open the panel"))) << app.log.toStdString();
}

// A first copy that holds the name but does not answer, by an error or by silence: the second
// start cannot become the one copy, so it says so and ends with a failure, well before the bus's
// default wait, without taking any name of its own.
TEST(HalvoApp, ASecondStartEndsWhenTheFirstDoesNotAnswer)
{
    const QString name = ApplicationBus::busName(BuildSettings::live().bundleIdentifier, HalvoProcess::executable());
    QDBusConnection bus = QDBusConnection::sessionBus();
    struct Case {
        const char* first;
        bool servesObject; // its Activate runs on this thread, which is busy waiting for the second
    };
    for (const Case c : {Case{"answers with an error", false}, Case{"never answers", true}}) {
        SCOPED_TRACE(c.first);
        QObject host;
        new ApplicationBus(&host, {});
        if (c.servesObject) {
            ASSERT_TRUE(bus.registerObject(ApplicationBus::objectPath(name), &host));
        }
        ASSERT_TRUE(bus.registerService(name));
        NameRecorder recorder(bus);
        // A round trip: the recorder's match is in place before the second starts.
        ASSERT_TRUE(bus.interface()->isServiceRegistered(name).value());

        QTemporaryDir home;
        QElapsedTimer elapsed;
        elapsed.start();
        HalvoProcess second(home);
        ASSERT_TRUE(second.process.waitForFinished(20000)) << "the second copy runs on";
        const qint64 tookMs = elapsed.elapsed();
        second.log += QString::fromUtf8(second.process.readAllStandardError());
        EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(second.process.exitCode(), 0);
        // Its own three seconds for an answer, not the bus's 25 s; the margin is for a slow start
        // (a sanitized build on a busy machine takes seconds to reach the question).
        EXPECT_LT(tookMs, 15000);
        EXPECT_TRUE(second.log.contains(QStringLiteral("app: another copy holds %1 but does not answer").arg(name)))
            << second.log.toStdString();
        EXPECT_FALSE(second.log.contains(QStringLiteral("app: launch route — "))) << second.log.toStdString();

        bus.interface()->isServiceRegistered(name); // a round trip: every name change has arrived
        QCoreApplication::processEvents();
        EXPECT_EQ(recorder.taken, QStringList());
        bus.unregisterService(name);
        bus.unregisterObject(ApplicationBus::objectPath(name));
    }
}

TEST(HalvoApp, QuitsOnSigterm)
{
    QTemporaryDir home;
    HalvoProcess app(home);
    ASSERT_TRUE(app.waitForLine(QStringLiteral("app: launch route — "))) << app.log.toStdString();
    ::kill(static_cast<pid_t>(app.process.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForLine(QStringLiteral("app: asked to end — quitting"))) << app.log.toStdString();
    if (app.process.state() != QProcess::NotRunning) {
        ASSERT_TRUE(app.process.waitForFinished(60000));
    }
    EXPECT_EQ(app.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process.exitCode(), 0);
}

// A quit with requests out ends them in order: every store stops its effects and their frames
// end before the stores and the clients go, so no store is left at exit (a frame still suspended
// would hold its store) and the sanitized build finds nothing left.
// The stand-in holds the node list itself, or the device enrolment the node-list request waits for.
TEST(HalvoApp, QuitsOnSigtermWithRequestsHeldByTheService)
{
    const struct {
        QByteArray method;
        QString path;
    } held[] = {{"GET", QStringLiteral("/api/v1/nodes")}, {"POST", QStringLiteral("/api/v1/enroll")}};
    for (const auto& h : held) {
        SCOPED_TRACE(h.path.toStdString());
        test::FakeService service;
        ASSERT_TRUE(service.isRunning());
        service.route(h.method, h.path, {test::FakeAnswer::stalled()});
        QTemporaryDir home;
        QFile ca(home.filePath(QStringLiteral("ca.pem")));
        ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
        for (const QSslCertificate& anchor : service.trustAnchors())
            ca.write(anchor.toPem());
        ca.close();
        HalvoProcess app(home, {{QStringLiteral("HALVO_API_BASE_URL"), service.url().toString()},
                                {QStringLiteral("HALVO_PINNED_KEY_HASHES"), service.leafPin()},
                                {QStringLiteral("HALVO_API_CA_CERTIFICATES"), ca.fileName()}});
        const auto arrived = [&] {
            for (const QJsonValue& request : service.requests())
                if (request[QStringLiteral("method")].toString().toLatin1() == h.method
                    && request[QStringLiteral("target")].toString().startsWith(h.path))
                    return true;
            return false;
        };
        QDeadlineTimer deadline(60000);
        while (!arrived() && !deadline.hasExpired() && app.process.state() != QProcess::NotRunning)
            app.readLog();
        ASSERT_TRUE(arrived()) << app.log.toStdString();
        ::kill(static_cast<pid_t>(app.process.processId()), SIGTERM);
        EXPECT_TRUE(app.waitForLine(QStringLiteral("app: asked to end — quitting"))) << app.log.toStdString();
        if (app.process.state() != QProcess::NotRunning) {
            ASSERT_TRUE(app.process.waitForFinished(60000));
        }
        app.log += QString::fromUtf8(app.process.readAllStandardError());
        EXPECT_EQ(app.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.process.exitCode(), 0) << app.log.toStdString();
        EXPECT_FALSE(app.log.contains(QStringLiteral("still running at the end"))) << app.log.toStdString();
        EXPECT_FALSE(app.log.contains(QStringLiteral("outlive the model"))) << app.log.toStdString();
    }
}

#include "halvo_app_test.moc"
