#include "support/test_support.h"

#include <QCoreApplication>
#include <QEventLoop>

#include "shared/unimplemented.h"
#include "store/worker.h"

#include <gtest/gtest.h>

namespace halvo::test {

void installTestHooks()
{
    setUnimplementedHandler([](const QString& client, const QString& operation) {
        ADD_FAILURE() << "Unimplemented: " << client.toStdString() << "." << operation.toStdString()
                      << " was called; the test must set this dependency";
    });
}

void drainEvents()
{
    // Each pass may post more (a resumed coroutine posting its next step); a few passes settle it.
    for (int i = 0; i < 32; ++i) {
        halvo::workerPool().waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

} // namespace halvo::test
