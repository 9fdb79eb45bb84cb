#include "design/slide_to_confirm.h"

#include <algorithm>

namespace halvo {

SlideToConfirmModel::SlideToConfirmModel(QObject* parent)
    : QObject(parent)
    , gate_([this](const QVariant&, const QVariant&) { return std::optional(feedback_); })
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

void SlideToConfirmModel::setProgress(double p, bool animated, double response, double damping)
{
    progress_ = p;
    animated_ = animated;
    springResponse_ = response;
    springDamping_ = damping;
    emit progressChanged();
}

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
    setProgress(std::min(std::max(dx, 0.0), t) / t, false);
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
    setProgress(0, true, 0.32, 0.68);
}

void SlideToConfirmModel::complete()
{
    if (completed_) {
        return;
    }
    completed_ = true;
    lastHapticStep_ = 0;
    emit completedChanged();
    setProgress(1, true, 0.4, 0.78);
    raiseFeedback(SensoryFeedback::success());
    emit confirmed();
}

} // namespace halvo
