/*
 * Reports whether the power-saver profile is active, as told by a D-Bus daemon, and joins this
 * with the thermal functions. A watcher object stores the last value heard, so asking for it
 * returns at once and never waits for the bus. Answers and signals reach the watcher through the
 * event loop. The closure that reads the value owns the watcher, and liveValue builds the whole
 * once.
 */
#include "platform/power_state.h"

#include "platform/thermal_netlink.h"

#include "shared/unimplemented.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QVariantMap>

namespace halvo {

namespace {

constexpr auto service = "net.hadess.PowerProfiles";
constexpr auto path = "/net/hadess/PowerProfiles";
constexpr auto interface = "net.hadess.PowerProfiles";
constexpr auto propertiesInterface = "org.freedesktop.DBus.Properties";

// Follows the daemon's "ActiveProfile": read once at start without blocking, then from its
// change signal. Until the first answer, and without a daemon, Low Power Mode is off.
class PowerProfilesWatcher : public QObject {
    Q_OBJECT

public:
    explicit PowerProfilesWatcher(QDBusConnection bus) : bus_(std::move(bus))
    {
        if (!bus_.isConnected())
            return;
        // Subscribes before asking for the current value, so a change between the two steps is not
        // missed.
        bus_.connect(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(propertiesInterface),
                     QStringLiteral("PropertiesChanged"), this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
        QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                          QString::fromLatin1(propertiesInterface), QStringLiteral("Get"));
        get << QString::fromLatin1(interface) << QStringLiteral("ActiveProfile");
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get), this);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            // If a signal has already said "power-saver" and this answer still says "balanced",
            // the answer is ignored and the mode stays on. An error leaves the value as it was.
            QDBusPendingReply<QDBusVariant> reply = *w;
            // A change signal that came first is newer than this answer.
            if (!reply.isError() && !heardChange_)
                lowPower_ = isPowerSaver(reply.value().variant());
            w->deleteLater();
        });
    }

    bool lowPower() const { return lowPower_; }

private slots:
    void propertiesChanged(const QString& changedInterface, const QVariantMap& changed, const QStringList&)
    {
        // The signal also covers other properties, so one that doesn't carry a new ActiveProfile
        // must not touch the state or count as a heard change.
        if (changedInterface != QLatin1String(interface) || !changed.contains(QStringLiteral("ActiveProfile")))
            return;
        heardChange_ = true;
        lowPower_ = isPowerSaver(changed.value(QStringLiteral("ActiveProfile")));
    }

private:
    // Other profiles, and a value that doesn't convert to a string, count as off.
    static bool isPowerSaver(const QVariant& value) { return value.toString() == QLatin1String("power-saver"); }

    QDBusConnection bus_;
    bool lowPower_ = false;
    // Once set it stays set; from then on only signals decide the value.
    bool heardChange_ = false;
};

} // namespace

PowerState PowerState::onBus(const QDBusConnection& bus)
{
    auto watcher = std::make_shared<PowerProfilesWatcher>(bus);
    // Starts from the placeholder, so the thermal functions remain unimplemented stubs unless the
    // caller replaces them, as liveValue does.
    PowerState state = placeholder();
    // The captured pointer keeps the watcher, and with it the signal subscription, alive as long
    // as a copy of this function exists.
    state.isLowPowerModeEnabled = [watcher] { return watcher->lowPower(); };
    return state;
}

PowerState PowerState::liveValue()
{
    // Built on the first call only; later calls return copies that share the same watcher and its
    // subscription.
    static const PowerState state = [] {
        PowerState live = onBus(QDBusConnection::systemBus());
        // Only thermalState is taken from what reading returns, so the low-power function set by
        // onBus stays in place.
        live.thermalState = reading(QStringLiteral("/sys/class/thermal")).thermalState;
        live.watchThermalEvents = [](std::function<void()> onEvent) { return ThermalNetlink::watch(std::move(onEvent)); };
        live.sendsThermalEvents = [] { return ThermalNetlink::available(); };
        return live;
    }();
    return state;
}

PowerState PowerState::placeholder()
{
    return PowerState{unimplemented<bool()>("PowerState", "isLowPowerModeEnabled"),
                      unimplemented<int()>("PowerState", "thermalState"),
                      unimplemented<std::shared_ptr<void>(std::function<void()>)>("PowerState", "watchThermalEvents"),
                      unimplemented<bool()>("PowerState", "sendsThermalEvents")};
}

} // namespace halvo

#include "power_state.moc"
