#include "live_session.h"
#include "secret_service_connection.h"
#include "support/status_notifier_watcher.h"

#include "platform/secret_service_keychain_backend.h"
#include "shared/shared_keychain.h"
#include "shared/tunnel_control.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QFile>
#include <QTcpServer>

#include <iostream>

namespace halvo::test {

namespace {

std::shared_ptr<KeychainBackend> keychain()
{
    // The static runs the lambda once per process, so the backend is installed on first use and
    // later tests get the same object.
    static const auto backend = [] {
        auto live = SecretServiceKeychainBackend::live();
        SharedKeychain::installBackend(live);
        return live;
    }();
    return backend;
}

KeychainItemQuery itemQuery(const char* name)
{
    // Called for its side effect: the backend is installed before SharedKeychain is asked for its
    // service and access group.
    keychain();
    return {SharedKeychain::service(), QString::fromLatin1(name), SharedKeychain::accessGroup()};
}

// A port nothing listens on now, for the stand-in's latency probe listeners and the program's probe.
quint16 freePort()
{
    // Port 0 lets the system choose. The listener closes when probe goes out of scope, which
    // leaves the port free for its real user.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

void LiveSession::SetUp()
{
    ASSERT_TRUE(folder_.isValid());
    // A fatal assertion inside the keyring's SetUp returns only from that function; the macro
    // makes this one stop as well.
    ASSERT_NO_FATAL_FAILURE(keyring_.SetUp());
    QDir(folder_.path()).mkpath(QStringLiteral("group"));
    QDir(folder_.path()).mkpath(QStringLiteral("logs"));
    qputenv("HALVO_PING_PORT", QByteArray::number(freePort()));
    service_ = std::make_unique<FakeService>();
    ASSERT_TRUE(service_->isRunning());
    if (!withAnnouncements_)
        service_->route("GET", QStringLiteral("/api/v1/announcements"),
                        {FakeAnswer::json(200, R"({"announcements":[],"total":0})")});
    if (trayHost_) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        watcher_ = new StatusNotifierWatcher;
        trayThread_.start();
        // The watcher has no parent, as moveToThread requires. It moves before it is registered,
        // so calls from the bus run in trayThread_ from the first one.
        watcher_->moveToThread(&trayThread_);
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), watcher_,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                           | QDBusConnection::ExportAllProperties));
        // The name is taken after the object is exported, so whoever sees the name appear finds
        // the object behind it.
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    }
    QFile ca(folder_.filePath(QStringLiteral("ca.pem")));
    ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
    // The anchors are written one after another into a single PEM file, whose path launch passes
    // on.
    for (const QSslCertificate& anchor : service_->trustAnchors())
        ca.write(anchor.toPem());
    ca.close();

    // The tunnel service, as the user, on the test's bus; it answers only the program's executable.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HALVO_TUNNEL_BUS"), QStringLiteral("session"));
    env.insert(QStringLiteral("HALVO_APP_GROUP_DIR"), groupFolder());
    env.insert(QStringLiteral("HALVO_TUNNEL_PEER_EXECUTABLE"), qEnvironmentVariable("HALVO_E2E_APP"));
    tunnel_.setProcessEnvironment(env);
    tunnel_.setStandardOutputFile(folder_.filePath(QStringLiteral("logs/tunnel.log")));
    tunnel_.setStandardErrorFile(folder_.filePath(QStringLiteral("logs/tunnel.log")), QIODevice::Append);
    tunnel_.start(qEnvironmentVariable("HALVO_TUNNEL_SERVICE_EXECUTABLE"), {});
    ASSERT_TRUE(tunnel_.waitForStarted());
    // A started process may not be on the bus yet, so the test waits for the name before a program
    // can look for it.
    ASSERT_TRUE(waitUntil([] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(TunnelControl::machServiceName()).value();
    })) << "halvo-tunnel did not take its bus name";
}

