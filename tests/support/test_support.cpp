#include "support/test_support.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace halvo::test {

void installTestHooks() {}

void drainEvents()
{
    // Each pass may post more (a resumed coroutine posting its next step); a few passes settle it.
    for (int i = 0; i < 32; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

} // namespace halvo::test
