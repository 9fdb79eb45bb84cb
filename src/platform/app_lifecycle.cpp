/*
 * Ends the application through Qt's quit and splits launching in two: one callback runs inside the
 * call, the other waits as a zero-delay timer for the event loop.
 */
#include "platform/app_lifecycle.h"

#include "shared/unimplemented.h"

#include <QCoreApplication>
#include <QTimer>

namespace halvo {

AppLifecycle AppLifecycle::liveValue()
{
    return {[] { QCoreApplication::quit(); }};
}

AppLifecycle AppLifecycle::placeholder()
{
    return {unimplemented<void()>("AppLifecycle", "terminate")};
}

void AppLifecycle::launch(const std::function<void()>& willFinish, std::function<void()> didFinish)
{
    if (willFinish)
        willFinish();
    // With the application object as context, the callback runs in that object's thread and is
    // dropped if the object is destroyed first.
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(didFinish));
}

} // namespace halvo
