/*
 * Turns drag events into knob progress, haptics and a single confirmation. While dragging,
 * progress follows the finger directly, and on release the model either completes or springs back
 * to 0. Once completed_ is set, further drag and completion calls return early, and nothing here
 * resets it.
 */
#include "design/slide_to_confirm.h"

#include <algorithm>

namespace halvo {

// The gate's callback reads feedback_ when it is called, so feedback_ has to be current before the
// gate is updated.
SlideToConfirmModel::SlideToConfirmModel(QObject* parent)
    : QObject(parent), gate_([this](const QVariant&, const QVariant&) { return std::optional(feedback_); })
{
    gate_.update(feedbackTrigger_, Haptics::instance().enabled(), Haptics::instance());
}

void SlideToConfirmModel::setWidth(double w)
{
    if (w != width_) {
        width_ = w;
        emit geometryChanged();
    }
}

void SlideToConfirmModel::setHeight(double h)
{
    if (h != height_) {
        height_ = h;
        emit geometryChanged();
    }
}

void SlideToConfirmModel::setProgress(double p)
{
    progress_ = p;
    animated_ = false;
    emit progressChanged();
}

void SlideToConfirmModel::springProgress(double target, Spring spring)
{
    progress_ = target;
    animated_ = true;
    // The view starts its animation from the drawn position before the target changes.
    emit springTo(target, spring.response, spring.damping);
    emit progressChanged();
}

// The feedback is stored before the counter changes, because listeners and the gate react to the
// counter. Counting up lets the same feedback be raised twice in a row.
void SlideToConfirmModel::raiseFeedback(const SensoryFeedback& feedback)
{
    feedback_ = feedback;
    ++feedbackTrigger_;
    emit feedbackTriggerChanged();
    gate_.update(feedbackTrigger_, Haptics::instance().enabled(), Haptics::instance());
}

void SlideToConfirmModel::dragChanged(double translationX)
{
    if (completed_) {
        return;
    }
    const double dx = rightToLeft_ ? -translationX : translationX;
    const double t = travel();
    setProgress(std::min(std::max(dx, 0.0), t) / t);
    // Quarters of the travel give steps 0 to 3, so progress 0.5 is step 2, a medium impact. The
    // min keeps progress 1 at step 3. A jump over several steps raises only the last one, and
    // moving back lowers the stored step, so crossing it again is felt again.
    const int step = std::min(int(progress_ * 4), 3);
    if (step > lastHapticStep_) {
        using W = SensoryFeedback::Weight;
        const W weight = step == 1 ? W::light : step == 2 ? W::medium : W::heavy;
        raiseFeedback(SensoryFeedback::impact(weight, 1.0));
    }
    lastHapticStep_ = step;
}

void SlideToConfirmModel::dragEnded(double currentX, double predictedEndX)
{
    if (completed_) {
        return;
    }
    // A predicted end 250 points ahead gives 1000, above throwSpeed, so a release at progress 0.6
    // completes although it is below completeAt.
    double thrown = 4 * (predictedEndX - currentX);
    if (rightToLeft_) {
        thrown = -thrown;
    }
    if (progress_ >= completeAt || (thrown > throwSpeed && progress_ >= throwCompleteAt)) {
        complete();
        return;
    }
    if (progress_ > silentBelow) {
        raiseFeedback(SensoryFeedback::error());
    }
    lastHapticStep_ = 0;
    springProgress(0, springBack);
}

void SlideToConfirmModel::dragCancelled()
{
    if (completed_) {
        return;
    }
    lastHapticStep_ = 0;
    springProgress(0, springBack);
}

void SlideToConfirmModel::complete()
{
    if (completed_) {
        return;
    }
    // Set before any signal goes out, so a handler that calls back into complete() or a drag
    // method returns at once.
    completed_ = true;
    lastHapticStep_ = 0;
    emit completedChanged();
    springProgress(1, springComplete);
    raiseFeedback(SensoryFeedback::success());
    emit confirmed();
}

} // namespace halvo
