#pragma once

#include "design/qml_shared_singleton.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QJSValue>

#include <functional>
#include <optional>

namespace halvo {

// A sensory feedback a control asks for.
struct SensoryFeedback {
    enum class Kind { impact, success, error, warning, selection };
    enum class Weight { light, medium, heavy };
    Kind kind = Kind::impact;
    Weight weight = Weight::medium;
    double intensity = 1.0;

    static SensoryFeedback impact(Weight w, double intensity = 1.0) { return {Kind::impact, w, intensity}; }
    static SensoryFeedback success() { return {Kind::success, Weight::medium, 1.0}; }
    static SensoryFeedback error() { return {Kind::error, Weight::medium, 1.0}; }
    friend bool operator==(const SensoryFeedback&, const SensoryFeedback&) = default;
    // "impact.light", "success", ... as views name them.
    QString name() const;
    static std::optional<SensoryFeedback> fromName(const QString& name);
};

// The player of haptics and the one switch every haptic passes through. Linux desktops have no
// haptic engine: `isAvailable` is false and playing does nothing but count (tests read the count).
class Haptics : public QObject {
    Q_OBJECT
    HALVO_QML_SHARED_SINGLETON(Haptics)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)
    Q_PROPERTY(int playedCount READ playedCount NOTIFY played)

public:
    static Haptics& instance();

    bool enabled() const { return enabled_; }
    void setEnabled(bool on);
    bool isAvailable() const { return false; }
    int playedCount() const { return int(history_.size()); }
    const std::vector<SensoryFeedback>& history() const { return history_; }
    void clearHistory() { history_.clear(); }

    void play(const SensoryFeedback& feedback);

signals:
    void enabledChanged();
    void played(const QString& feedback);

private:
    bool enabled_ = true;
    std::vector<SensoryFeedback> history_;
};

// Plays a feedback when a trigger value changes, chosen by a decision on the old and the new
// value, and only while the switch is on. The first value is never a change.
class SensoryFeedbackGate {
public:
    using Decision = std::function<std::optional<SensoryFeedback>(const QVariant& oldValue, const QVariant& newValue)>;

    explicit SensoryFeedbackGate(Decision decision);
    // A feedback each time a Boolean trigger turns true; none when `feedback` is absent.
    static SensoryFeedbackGate onTrue(std::optional<SensoryFeedback> feedback);
    // The feedback on every change of the trigger.
    static SensoryFeedbackGate onChange(SensoryFeedback feedback);

    // Feeds the trigger's current value; returns what played, if anything.
    std::optional<SensoryFeedback> update(const QVariant& trigger, bool hapticsEnabled, Haptics& player);

private:
    Decision decision_;
    std::optional<QVariant> last_;
};

// The gate for views: set `feedback` and `mode` ("onTrue" or "onChange"), or a `decide`
// function (old, new) → feedback name; then bind `trigger`.
class SensoryFeedbackItem : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SensoryFeedback)
    Q_PROPERTY(QVariant trigger READ trigger WRITE setTrigger NOTIFY triggerChanged)
    Q_PROPERTY(QString feedback MEMBER feedback_)
    Q_PROPERTY(QString mode MEMBER mode_)
    Q_PROPERTY(QJSValue decide READ decideFunction WRITE setDecideFunction)

public:
    explicit SensoryFeedbackItem(QObject* parent = nullptr);
    QVariant trigger() const { return trigger_; }
    void setTrigger(const QVariant& value);
    QJSValue decideFunction() const { return decide_; }
    void setDecideFunction(const QJSValue& f) { decide_ = f; }

signals:
    void triggerChanged();

private:
    std::optional<SensoryFeedback> decide(const QVariant& old, const QVariant& now);

    QVariant trigger_;
    QString feedback_;
    QString mode_ = QStringLiteral("onTrue");
    QJSValue decide_;
    SensoryFeedbackGate gate_;
};

} // namespace halvo
