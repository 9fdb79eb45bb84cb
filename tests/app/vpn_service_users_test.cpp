// The installed service's VPN role as two local users meet it: the service as root on a private bus
// configured as the system bus (with the service's own policy), and its callers as two users made
// for the test.
#include "shared/tunnel_control.h"
#include "shared/vpn_service.h"
#include "support/file_helpers.h"
#include "support/service_unit.h"
#include "support/test_user.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace halvo;

namespace {

class VpnServiceUsersTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QProcess bus;
    QProcess service;
    QString address;
    QString caller;
    const QString connectionName = QStringLiteral("system-like-bus");
    std::optional<test::TestUser> ownerUser;
    std::optional<test::TestUser> otherUser;
    std::uint32_t owner = 0;
    std::uint32_t other = 0;

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run the service as root and its callers as other users";
        // Users the system knows: the bus admits no other.
        ownerUser.emplace(QStringLiteral("halvovpna"), QStringLiteral("/nonexistent"));
        otherUser.emplace(QStringLiteral("halvovpnb"), QStringLiteral("/nonexistent"));
        owner = ownerUser->uid;
        other = otherUser->uid;
        if (!owner || !other)
            GTEST_SKIP() << "users cannot be made on this machine (useradd)";
        ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 0755), 0);
        // Other users cannot be expected to reach the build tree: the caller runs from here.
        caller = tmp.filePath(QStringLiteral("vpn-service-caller"));
        ASSERT_TRUE(QFile::copy(qEnvironmentVariable("HALVO_VPN_SERVICE_CALLER"), caller));
        ASSERT_TRUE(QFile::setPermissions(caller, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                      | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));

        // The system bus's default policy (as Debian ships it) and the service's own.
        const QString config = tmp.filePath(QStringLiteral("system-like.conf"));
        ASSERT_TRUE(test::writeFile(
            config, QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
  </policy>
  <include>%2</include>
</busconfig>
)")
                        .arg(tmp.filePath(QStringLiteral("bus")), qEnvironmentVariable("HALVO_TUNNEL_BUS_POLICY"))
                        .toUtf8()));
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        ASSERT_TRUE(bus.waitForReadyRead(30000)) << "the bus did not start";
        address = QString::fromUtf8(bus.readLine()).trimmed();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        env.remove(QStringLiteral("HALVO_TUNNEL_BUS"));
        env.remove(QStringLiteral("HALVO_APP_GROUP_DIR"));
        env.insert(QStringLiteral("STATE_DIRECTORY"), tmp.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("RUNTIME_DIRECTORY"), tmp.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("HALVO_TUNNEL_PEER_EXECUTABLE"), caller);
        service.setProcessEnvironment(env);
        // Within the unit's capability bounding set: one the service needs and the unit drops
        // fails a caller of another user.
        const QByteArray unit = test::readFile(qEnvironmentVariable("HALVO_TUNNEL_UNIT"));
        const auto bounded = test::setprivOptions(unit);
        ASSERT_TRUE(!unit.isEmpty() && bounded);
        service.start(QStringLiteral("setpriv"), *bounded + QStringList{qEnvironmentVariable("HALVO_TUNNEL_SERVICE_EXECUTABLE")});
        QDBusConnection watch = QDBusConnection::connectToBus(address, connectionName);
        QElapsedTimer guard;
        guard.start();
        while (!watch.interface()->isServiceRegistered(TunnelControl::machServiceName()) && guard.elapsed() < 30000
               && service.state() != QProcess::NotRunning)
            service.waitForFinished(50);
        ASSERT_TRUE(watch.interface()->isServiceRegistered(TunnelControl::machServiceName())) << serviceLog().toStdString();
    }

    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(connectionName);
        for (QProcess* process : {&service, &bus}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                process->waitForFinished(30000);
            }
        }
    }

    QString serviceLog() { return QString::fromUtf8(service.readAllStandardError()); }

    struct Answer {
        int code = -1;
        QString text;
    };
    // One call of the caller program, run as `uid`.
    Answer as(std::uint32_t uid, const QStringList& call) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        env.remove(QStringLiteral("HALVO_TUNNEL_BUS"));
        process.setProcessEnvironment(env);
        const QString id = QString::number(uid);
        process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                                                             QStringLiteral("--clear-groups"), caller}
                                                     + call);
        process.waitForFinished(30000);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput())};
    }

    // The profile as `uid` is shown it.
    std::optional<VpnProfile> shownTo(std::uint32_t uid) const
    {
        const Answer answer = as(uid, {QStringLiteral("Profiles")});
        const auto list = VpnService::decodeProfiles(answer.text.toUtf8());
        if (answer.code != 0 || !list || list->size() != 1)
            return std::nullopt;
        return list->front().profile;
    }
};

