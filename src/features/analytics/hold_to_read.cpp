/*
 * Turns press, move and release calls into a reading that starts after a timed wait. A press
 * starts a coroutine that sleeps on the clock; a release, an early swipe or a new press stops it
 * through its stop token. Once the wait completes, moves emit positions until release ends the
 * reading.
 */
#include "features/analytics/hold_to_read.h"

#include "shared/cancellation.h"

#include <QPointer>

#include <cmath>

namespace halvo {

namespace {

std::optional<Clock>& defaultClock()
{
    static std::optional<Clock> clock;
    return clock;
}

} // namespace

HoldToRead::HoldToRead(QObject* parent) : QObject(parent), clock_(defaultClock().value_or(Clock::liveValue()))
{
}

void HoldToRead::setDefaultClock(std::optional<Clock> clock)
{
    defaultClock() = std::move(clock);
}

HoldToRead::~HoldToRead()
{
    cancelWait();
}

void HoldToRead::cancelWait()
{
    if (waiting_) {
        waiting_->request_stop();
        waiting_.reset();
    }
}

void HoldToRead::press(double x, double y)
{
    cancelWait();
    pressed_ = true;
    startX_ = x;
    startY_ = y;
    lastX_ = x;
    // Each press needs a fresh stop source, because a stop request cannot be taken back.
    waiting_.emplace();
    wait(waiting_->get_token());
}

void HoldToRead::move(double x, double y)
{
    if (!pressed_)
        return;
    lastX_ = x;
    if (reading_) {
        emit changed(x);
        return;
    }
    // Moving too far before the hold completes fails the gesture.
    if (std::hypot(x - startX_, y - startY_) > maximumMovement) {
        cancelWait();
        pressed_ = false;
    }
}

void HoldToRead::release()
{
    cancelWait();
    pressed_ = false;
    if (!reading_)
        return;
    reading_ = false;
    emit readingChanged();
    emit ended();
}

QCoro::Task<void> HoldToRead::wait(std::stop_token token)
{
    // The object can be destroyed while the sleep is suspended, so self is tested before any
    // member is touched.
    QPointer<HoldToRead> self(this);
    const Clock clock = clock_;
    try {
        co_await clock.sleep(minimumDuration, token);
    } catch (const CancellationError&) {
        co_return;
    }
    if (!self || token.stop_requested() || !pressed_)
        co_return;
    reading_ = true;
    emit readingChanged();
    // Reports the latest x: a press at 100 that drifted to 106 during the wait starts reading at
    // 106.
    emit changed(lastX_);
}

} // namespace halvo
