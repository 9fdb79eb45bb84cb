/*
 * Holds what the save-key screen needs besides the welcome store: copying the key with a copied
 * look that ends by itself, a token that renews the slide after a failure, and the beam's sweep to
 * and fro. The setters ignore an unchanged value; a change of visibility or reduced motion also
 * restarts or ends the sweep. The two waits are coroutines with a stop source each, and a stop is
 * requested on the old source before it is replaced or dropped.
 */
#include "features/welcome/save_key_view_model.h"

#include "features/welcome/welcome_view_time.h"
#include "models/account_key_format.h"
#include "store/cancellation.h"

#include <QPointer>

namespace halvo {

SaveKeyViewModel::SaveKeyViewModel(QObject* parent)
    : QObject(parent), clock_(WelcomeViewTime::clock()), pasteboard_(Pasteboard::liveValue())
{
}

SaveKeyViewModel::~SaveKeyViewModel()
{
    // A waiting coroutine can outlast this object, so both are told to stop here; their QPointer
    // and token checks then keep them off the members.
    if (sweepTask_)
        sweepTask_->request_stop();
    if (copyTask_)
        copyTask_->request_stop();
}

void SaveKeyViewModel::setKey(const QString& key)
{
    if (key == key_)
        return;
    key_ = key;
    emit keyChanged();
}

void SaveKeyViewModel::setHasMessage(bool on)
{
    if (on == hasMessage_)
        return;
    hasMessage_ = on;
    emit hasMessageChanged();
}

void SaveKeyViewModel::setIsWorking(bool on)
{
    if (on == isWorking_)
        return;
    isWorking_ = on;
    emit isWorkingChanged();
    // The confirmation the slide started failed with a message: a fresh slide to try again.
    if (!on && hasMessage_) {
        // This works only if hasMessage was set before isWorking turns false; in the other order
        // the token stays as it was.
        ++slideResetToken_;
        emit slideResetTokenChanged();
    }
}

void SaveKeyViewModel::setShown(bool on)
{
    if (on == shown_)
        return;
    shown_ = on;
    emit shownChanged();
    restartSweep();
    // Leaving the screen ends the copied look with its wait.
    if (!on)
        stopCopyReset();
}

void SaveKeyViewModel::setReduceMotion(bool on)
{
    if (on == reduceMotion_)
        return;
    reduceMotion_ = on;
    emit reduceMotionChanged();
    restartSweep();
}

QString SaveKeyViewModel::keyCharacters() const
{
    QString bare = key_;
    bare.remove(QLatin1Char('-'));
    // Dashes don't count: 19 characters in four dashed groups of four give 16, while a key of any
    // other length gives an empty string.
    return bare.size() == 16 ? bare : QString();
}

QString SaveKeyViewModel::spokenKey() const
{
    return AccountKeyFormat::codeAlphanumerics(key_);
}

void SaveKeyViewModel::copy()
{
    // A tap during the copied look is ignored, so it neither copies again nor extends the three
    // seconds.
    if (didCopy_)
        return;
    pasteboard_.copyConcealed(key_);
    setDidCopy(true);
    ++copyTap_;
    emit copyTapChanged();
    emit copied();
    if (copyTask_)
        copyTask_->request_stop();
    copyTask_.emplace();
    resetCopy(copyTask_->get_token());
}

void SaveKeyViewModel::setDidCopy(bool on)
{
    if (on == didCopy_)
        return;
    didCopy_ = on;
    emit didCopyChanged();
}

void SaveKeyViewModel::stopCopyReset()
{
    if (copyTask_) {
        copyTask_->request_stop();
        copyTask_.reset();
    }
    setDidCopy(false);
}

QCoro::Task<void> SaveKeyViewModel::resetCopy(std::stop_token token)
{
    QPointer<SaveKeyViewModel> self(this);
    // A local copy, because the member may be gone while the wait runs.
    const Clock clock = clock_;
    try {
        co_await clock.sleep(copyResetAfter, token);
    } catch (const CancellationError&) {
        // A cancelled wait clears the look as well (whoever cancelled has done so already).
        co_return;
    }
    if (self && !token.stop_requested())
        setDidCopy(false);
}

void SaveKeyViewModel::setBeam(bool atEnd, bool headTrailing, bool moving)
{
    if (atEnd == beamAtEnd_ && headTrailing == beamHeadTrailing_ && moving == beamMoving_)
        return;
    beamAtEnd_ = atEnd;
    beamHeadTrailing_ = headTrailing;
    beamMoving_ = moving;
    emit beamChanged();
}

void SaveKeyViewModel::restartSweep()
{
    if (sweepTask_) {
        sweepTask_->request_stop();
        sweepTask_.reset();
    }
    if (!shown_)
        return;
    // Parks the beam at its start without animation and keeps the head's side; with reduced motion
    // it stays there.
    setBeam(false, beamHeadTrailing_, false);
    if (reduceMotion_)
        return;
    sweepTask_.emplace();
    sweep(sweepTask_->get_token());
}

QCoro::Task<void> SaveKeyViewModel::sweep(std::stop_token token)
{
    QPointer<SaveKeyViewModel> self(this);
    const Clock clock = clock_;
    try {
        for (;;) {
            // The head turns while the beam is parked out of sight, then the beam crosses.
            setBeam(beamAtEnd_, !beamAtEnd_, false);
            // From the initial state the first pass crosses to the end with the head trailing;
            // 2600 ms later the head flips and the beam crosses back.
            setBeam(!beamAtEnd_, beamHeadTrailing_, true);
            co_await clock.sleep(beamPeriod, token);
            if (!self || token.stop_requested())
                co_return;
        }
    } catch (const CancellationError&) {
        co_return;
    }
}

} // namespace halvo
