#pragma once

#include <QObject>
#include <QPointer>
#include <QtQmlIntegration>

class QQuickItem;
class QQuickWindow;

namespace halvo {

// Whether an item is worth animating: it is visible and its window is shown and exposed. Every
// animation and timer of a control runs only while this holds, so a hidden panel costs nothing.
class LivenessAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool live READ live NOTIFY liveChanged)

public:
    explicit LivenessAttached(QObject* parent);
    bool live() const { return live_; }

signals:
    void liveChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QQuickWindow* window);
    void update();

    QPointer<QQuickItem> item_;
    QPointer<QQuickWindow> window_;
    bool live_ = false;
};

// `Liveness.live` on any item.
class Liveness : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Liveness is an attached property")
    QML_ATTACHED(halvo::LivenessAttached)

public:
    static LivenessAttached* qmlAttachedProperties(QObject* object) { return new LivenessAttached(object); }
};

} // namespace halvo