void LiveSession::TearDown()
{
    // GoogleTest runs TearDown even when SetUp stopped half way. Each part therefore copes with
    // not being there: a tunnel that was not started is NotRunning, and watcher_ and service_ may
    // be null.
    if (tunnel_.state() != QProcess::NotRunning) {
        tunnel_.terminate();
        if (!tunnel_.waitForFinished(30000))
            tunnel_.kill();
    }
    if (watcher_) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The reverse of SetUp: name, object, then thread, so no caller is led to a watcher that
        // is going away.
        bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        trayThread_.quit();
        // quit only asks the thread's event loop to return; the delete below relies on wait having
        // seen the thread end.
        trayThread_.wait();
        delete watcher_; // its thread has ended
        watcher_ = nullptr;
    }
    service_.reset();
    keyring_.TearDown();
    forgetSecretService();
    // Kept when the test failed (or HALVO_E2E_KEEP is set), to be read.
    if (HasFailure() || qEnvironmentVariableIsSet("HALVO_E2E_KEEP")) {
        // Early enough, since the folder is removed by its destructor, which runs after TearDown.
        folder_.setAutoRemove(false);
        std::cerr << "the session's files and logs are kept in " << folder_.path().toStdString() << "\n";
    }
}

// The copied environment already carries HALVO_PING_PORT; the rest is added here. The caller owns
// the result, and destroying it kills a program that still runs.
std::unique_ptr<RunningApp> LiveSession::launch()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HALVO_API_BASE_URL"), service_->url().toString());
    env.insert(QStringLiteral("HALVO_PINNED_KEY_HASHES"), service_->leafPin());
    env.insert(QStringLiteral("HALVO_API_CA_CERTIFICATES"), folder_.filePath(QStringLiteral("ca.pem")));
    env.insert(QStringLiteral("HALVO_RULES_HOST"), service_->url().authority());
    env.insert(QStringLiteral("HALVO_APP_GROUP_DIR"), groupFolder());
    env.insert(QStringLiteral("HALVO_TUNNEL_BUS"), QStringLiteral("session"));
    env.insert(QStringLiteral("HALVO_TUNNEL_SERVICE_EXECUTABLE"), qEnvironmentVariable("HALVO_TUNNEL_SERVICE_EXECUTABLE"));
    if (ownerCheckAllowed_)
        env.insert(QStringLiteral("HALVO_DEVICE_OWNER_CHECK"), QStringLiteral("allow"));
    // The counter rises first, so the runs log to halvo-1.log, halvo-2.log and so on, and copies
    // started by startAgain count too.
    const QString log = folder_.filePath(QStringLiteral("logs/halvo-%1.log").arg(++launches_));
    return std::make_unique<RunningApp>(env, log);
}

void LiveSession::startAgain()
{
    const auto second = launch();
    EXPECT_TRUE(waitUntil([&] { return !second->isRunning(); })) << "the second copy stays";
    // Once the copy has ended by itself, quit sends no signal and only reports the exit code; a
    // crash gives -1 and fails here.
    EXPECT_EQ(second->quit(), 0);
}

void LiveSession::rememberSignIn()
{
    // storedKey drops the dashes: a key shown as AB-CD would be stored as ABCD.
    storeKeychainItem("activation_key", storedKey());
    storeKeychainItem("activation_key_ack", QStringLiteral("1"));
}

std::optional<QString> LiveSession::keychainItem(const char* name)
{
    const KeychainItemQuery query = itemQuery(name);
    // An exception becomes a test failure plus nullopt, so only the recorded failure tells an
    // unreadable item from an absent one.
    try {
        return SharedKeychain::readString(*keychain(), query.service, query.account, *query.accessGroup);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the keychain item " << name << " could not be read: " << e.what();
        return std::nullopt;
    }
}

void LiveSession::storeKeychainItem(const char* name, const QString& value)
{
    const KeychainItemQuery query = itemQuery(name);
    // Removing first makes this a replacement. The status is ignored because there may be nothing
    // to remove; only the add is checked.
    keychain()->remove(query);
    EXPECT_EQ(keychain()->add(query, value.toUtf8(), SharedKeychain::accessibility()).status, KeychainStatus::success) << name;
}

void LiveSession::removeKeychainItem(const char* name)
{
    const qint32 status = keychain()->remove(itemQuery(name));
    // An item that was already absent counts as removed, so tests may call this without looking
    // first.
    EXPECT_TRUE(status == KeychainStatus::success || status == KeychainStatus::itemNotFound) << name << " " << status;
}