VpnProfile profile()
{
    VpnProfile p;
    p.localizedDescription = QStringLiteral("Halvo VPN");
    p.providerBundleIdentifier = QStringLiteral("app.halvo.Halvo.tunnel");
    p.serverAddress = QStringLiteral("Halvo");
    p.enabled = true;
    p.onDemandEnabled = true;
    p.onDemandRules = {{VpnProfile::Interface::any}};
    p.providerConfiguration = QJsonObject{{QStringLiteral("singBoxConfigJSON"), QStringLiteral("{\"outbounds\":[]}")},
                                          {QStringLiteral("other"), QStringLiteral("kept")}};
    return p;
}

QString json(const VpnProfile& p)
{
    return QString::fromUtf8(QJsonDocument(p.toJson()).toJson(QJsonDocument::Compact));
}

TEST_F(VpnServiceUsersTest, AnotherUserSharesTheProfileButIsNotShownItsOwnersConfiguration)
{
    const Answer saved = as(owner, {QStringLiteral("Save"), json(profile())});
    ASSERT_EQ(saved.code, 0) << saved.text.toStdString() << serviceLog().toStdString();
    const QString id = saved.text;
    ASSERT_EQ(shownTo(owner)->providerConfiguration, profile().providerConfiguration);

    // The other user sees the machine's profile, its configuration's keys without their values.
    auto seen = shownTo(other);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->id, id);
    EXPECT_EQ(seen->onDemandRules, profile().onDemandRules);
    EXPECT_EQ(seen->providerConfiguration,
              (QJsonObject{{QStringLiteral("singBoxConfigJSON"), QJsonValue::Null}, {QStringLiteral("other"), QJsonValue::Null}}));

    // Its launch strip removes the earlier build's key and saves back what it was shown: the
    // profile is now that user's, as saved, the null value included.
    seen->providerConfiguration.remove(QStringLiteral("singBoxConfigJSON"));
    seen->onDemandEnabled = false;
    EXPECT_EQ(as(other, {QStringLiteral("Save"), json(*seen)}).code, 0);
    EXPECT_EQ(shownTo(owner)->providerConfiguration, (QJsonObject{{QStringLiteral("other"), QJsonValue::Null}}));
    EXPECT_FALSE(shownTo(owner)->onDemandEnabled);
    EXPECT_EQ(shownTo(other)->providerConfiguration, (QJsonObject{{QStringLiteral("other"), QJsonValue::Null}}));

    // The other user's program may stop and remove the machine's profile, and each is on record.
    EXPECT_EQ(as(other, {QStringLiteral("Stop"), id}).code, 0);
    EXPECT_EQ(as(other, {QStringLiteral("Remove"), id}).code, 0);
    EXPECT_FALSE(shownTo(owner));
    service.terminate();
    service.waitForFinished(30000);
    const QString log = serviceLog();
    for (const QString& line : {QStringLiteral("vpn-service: Save by uid=%1 — done").arg(owner),
                                QStringLiteral("vpn-service: Save by uid=%1 — done").arg(other),
                                QStringLiteral("vpn-service: Stop by uid=%1 — done").arg(other),
                                QStringLiteral("vpn-service: Remove by uid=%1 — done").arg(other)})
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << " not in:\n" << log.toStdString();
}

