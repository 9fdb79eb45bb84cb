/*
 * Converts springs to Qt easings and keeps the reduce-motion flag in step with the desktop.
 * followDesktop subscribes to the portal's change signal and then asks for the GNOME and KDE
 * settings without blocking. Replies and later signals alike pass through reducesMotion, and
 * whatever it recognises goes to setReduceMotion, so the latest answer about either setting wins.
 */
#include "design/motion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace halvo {

// For response 0.5 and damping 0.5, omega is 12.57 and settling takes 4 / 6.28 = 0.637 s, so 637
// ms; the peak is 0.163 and the overshoot about 2.77.
SpringCurve SpringCurve::of(double response, double dampingFraction)
{
    SpringCurve curve;
    // The lower bounds here and on the response keep the divisions below away from zero.
    const double zeta = std::max(dampingFraction, 0.01);
    const double omega = 2 * std::numbers::pi / std::max(response, 0.001);
    // Settling within 2 % of the target, and never shorter than the response itself.
    const double settle = std::max(response, 4.0 / (zeta * omega));
    curve.durationMs = int(std::lround(settle * 1000));
    // From 1 upward a spring does not overshoot, and the square root below would be zero or
    // undefined.
    if (zeta >= 1) {
        curve.easing = QEasingCurve::OutCubic;
        curve.overshoot = 0;
    } else {
        const double peak = std::exp(-zeta * std::numbers::pi / std::sqrt(1 - zeta * zeta));
        // OutBack's default amplitude 1.70158 overshoots by about 10 %.
        curve.easing = QEasingCurve::OutBack;
        curve.overshoot = 1.70158 * peak / 0.1;
    }
    return curve;
}

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString gnomeGroup = QStringLiteral("org.gnome.desktop.interface");
const QString gnomeKey = QStringLiteral("enable-animations");
const QString kdeGroup = QStringLiteral("kdeglobals.KDE");
const QString kdeKey = QStringLiteral("AnimationDurationFactor");

// The portal can wrap a value in more than one variant; the loop peels every layer, and a plain
// value passes through untouched.
QVariant unwrap(QVariant v)
{
    while (v.canConvert<QDBusVariant>() && v.metaType() == QMetaType::fromType<QDBusVariant>()) {
        v = v.value<QDBusVariant>().variant();
    }
    return v;
}

} // namespace

// The two settings point opposite ways: GNOME's is true when animations run, while KDE's is a
// duration factor where only 0 means none, so 0.5 yields false.
std::optional<bool> MotionPreference::reducesMotion(const QString& group, const QString& key, const QVariant& raw)
{
    const QVariant value = unwrap(raw);
    if (group == gnomeGroup && key == gnomeKey) {
        return !value.toBool();
    }
    if (group == kdeGroup && key == kdeKey) {
        return value.toDouble() == 0.0;
    }
    return std::nullopt;
}

MotionPreference& MotionPreference::instance()
{
    static MotionPreference* preference = [] {
        auto* p = new MotionPreference;
        // Set directly, without a signal, as nobody can be connected yet.
        p->reduceMotion_ = qEnvironmentVariableIntValue("HALVO_REDUCE_MOTION") == 1;
        return p;
    }();
    return *preference;
}

void MotionPreference::setReduceMotion(bool on)
{
    if (on != reduceMotion_) {
        reduceMotion_ = on;
        emit reduceMotionChanged();
    }
}

void MotionPreference::followDesktop()
{
    // Merely having the variable set keeps the desktop out, so a value of 0 holds the flag at
    // false instead of following the settings.
    if (following_ || qEnvironmentVariableIsSet("HALVO_REDUCE_MOTION")) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // Set only once a bus is there, so a call that found none can be repeated, while a second
    // successful one cannot subscribe twice.
    following_ = true;
    // Subscribing before reading means a change made in between is not missed.
    bus.connect(portalService, portalPath, portalInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    for (const auto& [group, key] : {std::pair{gnomeGroup, gnomeKey}, std::pair{kdeGroup, kdeKey}}) {
        QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, portalInterface, QStringLiteral("Read"));
        read << group << key;
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, group, key](QDBusPendingCallWatcher* w) {
            const QDBusPendingReply<QDBusVariant> reply = *w;
            // An error, including no answer within 2000 ms, leaves the flag as it is.
            if (!reply.isError()) {
                if (const auto reduced = reducesMotion(group, key, reply.value().variant())) {
                    setReduceMotion(*reduced);
                }
            }
            // Deferred because the watcher is still emitting the signal that runs this.
            w->deleteLater();
        });
    }
}

void MotionPreference::settingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    if (const auto reduced = reducesMotion(group, key, value.variant())) {
        setReduceMotion(*reduced);
    }
}

} // namespace halvo
