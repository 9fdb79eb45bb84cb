/*
 * Records feedbacks in one process-wide player and decides when a changing value should cause one.
 * A view's trigger enters through setTrigger and goes to the gate, which compares it with the last
 * value, asks its decision function, and hands a chosen feedback to Haptics::play. Strings link
 * this to QML: fromName reads what a view wrote, and name labels the played signal. The on/off
 * switch is tested in the gate, before play is called; play itself does not look at it.
 */
#include "design/haptics.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QThread>

namespace halvo {

// Weight shows only in impact names, and intensity in none, so feedbacks that differ only in
// intensity share a name.
QString SensoryFeedback::name() const
{
    switch (kind) {
    case Kind::impact:
        switch (weight) {
        case Weight::light: return QStringLiteral("impact.light");
        case Weight::medium: return QStringLiteral("impact.medium");
        case Weight::heavy: return QStringLiteral("impact.heavy");
        }
        break;
    case Kind::success: return QStringLiteral("success");
    case Kind::error: return QStringLiteral("error");
    case Kind::warning: return QStringLiteral("warning");
    case Kind::selection: return QStringLiteral("selection");
    }
    return {};
}

// Compares against name() of each candidate, so both directions use one spelling. A new kind or
// weight must join this list to be found. Intensity comes back as 1.0; an empty or unknown name
// gives nullopt.
std::optional<SensoryFeedback> SensoryFeedback::fromName(const QString& name)
{
    for (const SensoryFeedback& f : {impact(Weight::light), impact(Weight::medium), impact(Weight::heavy), success(), error(),
                                     SensoryFeedback{Kind::warning}, SensoryFeedback{Kind::selection}}) {
        if (f.name() == name) {
            return f;
        }
    }
    return std::nullopt;
}

Haptics& Haptics::instance()
{
    static Haptics* haptics = new Haptics;
    return *haptics;
}

void Haptics::setEnabled(bool on)
{
    if (on != enabled_) {
        enabled_ = on;
        emit enabledChanged();
    }
}

void Haptics::play(const SensoryFeedback& feedback)
{
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    // Stored before the signal, because playedCount is notified by played and must already include
    // this one.
    history_.push_back(feedback);
    emit played(feedback.name());
}

SensoryFeedbackGate::SensoryFeedbackGate(Decision decision) : decision_(std::move(decision))
{
}

SensoryFeedbackGate SensoryFeedbackGate::onTrue(std::optional<SensoryFeedback> feedback)
{
    return SensoryFeedbackGate([feedback](const QVariant&, const QVariant& now) -> std::optional<SensoryFeedback> {
        return now.toBool() ? feedback : std::nullopt;
    });
}

SensoryFeedbackGate SensoryFeedbackGate::onChange(SensoryFeedback feedback)
{
    return SensoryFeedbackGate([feedback](const QVariant&, const QVariant&) { return std::optional(feedback); });
}

std::optional<SensoryFeedback> SensoryFeedbackGate::update(const QVariant& trigger, bool hapticsEnabled, Haptics& player)
{
    // The first value only sets the baseline.
    if (!last_) {
        last_ = trigger;
        return std::nullopt;
    }
    if (*last_ == trigger) {
        return std::nullopt;
    }
    // The baseline moves before the switch is tested, so a change made while haptics are off is
    // used up: false to true while off, then switching on with true again, plays nothing.
    const QVariant old = std::exchange(*last_, trigger);
    if (!hapticsEnabled) {
        return std::nullopt;
    }
    auto chosen = decision_(old, trigger);
    if (chosen) {
        player.play(*chosen);
    }
    return chosen;
}

SensoryFeedbackItem::SensoryFeedbackItem(QObject* parent)
    : QObject(parent), gate_([this](const QVariant& old, const QVariant& now) { return decide(old, now); })
{
}

std::optional<SensoryFeedback> SensoryFeedbackItem::decide(const QVariant& old, const QVariant& now)
{
    // A callable decide overrides both mode and feedback. A result that is not a string, such as
    // undefined or a thrown error, plays nothing.
    if (decide_.isCallable()) {
        QJSEngine* engine = qjsEngine(this);
        if (!engine) {
            return std::nullopt;
        }
        const QJSValue result = decide_.call({engine->toScriptValue(old), engine->toScriptValue(now)});
        return result.isString() ? SensoryFeedback::fromName(result.toString()) : std::nullopt;
    }
    // Any mode other than "onChange" behaves as "onTrue".
    if (mode_ == QLatin1String("onChange") || now.toBool()) {
        return SensoryFeedback::fromName(feedback_);
    }
    return std::nullopt;
}

void SensoryFeedbackItem::setTrigger(const QVariant& value)
{
    trigger_ = value;
    emit triggerChanged();
    gate_.update(value, Haptics::instance().enabled(), Haptics::instance());
}

} // namespace halvo
