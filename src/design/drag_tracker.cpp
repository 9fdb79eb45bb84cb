/*
 * Measures how fast the mouse drags over a target item, in scene units per second, by filtering
 * the target's events without consuming them. A press starts from zero, moves update the velocity
 * from the last two samples, and a release keeps it unless the pointer had come to rest. Scene
 * positions keep the measure independent of the target's own movement.
 */
#include "design/drag_tracker.h"

#include <QMouseEvent>
#include <QQuickItem>

namespace halvo {

DragTracker::DragTracker(QObject* parent) : QObject(parent)
{
}

QQuickItem* DragTracker::target() const
{
    return target_.data();
}

void DragTracker::setTarget(QQuickItem* item)
{
    if (item == target_) {
        return;
    }
    if (target_) {
        target_->removeEventFilter(this);
    }
    target_ = item;
    if (target_) {
        target_->installEventFilter(this);
    }
    emit targetChanged();
}

void DragTracker::press(QPointF scenePosition, quint64 timestamp)
{
    position_ = scenePosition;
    time_ = timestamp;
    movedAt_ = timestamp;
    setVelocity({});
}

void DragTracker::move(QPointF scenePosition, quint64 timestamp)
{
    // Also keeps the unsigned subtraction below from wrapping and the division from meeting zero;
    // the last velocity stands.
    if (timestamp <= time_) {
        // Same instant (or out of order): no time to measure a speed over.
        if (scenePosition != position_) {
            position_ = scenePosition;
            movedAt_ = time_;
        }
        return;
    }
    const double seconds = double(timestamp - time_) / 1000.0;
    // 30 units in 10 ms give 30 / 0.01 = 3000; a later event at the same position gives 0.
    setVelocity((scenePosition - position_) / seconds);
    if (scenePosition != position_) {
        movedAt_ = timestamp;
    }
    position_ = scenePosition;
    time_ = timestamp;
}

void DragTracker::release(QPointF scenePosition, quint64 timestamp)
{
    // A release in place is not a sample: its zero distance would wipe out the speed of a flick.
    if (scenePosition != position_) {
        move(scenePosition, timestamp);
    }
    // A pause of exactly stillAfterMs still keeps the velocity.
    if (timestamp > movedAt_ + stillAfterMs) {
        setVelocity({});
    }
}

void DragTracker::setVelocity(QPointF v)
{
    if (v != velocity_) {
        velocity_ = v;
        emit velocityChanged();
    }
}

bool DragTracker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == target_) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* e = static_cast<QMouseEvent*>(event);
            press(e->scenePosition(), e->timestamp());
            break;
        }
        case QEvent::MouseMove: {
            const auto* e = static_cast<QMouseEvent*>(event);
            move(e->scenePosition(), e->timestamp());
            break;
        }
        case QEvent::MouseButtonRelease: {
            const auto* e = static_cast<QMouseEvent*>(event);
            release(e->scenePosition(), e->timestamp());
            break;
        }
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace halvo
