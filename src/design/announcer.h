#pragma once

#include "design/qml_shared_singleton.h"

#include <QObject>
#include <QQuickItem>
#include <QStringList>

namespace halvo {

// Screen-reader announcements: posts an accessibility alert carrying the text on the item that
// announces it (Qt's AT-SPI bridge passes it on), and keeps the texts for tests.
class Announcer : public QObject {
    Q_OBJECT
    HALVO_QML_SHARED_SINGLETON(Announcer)

public:
    static Announcer& instance();

    Q_INVOKABLE void announce(const QString& text, QQuickItem* source = nullptr);
    const QStringList& history() const { return history_; }
    void clearHistory() { history_.clear(); }

signals:
    void announced(const QString& text);

private:
    QStringList history_;
};

} // namespace halvo
