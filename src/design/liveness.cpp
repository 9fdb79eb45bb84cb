/*
 * Combines an item's visibility and its window's state into one flag. Each change observed leads
 * to update, which works the flag out afresh and signals only when it flips, while watch moves the
 * subscriptions whenever the item changes window.
 */
#include "design/liveness.h"

#include <QEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace halvo {

LivenessAttached::LivenessAttached(QObject* parent) : QObject(parent), item_(qobject_cast<QQuickItem*>(parent))
{
    // Attached to something other than an item, nothing is connected and live stays false.
    if (!item_) {
        return;
    }
    connect(item_, &QQuickItem::visibleChanged, this, &LivenessAttached::update);
    connect(item_, &QQuickItem::windowChanged, this, &LivenessAttached::watch);
    watch(item_->window());
}

void LivenessAttached::watch(QQuickWindow* window)
{
    // The former window must be let go first, or its events would keep arriving here.
    if (window_) {
        window_->removeEventFilter(this);
        disconnect(window_, nullptr, this, nullptr);
    }
    window_ = window;
    if (window_) {
        // Exposure has no signal of its own: it arrives as expose events.
        window_->installEventFilter(this);
        connect(window_, &QWindow::visibilityChanged, this, &LivenessAttached::update);
    }
    update();
}

bool LivenessAttached::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Expose) {
        update();
    }
    // The event is only observed; false lets the window handle it.
    return false;
}

void LivenessAttached::update()
{
    const bool live = item_ && item_->isVisible() && window_ && window_->isVisible() && window_->isExposed()
                   && window_->visibility() != QWindow::Minimized;
    if (live != live_) {
        live_ = live;
        emit liveChanged();
    }
}

} // namespace halvo
