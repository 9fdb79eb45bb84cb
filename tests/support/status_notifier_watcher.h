#pragma once

#include <QObject>
#include <QStringList>

namespace halvo::test {

// The desktop's StatusNotifierWatcher, as a tray host offers it on the session bus: it takes
// items' registrations and says a host is there. Register it as "org.kde.StatusNotifierWatcher"
// at "/StatusNotifierWatcher" with its slots, signals and properties exported.
class StatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return items_; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service)
    {
        items_ << service;
        Q_EMIT registered();
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    // Not on the bus' interface: for the program that plays the watcher.
    void registered();
    void StatusNotifierItemRegistered(const QString&);
    void StatusNotifierItemUnregistered(const QString&);
    void StatusNotifierHostRegistered();

private:
    QStringList items_;
};

} // namespace halvo::test
