#pragma once

#include <QtQmlIntegration>

#include "design/haptics.h"

#include <QObject>

namespace halvo {

// The state of a slide-to-confirm control: the knob's travel, the haptic steps on the way, and
// the one completion. Views forward the drag and draw `progress`.
class SlideToConfirmModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY geometryChanged)
    Q_PROPERTY(double height READ height WRITE setHeight NOTIFY geometryChanged)
    Q_PROPERTY(bool rightToLeft MEMBER rightToLeft_)
    Q_PROPERTY(double knobHeight READ knobHeight NOTIFY geometryChanged)
    Q_PROPERTY(double travel READ travel NOTIFY geometryChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool animated READ animated NOTIFY progressChanged)
    Q_PROPERTY(bool completed READ completed NOTIFY completedChanged)
    Q_PROPERTY(int feedbackTrigger READ feedbackTrigger NOTIFY feedbackTriggerChanged)

public:
    static constexpr double fixedHeight = 52;
    static constexpr double completeAt = 0.85;
    static constexpr double throwCompleteAt = 0.55;
    static constexpr double throwSpeed = 900;
    static constexpr double silentBelow = 0.05;

    struct Spring {
        double response;
        double damping;
    };
    static constexpr Spring springBack{0.32, 0.68};
    static constexpr Spring springComplete{0.4, 0.78};

    explicit SlideToConfirmModel(QObject* parent = nullptr);

    double width() const { return width_; }
    void setWidth(double w);
    double height() const { return height_; }
    void setHeight(double h);
    void setRightToLeft(bool rtl) { rightToLeft_ = rtl; }

    double knobHeight() const { return height_ - 8; }
    double travel() const { return std::max(width_ - knobHeight() - 8, 1.0); }
    double knobWidth() const { return progress_ * travel() + knobHeight(); }
    double progress() const { return progress_; }
    // Whether the last change of `progress` is to be animated (announced by `springTo` first).
    bool animated() const { return animated_; }
    bool completed() const { return completed_; }
    int feedbackTrigger() const { return feedbackTrigger_; }
    int lastHapticStep() const { return lastHapticStep_; }
    SensoryFeedback feedback() const { return feedback_; }

    // The drag's horizontal translation, in layout coordinates (left to right).
    Q_INVOKABLE void dragChanged(double translationX);
    // The drag's current and predicted end x, in layout coordinates.
    Q_INVOKABLE void dragEnded(double currentX, double predictedEndX);
    // Completes at once (the accessibility action, or a drag past the threshold).
    Q_INVOKABLE void complete();
    // The drag was taken away (its grab stolen or cancelled): springs back without a haptic.
    Q_INVOKABLE void dragCancelled();

signals:
    void geometryChanged();
    // Emitted before `progressChanged` when the view is to spring to `target` rather than jump.
    void springTo(double target, double response, double damping);
    void progressChanged();
    void completedChanged();
    void feedbackTriggerChanged();
    void confirmed();

private:
    void setProgress(double p);
    void springProgress(double target, Spring spring);
    void raiseFeedback(const SensoryFeedback& feedback);

    double width_ = 0;
    double height_ = fixedHeight;
    bool rightToLeft_ = false;
    double progress_ = 0;
    bool animated_ = false;
    bool completed_ = false;
    int feedbackTrigger_ = 0;
    int lastHapticStep_ = 0;
    SensoryFeedback feedback_ = SensoryFeedback::impact(SensoryFeedback::Weight::medium);
    SensoryFeedbackGate gate_;
};

} // namespace halvo
