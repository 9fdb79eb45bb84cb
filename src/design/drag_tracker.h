#pragma once

#include <QtQmlIntegration>

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>

namespace halvo {

// The speed of one pointer drag, taken from its events' own timestamps: a released drag keeps the
// speed it last moved at, and has none when the pointer was held still before letting go.
class DragTracker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The item whose mouse events are followed (the drag's mouse area).
    Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)
    // Points per second, in scene coordinates.
    Q_PROPERTY(QPointF velocity READ velocity NOTIFY velocityChanged)

public:
    // A pointer that has not moved for longer than this before its release was held, not thrown.
    static constexpr quint64 stillAfterMs = 100;

    explicit DragTracker(QObject* parent = nullptr);

    QQuickItem* target() const;
    void setTarget(QQuickItem* item);
    QPointF velocity() const { return velocity_; }

    void press(QPointF scenePosition, quint64 timestamp);
    void move(QPointF scenePosition, quint64 timestamp);
    void release(QPointF scenePosition, quint64 timestamp);

signals:
    void targetChanged();
    void velocityChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setVelocity(QPointF v);

    QPointer<QQuickItem> target_;
    QPointF position_;
    quint64 time_ = 0;    // of the last event
    quint64 movedAt_ = 0; // of the last event that moved the pointer
    QPointF velocity_;
};

} // namespace halvo
