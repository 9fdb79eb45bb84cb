// The halvo executable as a user starts it, on a private session bus with no tray host and a
// keyring of the program's own: the panel comes up as a window, a second start opens the first
// one's panel and ends (or, when the first does not answer, says so and ends), and the bus action
// "quit" and SIGTERM end it, also with requests or a keychain call still out.
#include "application_bus.h"

#include "shared/build_settings.h"
#include "support/fake_service.h"
#include "support/secret_service_session.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>

using namespace halvo;

namespace {

const auto* const ownKeyring = ::testing::AddGlobalTestEnvironment(new test::SecretServiceSession);

class HalvoProcess {
public:
    explicit HalvoProcess(const QTemporaryDir& home, const QList<std::pair<QString, QString>>& extra = {})
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        // A start's own folders: what one test's copy fetched and cached never reaches the next.
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "HALVO_APP_GROUP_DIR"})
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

// What points the program at the stand-in and trusts its certificates.
QList<std::pair<QString, QString>> serviceEnvironment(const test::FakeService& service, const QTemporaryDir& home)
{
    QFile ca(home.filePath(QStringLiteral("ca.pem")));
    if (ca.open(QIODevice::WriteOnly)) {
        for (const QSslCertificate& anchor : service.trustAnchors())
            ca.write(anchor.toPem());
    }
    return {{QStringLiteral("HALVO_API_BASE_URL"), service.url().toString()},
            {QStringLiteral("HALVO_PINNED_KEY_HASHES"), service.leafPin()},
            {QStringLiteral("HALVO_API_CA_CERTIFICATES"), ca.fileName()}};
}

// The keyring is the program's, so a device credential an earlier test stored stays: without
// it, the next start enrols again.
void forgetDeviceCredentials()
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
    const QString service = QStringLiteral("org.freedesktop.secrets");
    QDBusInterface secrets(service, QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                           QDBusConnection::sessionBus());
    for (const char* account : {"device_credential", "device_credential_anonymous"}) {
        const QDBusMessage found = secrets.call(
            QStringLiteral("SearchItems"),
            QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("account"), QString::fromLatin1(account)}}));
        ASSERT_EQ(found.type(), QDBusMessage::ReplyMessage) << found.errorMessage().toStdString();
        for (const QVariant& list : found.arguments())
            for (const QDBusObjectPath& item : qdbus_cast<QList<QDBusObjectPath>>(list)) {
                QDBusInterface entry(service, item.path(), QStringLiteral("org.freedesktop.Secret.Item"),
                                     QDBusConnection::sessionBus());
                const QDBusMessage deleted = entry.call(QStringLiteral("Delete"));
                ASSERT_EQ(deleted.type(), QDBusMessage::ReplyMessage) << deleted.errorMessage().toStdString();
            }
    }
}

// The keyring's daemon, which a test stops (as a keyring that is starting or locked keeps a
// caller waiting) and resumes, and the calls to it as dbus-monitor sees them.
class HeldKeyring {
public:
    HeldKeyring()
    {
        auto* bus = QDBusConnection::sessionBus().interface();
        pid_ = static_cast<pid_t>(bus->servicePid(QStringLiteral("org.freedesktop.secrets")).value());
        monitor_.start(
            QStringLiteral("dbus-monitor"),
            {QStringLiteral("--session"), QStringLiteral("type='method_call',path_namespace='/org/freedesktop/secrets'")});
        // Monitoring begins when the monitor gives up its own name.
        monitoring_ = monitor_.waitForStarted()
                   && waitFor([](const QString& message) { return message.contains(QStringLiteral("member=NameLost")); });
    }
    ~HeldKeyring()
    {
        resume();
        monitor_.kill();
        monitor_.waitForFinished();
    }
    bool monitoring() const { return pid_ > 0 && monitoring_; }

