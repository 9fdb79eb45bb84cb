#pragma once

#include "design/qml_shared_singleton.h"

#include <QDBusVariant>
#include <QEasingCurve>
#include <QObject>
#include <QVariant>

#include <optional>

namespace halvo {

// A spring given by its response (seconds) and damping fraction, turned into a Qt easing and a
// duration: under-damped springs overshoot (OutBack) by the spring's own peak overshoot.
struct SpringCurve {
    Q_GADGET
    QML_VALUE_TYPE(springCurve)
    Q_PROPERTY(int duration MEMBER durationMs)
    Q_PROPERTY(int easing READ easingValue)
    Q_PROPERTY(double overshoot MEMBER overshoot)

public:
    int durationMs = 0;
    QEasingCurve::Type easing = QEasingCurve::OutCubic;
    double overshoot = 0; // OutBack's amplitude

    static SpringCurve of(double response, double dampingFraction);
    int easingValue() const { return easing; }
};

// The desktop's reduce-motion preference: animations off in the desktop settings (GNOME's
// "enable-animations", KDE's animation speed 0), read through the desktop portal; the environment
// variable HALVO_REDUCE_MOTION=1 forces it.
class MotionPreference : public QObject {
    Q_OBJECT
    HALVO_QML_SHARED_SINGLETON(MotionPreference)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)

public:
    static MotionPreference& instance();

    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool on);
    // Reads the desktop's setting once and follows its changes (no-op without a session bus).
    void followDesktop();
    // Whether one desktop setting asks for reduced motion; nothing when it is not about motion.
    static std::optional<bool> reducesMotion(const QString& group, const QString& key, const QVariant& value);

signals:
    void reduceMotionChanged();

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    bool reduceMotion_ = false;
    bool following_ = false;
};

} // namespace halvo
