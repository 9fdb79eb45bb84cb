// Low Power Mode from power-profiles-daemon: a stand-in daemon on the test's private session bus.
#include "platform/power_state.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QObject>

#include <gtest/gtest.h>

#include <functional>

using namespace halvo;

namespace {

// Qt answers reads of ActiveProfile from the property below, but it doesn't announce changes on
// the bus by itself, so change() builds that signal by hand.
class FakePowerProfiles : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.hadess.PowerProfiles")
    Q_PROPERTY(QString ActiveProfile READ activeProfile)

public:
    explicit FakePowerProfiles(QString profile) : profile_(std::move(profile)) {}
    QString activeProfile() const { return profile_; }
    void change(const QDBusConnection& bus, const QString& profile)
    {
        // Set before the signal goes out, so that a client which reads the property in response
        // gets the new value.
        profile_ = profile;
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/net/hadess/PowerProfiles"),
                                                         QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        // The standard arguments in order: the interface, the changed properties with their
        // values, and the names of properties changed without a value, none here.
        signal << QStringLiteral("net.hadess.PowerProfiles") << QVariantMap{{QStringLiteral("ActiveProfile"), profile}}
               << QStringList();
        bus.send(signal);
    }

private:
    QString profile_;
};

// The bus answers in its own time; waits for it, bounded.
bool eventually(const std::function<bool()>& condition)
{
    // At most 20 seconds. Events are handled in slices of up to 50 ms, with the condition asked
    // again after each, so a quick answer ends the wait early.
    QDeadlineTimer deadline(20000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return condition();
}

} // namespace

TEST(PowerState, FollowsThePowerSaverProfileAndIsOffWithoutTheDaemon)
{
    // Must come before the service is registered below, while nobody on the bus owns the name.
    const PowerState absent = PowerState::onBus(QDBusConnection::sessionBus());
    test::drainEvents();
    EXPECT_FALSE(absent.isLowPowerModeEnabled());

    // A second connection, so that daemon and client talk over the bus as two separate peers.
    QDBusConnection daemonBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("power-daemon"));
    FakePowerProfiles daemon(QStringLiteral("power-saver"));
    ASSERT_TRUE(
        daemonBus.registerObject(QStringLiteral("/net/hadess/PowerProfiles"), &daemon, QDBusConnection::ExportAllProperties));
    // The object is registered before the name, so a client that sees the name also finds the
    // object.
    ASSERT_TRUE(daemonBus.registerService(QStringLiteral("net.hadess.PowerProfiles")));

    // Created with the daemon already on power-saver, so no change signal helps here and the value
    // has to come from the first read.
    const PowerState power = PowerState::onBus(QDBusConnection::sessionBus());
    EXPECT_TRUE(eventually([&] { return power.isLowPowerModeEnabled(); })) << "read at start";
    daemon.change(daemonBus, QStringLiteral("balanced"));
    EXPECT_TRUE(eventually([&] { return !power.isLowPowerModeEnabled(); })) << "kept current by the change signal";
    daemon.change(daemonBus, QStringLiteral("power-saver"));
    EXPECT_TRUE(eventually([&] { return power.isLowPowerModeEnabled(); }));
    daemonBus.unregisterService(QStringLiteral("net.hadess.PowerProfiles"));
    QDBusConnection::disconnectFromBus(QStringLiteral("power-daemon"));
}

#include "power_state_test.moc"