    // From the moment this returns, every call to the keyring waits, and this monitor's messages
    // are the calls made from then on.
    bool stop()
    {
        ::kill(pid_, SIGSTOP);
        stopped_ = true;
        // A call of this test's own to the bus, made after the stop: what the monitor reads
        // before it came was sent before the stop.
        const QString mark = QStringLiteral("/org/freedesktop/secrets/halvo_test_mark");
        QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), mark, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
        return waitFor([&](const QString& message) { return message.contains(mark); });
    }
    // Waits for a call naming `text` made since the stop: the caller waits on it.
    bool waitForHeldCall(const QString& text)
    {
        return waitFor([&](const QString& message) { return message.startsWith(u"method call") && message.contains(text); });
    }
    void resume()
    {
        if (stopped_)
            ::kill(pid_, SIGCONT);
        stopped_ = false;
    }

private:
    // Reads the monitor's messages (each a block of lines) until one matches.
    bool waitFor(const std::function<bool(const QString&)>& matches)
    {
        // A message ends where the next one begins, at a line that is not indented.
        static const QRegularExpression nextMessage(QStringLiteral("\\n(?=\\S)"));
        QDeadlineTimer deadline(60000);
        for (;;) {
            output_ += QString::fromUtf8(monitor_.readAllStandardOutput());
            for (qsizetype end; (end = output_.indexOf(nextMessage)) >= 0;) {
                const QString message = output_.left(end + 1);
                output_.remove(0, end + 1);
                if (matches(message))
                    return true;
            }
            // The last message so far, which no next one has ended yet.
            if (matches(output_))
                return true;
            if (deadline.hasExpired() || monitor_.state() != QProcess::Running)
                return false;
            monitor_.waitForReadyRead(200);
        }
    }

    pid_t pid_ = 0;
    QProcess monitor_;
    QString output_;
    bool monitoring_ = false;
    bool stopped_ = false;
};

// Waits, as the program runs, until the stand-in has received "METHOD path".
bool waitForRequest(test::FakeService& service, HalvoProcess& app, const QByteArray& method, const QString& path)
{
    const auto arrived = [&] {
        for (const QJsonValue& request : service.requests())
            if (request[QStringLiteral("method")].toString().toLatin1() == method
                && request[QStringLiteral("target")].toString().startsWith(path))
                return true;
        return false;
    };
    QDeadlineTimer deadline(60000);
    while (!arrived() && !deadline.hasExpired() && app.process.state() != QProcess::NotRunning)
        app.readLog();
    return arrived();
}

// The copy ends by itself and in order: no effect left running, no store held past the model.
void expectAnOrderlyEnd(HalvoProcess& app)
{
    if (app.process.state() != QProcess::NotRunning) {
        ASSERT_TRUE(app.process.waitForFinished(60000));
    }
    app.log += QString::fromUtf8(app.process.readAllStandardError());
    EXPECT_EQ(app.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process.exitCode(), 0) << app.log.toStdString();
    EXPECT_FALSE(app.log.contains(QStringLiteral("still running at the end"))) << app.log.toStdString();
    EXPECT_FALSE(app.log.contains(QStringLiteral("outlive the model"))) << app.log.toStdString();
}

