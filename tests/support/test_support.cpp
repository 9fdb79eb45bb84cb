#include "support/test_support.h"

#include <QCoreApplication>
#include <QEventLoop>

#include "shared/halvo_log.h"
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

QStringList qtWarnings(const LogCapture& capture)
{
    const QString own = HalvoLog::subsystem() + u'.';
    QStringList warnings;
    for (const LogEntry& e : capture.entries()) {
        // The offscreen platform the view tests run on cannot raise a window, set its mask or let
        // a pop-up menu grab the keyboard; no fault of the view.
        if (e.message == QStringLiteral("This plugin does not support raise()")
            || e.message == QStringLiteral("This plugin does not support setting window masks")
            || e.message == QStringLiteral("This plugin does not support grabbing the keyboard"))
            continue;
        if (e.level != QtInfoMsg && e.level != QtDebugMsg && !e.category.startsWith(own))
            warnings.append(e.category + QStringLiteral(": ") + e.message);
    }
    return warnings;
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
