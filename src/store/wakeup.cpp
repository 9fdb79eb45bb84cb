/*
 * Hands callables to the application object's thread through Qt's event queue.
 */
#include "store/wakeup.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace halvo {

void postToMain(std::function<void()> fn)
{
    // Queued even from the main thread, so fn never runs inside this call.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

} // namespace halvo