// Another user's save never leaves the owner's name on settings the owner did not choose: the
// profile becomes that user's, whole.
TEST_F(VpnServiceUsersTest, ASaveByAnotherUserTakesTheProfileWhole)
{
    VpnProfile mine = profile();
    mine.includeAllNetworks = true;
    mine.onDemandEnabled = false;
    mine.onDemandRules = {};
    const Answer saved = as(owner, {QStringLiteral("Save"), json(mine)});
    ASSERT_EQ(saved.code, 0) << saved.text.toStdString() << serviceLog().toStdString();

    // The other user turns the kill switch off and arms on-demand for any network, the provider
    // keys left null as it was shown them.
    auto theirs = shownTo(other);
    ASSERT_TRUE(theirs);
    theirs->includeAllNetworks = false;
    theirs->onDemandEnabled = true;
    theirs->onDemandRules = {{VpnProfile::Interface::any}};
    ASSERT_EQ(as(other, {QStringLiteral("Save"), json(*theirs)}).code, 0);

    // The owner's next read shows that profile whole; the file names its new owner.
    EXPECT_EQ(shownTo(owner), theirs);
    EXPECT_EQ(shownTo(other), theirs);
    QFile file(tmp.filePath(QStringLiteral("state/vpn-profile.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(stored.value(QStringLiteral("providerConfigurationOwner")).toInteger(), other);
    EXPECT_EQ(stored.value(QStringLiteral("providerConfiguration")).toObject(),
              (QJsonObject{{QStringLiteral("singBoxConfigJSON"), QJsonValue::Null}, {QStringLiteral("other"), QJsonValue::Null}}));

    // What the new owner saves next is its own: only it is shown the value.
    theirs->providerConfiguration = QJsonObject{{QStringLiteral("other"), QStringLiteral("theirs")}};
    ASSERT_EQ(as(other, {QStringLiteral("Save"), json(*theirs)}).code, 0);
    EXPECT_EQ(shownTo(other)->providerConfiguration, theirs->providerConfiguration);
    EXPECT_EQ(shownTo(owner)->providerConfiguration, (QJsonObject{{QStringLiteral("other"), QJsonValue::Null}}));
}

// Any local user's copy of the program decides which record the machine's one tunnel holds; every
// call that changes the record or the tunnel is on record with its caller's user id.
TEST_F(VpnServiceUsersTest, TheRecordIsTheMachinesOneAndEveryChangeNamesItsCaller)
{
    const QString config = QStringLiteral(R"({"inbounds":[{"type":"tun"}]})");
    const auto tunnel = [](const char* member) { return QStringList{QStringLiteral("tunnel"), QString::fromLatin1(member)}; };
    ASSERT_EQ(as(owner, tunnel("Put") << config).text, QStringLiteral("0")) << serviceLog().toStdString();
    // The other user replaces the owner's record and turns its kill switch on; the owner's revoke
    // then keeps the other user's record.
    EXPECT_EQ(as(other, tunnel("Put") << config).text, QStringLiteral("0"));
    EXPECT_EQ(as(other, tunnel("SetKillSwitch") << QStringLiteral("on")).text, QStringLiteral("0"));
    EXPECT_EQ(as(owner, tunnel("Revoke")).text, QStringLiteral("2"));
    // Only the user who put the record is given its account hash.
    EXPECT_EQ(as(owner, tunnel("State")).text, QStringLiteral("1 0 0"));
    EXPECT_EQ(as(other, tunnel("State")).text, QStringLiteral("1 32 1"));

    const Answer saved = as(owner, {QStringLiteral("Save"), json(profile())});
    ASSERT_EQ(saved.code, 0) << saved.text.toStdString();
    EXPECT_EQ(as(owner, {QStringLiteral("Start"), saved.text}).code, 0);
    EXPECT_EQ(as(other, {QStringLiteral("Stop"), saved.text}).code, 0);
    EXPECT_EQ(as(other, tunnel("Revoke")).text, QStringLiteral("0"));

    service.terminate();
    service.waitForFinished(30000);
    const QString log = serviceLog();
    for (const QString& line : {QStringLiteral("tunnel-control: put by uid=%1 — config cached").arg(owner),
                                QStringLiteral("tunnel-control: put by uid=%1 — config cached").arg(other),
                                QStringLiteral("tunnel-control: kill switch on by uid=%1 — set").arg(other),
                                QStringLiteral("tunnel-control: revoke by uid=%1 — kept, another user's config").arg(owner),
                                QStringLiteral("vpn-service: Start by uid=%1 — done").arg(owner),
                                QStringLiteral("vpn-service: Stop by uid=%1 — done").arg(other),
                                QStringLiteral("tunnel-control: revoke by uid=%1 — config removed").arg(other)})
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << " not in:\n" << log.toStdString();
}

} // namespace
