#pragma once

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <functional>

namespace halvo {

// Making sure the tunnel service can run: an activation request whose outcome arrives through
// callbacks on the main thread, any number of them, the first deciding.
struct ExtensionActivator {
    // On Linux the domain is the bus error's name and the code the step that failed (1 enabling
    // the unit, 2 starting it); the description is the error's own message, for the user.
    struct Failure {
        QString domain;
        std::int64_t code = 0;
        QString description;
    };
    struct Version {
        QString bundleVersion;
        QString bundleShortVersion;
    };
    enum class ReplacementAction { cancel, replace };
    // The domain and code of a request cancelled by the replacement answer.
    static constexpr const char* cancelledDomain = "OSSystemExtensionErrorDomain";
    static constexpr std::int64_t cancelledCode = 11;

    struct Callbacks {
        std::function<void(std::int64_t result)> finished; // 0 completed, 1 after a reboot
        std::function<void(const Failure&)> failed;
        std::function<ReplacementAction(const Version& installed, const Version& replacement)> replacing;
        std::function<void()> needsApproval;
    };

    std::function<void(const QString& identifier, Callbacks callbacks)> submit;

    // "completed" when the service's bus name is owned or activatable on its bus; otherwise asks
    // systemd to enable and start its unit (polkit asks where root is needed). Linux never reports a
    // reboot or an approval, nor asks the replacement question: the package installs both programs.
    static ExtensionActivator liveValue();
    static ExtensionActivator over(QDBusConnection bus, QDBusConnection systemBus, QString busName, QString unit);
    static ExtensionActivator placeholder();
};

} // namespace halvo