// Holds the keyring from the moment a start stores its new device credential on a worker thread:
// the stand-in holds the enrolment (answerNext with a held answer, before the start) until the
// keyring has stopped, and the requests that wait for the credential wait with it.
bool holdTheCredentialsStore(test::FakeService& service, HeldKeyring& keyring, HalvoProcess& app)
{
    if (!waitForRequest(service, app, "POST", QStringLiteral("/api/v1/enroll")) || !keyring.stop())
        return false;
    service.release();
    return keyring.waitForHeldCall(QStringLiteral("device_credential"));
}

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
// end before the stores and the clients go, so no store is left when the model goes (a frame still
// suspended would hold its store) and the sanitized build finds nothing left.
// The stand-in holds the node list itself, or the device enrolment the node-list request waits for;
// or the keyring holds the storing of the new device credential on a worker thread, which the
// requests wait for, until the program has let its stores go and waits for the call.
TEST(HalvoApp, QuitsOnSigtermWithRequestsHeldByTheService)
{
    const struct {
        const char* name;
        QByteArray method;
        QString path;
    } held[] = {{"the node list", "GET", QStringLiteral("/api/v1/nodes")},
                {"the enrolment", "POST", QStringLiteral("/api/v1/enroll")},
                {"the keyring", {}, {}}};
    for (const auto& h : held) {
        SCOPED_TRACE(h.name);
        const bool keyringHeld = h.path.isEmpty();
        forgetDeviceCredentials();
        test::FakeService service;
        ASSERT_TRUE(service.isRunning());
        if (keyringHeld)
            service.answerNext("POST", QStringLiteral("/api/v1/enroll"), {test::FakeAnswer::held()});
        else
            service.route(h.method, h.path, {test::FakeAnswer::stalled()});
        HeldKeyring keyring;
        ASSERT_TRUE(keyring.monitoring());
        QTemporaryDir home;
        HalvoProcess app(home, serviceEnvironment(service, home));
        if (keyringHeld) {
            ASSERT_TRUE(holdTheCredentialsStore(service, keyring, app)) << app.log.toStdString();
        } else {
            ASSERT_TRUE(waitForRequest(service, app, h.method, h.path)) << app.log.toStdString();
        }
        ::kill(static_cast<pid_t>(app.process.processId()), SIGTERM);
        EXPECT_TRUE(app.waitForLine(QStringLiteral("app: asked to end — quitting"))) << app.log.toStdString();
        if (keyringHeld) {
            EXPECT_TRUE(app.waitForLine(QStringLiteral("app: waiting for 1 calls still running on worker threads")))
                << app.log.toStdString();
            keyring.resume();
        }
        expectAnOrderlyEnd(app);
    }
}

// A start while the one copy quits, its keychain call still held: the quitting copy let the name
// go with its panel, before it waits for the call, so the start becomes the one copy and shows its
// panel, and the first still ends in order.
TEST(HalvoApp, AStartWhileTheCopyQuitsBecomesTheOneCopy)
{
    const QString name = ApplicationBus::busName(BuildSettings::live().bundleIdentifier, HalvoProcess::executable());
    auto* bus = QDBusConnection::sessionBus().interface();
    forgetDeviceCredentials();
    test::FakeService service;
    ASSERT_TRUE(service.isRunning());
    service.answerNext("POST", QStringLiteral("/api/v1/enroll"), {test::FakeAnswer::held()});
    HeldKeyring keyring;
    ASSERT_TRUE(keyring.monitoring());
    QTemporaryDir home;
    HalvoProcess first(home, serviceEnvironment(service, home));
    ASSERT_TRUE(holdTheCredentialsStore(service, keyring, first)) << first.log.toStdString();

    ::kill(static_cast<pid_t>(first.process.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForLine(QStringLiteral("app: waiting for 1 calls still running on worker threads")))
        << first.log.toStdString();
    HalvoProcess second(home, serviceEnvironment(service, home));
    const auto ownerPid = [&] { return qint64(bus->servicePid(name).value()); };
    QDeadlineTimer deadline(60000);
    while (ownerPid() != second.process.processId() && second.process.state() != QProcess::NotRunning && !deadline.hasExpired())
        second.readLog();
    // The second's own start reads the keyring too.
    keyring.resume();
    EXPECT_EQ(ownerPid(), second.process.processId()) << second.log.toStdString();
    EXPECT_TRUE(second.waitForLine(QStringLiteral("app: panel window drawn"))) << second.log.toStdString();

    expectAnOrderlyEnd(first);
    EXPECT_EQ(second.process.state(), QProcess::Running) << second.log.toStdString();
    EXPECT_EQ(ownerPid(), second.process.processId());
}

#include "halvo_app_test.moc"
