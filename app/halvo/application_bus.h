#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace halvo {

// org.freedesktop.Application for this copy of the program: Activate brings it forward (its
// install window, else its panel) and the action "quit" quits. Nothing else can be asked over
// the bus.
class ApplicationBus : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    struct Handlers {
        std::function<void()> activate;
        std::function<void()> quit;
    };
    ApplicationBus(QObject* host, Handlers handlers);

    // A bus name of this copy: the bundle identifier and a hash of the executable's path, so
    // two installed copies do not answer for each other.
    static QString busName(const QString& bundleIdentifier, const QString& executablePath);
    static QString objectPath(const QString& busName);
    // Asks a running copy to come forward; false when it gives an error or no answer in time.
    static bool activateRunning(QDBusConnection bus, const QString& busName, int timeoutMs);

public slots:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& name, const QVariantList& parameter, const QVariantMap& platformData);

private:
    Handlers handlers_;
};

} // namespace halvo
