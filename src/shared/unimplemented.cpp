/*
 * Reports calls to placeholder operations through the log and one process-wide handler, and throws
 * where the caller must not go on.
 */
#include "shared/unimplemented.h"

#include "shared/halvo_log.h"

namespace halvo {

namespace {

UnimplementedHandler& handler()
{
    static UnimplementedHandler h;
    return h;
}

} // namespace

UnimplementedError::UnimplementedError(const QString& c, const QString& o)
    : std::logic_error(QStringLiteral("unimplemented: %1.%2").arg(c, o).toStdString()), client(c), operation(o)
{
}

void setUnimplementedHandler(UnimplementedHandler h)
{
    handler() = std::move(h);
}

void reportUnimplemented(const QString& client, const QString& operation)
{
    HalvoLog::fault(HalvoLog::app(), QStringLiteral("unimplemented: %1.%2 was called without a value").arg(client, operation));
    // The handler is empty until one is set, and calling an empty std::function would throw
    // std::bad_function_call before failUnimplemented() could throw its own error.
    if (handler())
        handler()(client, operation);
}

void failUnimplemented(const QString& client, const QString& operation)
{
    reportUnimplemented(client, operation);
    throw UnimplementedError(client, operation);
}

} // namespace halvo
