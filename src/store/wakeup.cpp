#include "store/wakeup.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include "store/worker.h"

namespace halvo {

void postToMain(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

QThreadPool& workerPool()
{
    static QThreadPool pool;
    return pool;
}

} // namespace halvo
