#include "design/announcer.h"

#include <QAccessible>
#include <QQuickItem>

namespace halvo {

Announcer& Announcer::instance()
{
    static Announcer* announcer = new Announcer;
    return *announcer;
}

void Announcer::announce(const QString& text, QQuickItem* source)
{
    history_.append(text);
    emit announced(text);
    if (source && QAccessible::isActive()) {
        // The alert's text is the source's accessible name at the time of the event.
        QAccessibleEvent event(source, QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace halvo
