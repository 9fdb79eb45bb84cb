// The real tunnel service as the system meets it: stopped by a signal while connected, and sent a
// profile larger than it reads back.
#include "platform/local_channel.h"
#include "shared/analytics_ledger.h"
#include "shared/shared_file.h"
#include "shared/tunnel_config_cache.h"
#include "shared/vpn_service.h"
#include "shared/vpn_surface_state.h"
#include "support/test_support.h"
#include "tunnel_service_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace halvo;

namespace {

// Starts a service process that accepts this test's executable, and talks to its VPN role over the
// session bus. The record, the profile, the counts and the snapshot share one folder, so tests can
// prepare and inspect the files directly.
class TunnelServiceLifecycleTest : public test::TunnelServiceProcessTest {
protected:
    void SetUp() override
    {
        const QString self = std::get<QString>(LocalChannel::executableOf(static_cast<std::uint32_t>(::getpid())));
        startService(self);
    }

    // One call to the service's VPN role: the reply's first argument, or the error's name.
    std::variant<QVariant, QString> vpn(const QString& member, const QVariantList& arguments = {})
    {
        try {
            const QDBusMessage reply = test::run(callLocalChannel(QDBusConnection::sessionBus(), TunnelControl::machServiceName(),
                                                                  VpnService::objectPath, VpnService::interfaceName(), member,
                                                                  arguments, serviceExecutable));
            // A reply without arguments gives an invalid QVariant, which still counts as success;
            // a refusal is told apart by the variant holding a QString.
            return reply.arguments().value(0);
        } catch (const LocalChannelError& e) {
            return e.detail;
        }
    }
    // Gives nullopt for a refused call, a reply that can't be decoded, or any number of profiles
    // other than one.
    std::optional<VpnProfileStatus> stored()
    {
        const auto reply = vpn(QStringLiteral("Profiles"));
        const auto* text = std::get_if<QVariant>(&reply);
        const auto list = text ? VpnService::decodeProfiles(text->toString().toUtf8()) : std::nullopt;
        return list && list->size() == 1 ? std::optional(list->front()) : std::nullopt;
    }
};

// The id is left unset: Save answers with one, and a later Save carrying it replaces that profile.
VpnProfile profile(const QString& description = QStringLiteral("Halvo VPN"))
{
    VpnProfile p;
    p.localizedDescription = description;
    p.providerBundleIdentifier = QStringLiteral("app.halvo.Halvo.tunnel");
    p.serverAddress = QStringLiteral("Halvo");
    p.enabled = true;
    return p;
}

QString json(const VpnProfile& p)
{
    return QString::fromUtf8(QJsonDocument(p.toJson()).toJson(QJsonDocument::Compact));
}

TEST_F(TunnelServiceLifecycleTest, ATerminatedServiceEndsTheSessionAndCountsItsTime)
{
    // Start passes just the profile's id, so the configuration has to be in the record beforehand.
    TunnelConfigCache::put(R"({"inbounds":[{"type":"tun"}]})", false, QByteArray(32, 'a'), ::getuid(), shared.path());
    const auto id = vpn(QStringLiteral("Save"), {json(profile())});
    ASSERT_TRUE(std::holds_alternative<QVariant>(id));
    ASSERT_TRUE(std::holds_alternative<QVariant>(vpn(QStringLiteral("Start"), {std::get<QVariant>(id)})));
    ASSERT_EQ(stored()->status, static_cast<std::int64_t>(VpnStatus::connected));

    // Connected for more than a second of the real clock, then the system stops the service.
    QElapsedTimer connected;
    // The service runs on its own clock, which the test can't move, so this waits 1.5 real seconds
    // for protectedSeconds to reach at least 1.
    connected.start();
    while (connected.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    QProcess& service = process.running();
    // Sends SIGTERM. A service that didn't handle it would be reported as CrashExit, so NormalExit
    // with code 0 shows an orderly end.
    service.terminate();
    ASSERT_TRUE(service.waitForFinished(30000));
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);

    // Read from disk since the service is gone: the counts and the final snapshot have to be
    // written before it exits.
    const QString pending = AnalyticsLedger::pendingDirectory(shared.path());
    const auto document = AnalyticsLedger::readDocument(AnalyticsLedger::tunnelDocumentName, pending, QTimeZone::utc(), 0).document;
    ASSERT_TRUE(document);
    EXPECT_EQ(document->counters.at(AnalyticsLedger::Key::tunnelStarts), 1);
    EXPECT_GE(document->counters.at(AnalyticsLedger::Key::protectedSeconds), 1);
    EXPECT_EQ(VPNSurfaceState::read(shared.path())->status, VPNSurfaceStatus::disconnected);
}

TEST_F(TunnelServiceLifecycleTest, AProfileLargerThanTheServiceReadsBackIsRefusedAndTheEarlierKept)
{
    // With an empty description the stored file is the fixed part alone, the base that both sizes
    // below are counted from.
    const auto id = vpn(QStringLiteral("Save"), {json(profile(QString()))});
    ASSERT_TRUE(std::holds_alternative<QVariant>(id));
    const QString file = QDir(shared.path()).filePath(QStringLiteral("vpn-profile.json"));
    const qint64 base = QFileInfo(file).size();
    ASSERT_GT(base, 0);
    // Each character of the description takes one byte of the stored document.
    const qint64 room = 1024 * 1024 - base;

    // One byte over the limit: if base were 300, room would be 1048276 and this document 1048577
    // bytes.
    VpnProfile tooLarge = profile(QString(room + 1, u'x'));
    // With the stored id this is a change to the existing profile, not a second one.
    tooLarge.id = std::get<QVariant>(id).toString();
    EXPECT_EQ(vpn(QStringLiteral("Save"), {json(tooLarge)}),
              (std::variant<QVariant, QString>(VpnService::errorNamePrefix() + QStringLiteral("1"))));
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->profile.localizedDescription, QString());
    EXPECT_EQ(QFileInfo(file).size(), base);

    // Exactly 1048576 bytes is still accepted: the limit is inclusive.
    VpnProfile largest = profile(QString(room, u'x'));
    largest.id = tooLarge.id;
    EXPECT_EQ(vpn(QStringLiteral("Save"), {json(largest)}), (std::variant<QVariant, QString>(QVariant(largest.id))));
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->profile.localizedDescription.size(), room);
    EXPECT_EQ(QFileInfo(file).size(), 1024 * 1024);
}

} // namespace
