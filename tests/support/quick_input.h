#pragma once

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointF>
#include <QQuickItem>
#include <QWindow>

namespace halvo::test {

// A left click at the middle of `item`: the press and the release a user's click sends `window`.
inline void clickMiddle(QWindow& window, const QQuickItem& item)
{
    const QPointF at = item.mapToScene(QPointF(item.width() / 2, item.height() / 2));
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, at, window.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    }
}

} // namespace halvo::test