namespace {

const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");

QDBusObjectPath defaultCollection()
{
    QDBusInterface secrets(secretsName, secretsPath, QStringLiteral("org.freedesktop.Secret.Service"));
    // The alias is resolved on each call. A bus error marks the test failed, yet the caller goes
    // on with a default-constructed path.
    const QDBusReply<QDBusObjectPath> collection = secrets.call(QStringLiteral("ReadAlias"), QStringLiteral("default"));
    EXPECT_TRUE(collection.isValid()) << collection.error().message().toStdString();
    return collection.value();
}

} // namespace

void LiveSession::lockKeyring()
{
    QDBusInterface secrets(secretsName, secretsPath, QStringLiteral("org.freedesktop.Secret.Service"));
    const QDBusMessage locked = secrets.call(QStringLiteral("Lock"),
                                             QVariant::fromValue(QList<QDBusObjectPath>{defaultCollection()}));
    ASSERT_NE(locked.type(), QDBusMessage::ErrorMessage) << locked.errorMessage().toStdString();
}

void LiveSession::unlockKeyring()
{
    // gnome-keyring's own call for unlocking with the password, which a plain session hands over.
    QDBusInterface secrets(secretsName, secretsPath, QStringLiteral("org.freedesktop.Secret.Service"));
    // The method's second argument is a variant on the bus, hence the QDBusVariant; a bare QString
    // would give the call another signature. The second value of the reply is the session path
    // needed below.
    const QDBusMessage opened = secrets.call(QStringLiteral("OpenSession"), QStringLiteral("plain"),
                                             QVariant::fromValue(QDBusVariant(QString())));
    ASSERT_EQ(opened.arguments().size(), 2) << opened.errorMessage().toStdString();
    QDBusArgument secret;
    // Order and types matter: session path, two byte arrays and a string travel as one structure
    // with the signature (oayays).
    secret.beginStructure();
    secret << opened.arguments().at(1).value<QDBusObjectPath>() << QByteArray() << QByteArray(SecretServiceSession::password)
           << QStringLiteral("text/plain");
    secret.endStructure();
    QDBusMessage unlock = QDBusMessage::createMethodCall(
        secretsName, secretsPath, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"));
    unlock << QVariant::fromValue(defaultCollection()) << QVariant::fromValue(secret);
    const QDBusMessage unlocked = QDBusConnection::sessionBus().call(unlock);
    ASSERT_NE(unlocked.type(), QDBusMessage::ErrorMessage) << unlocked.errorMessage().toStdString();
}

int LiveSession::requestsTo(const QByteArray& method, const QString& path)
{
    int count = 0;
    for (const QJsonValue& r : service_->requests()) {
        const QJsonObject request = r.toObject();
        const QString target = request.value(QStringLiteral("target")).toString();
        // The query is cut at the first question mark and the rest must match whole:
        // /api/v1/nodes?x=1 counts for /api/v1/nodes, but /api/v1/nodes/7 does not.
        if (request.value(QStringLiteral("method")).toString() == QLatin1String(method) && target.section(u'?', 0, 0) == path)
            ++count;
    }
    return count;
}

std::string LiveSession::wireLog()
{
    std::string out = "the stand-in received:";
    for (const QJsonValue& r : service_->requests()) {
        const QJsonObject request = r.toObject();
        out += "\n  " + request.value(QStringLiteral("method")).toString().toStdString() + " "
             + request.value(QStringLiteral("target")).toString().toStdString();
    }
    return out;
}

QString LiveSession::catalogueFile()
{
    // Searches all levels below the cache folder and takes the first match, so the program's
    // subfolder need not be known here.
    QDirIterator it(qEnvironmentVariable("XDG_CACHE_HOME"), {QStringLiteral("nodes.json")}, QDir::Files,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

double LiveSession::catalogueFetchedAt()
{
    QFile file(catalogueFile());
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Broken JSON or a missing field also ends as 0, because Qt's JSON getters fall back to empty
    // values.
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("lastFetched")).toDouble();
}

double LiveSession::secondsSince2001Now()
{
    // The offset from 1970 is 978307200 seconds, so the epoch time 1000000000 becomes 21692800.
    // Both dates must be in UTC, or the result would shift by the local offset.
    return double(QDateTime::currentSecsSinceEpoch() - QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch());
}

QString LiveSession::pictures() const
{
    // Fixed at compile time and apart from the temporary folder, so pictures outlast the session.
    const QString dir = QStringLiteral(HALVO_E2E_PICTURES_DIR);
    QDir().mkpath(dir);
    return dir;
}

} // namespace halvo::test
