#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>

#include <functional>
#include <stop_token>

namespace halvo {

// Asks the user to prove they own this computer (their own password) before a sensitive step.
// Linux: polkit's CheckAuthorization for this process and the application's own action, whose
// defaults ask the user's own password. Fails closed: anything but "authorized" is false.
struct DeviceOwnerAuth {
    enum class Availability {
        available,          // the check can be asked (it may prompt)
        noAuthority,        // no polkit authority on the system bus
        actionNotInstalled, // the authority does not know the application's action (.policy not installed)
        notPermitted,       // the authority refuses the action outright
    };

    std::function<QCoro::Task<Availability>()> availability;
    // True only when the authority answers "authorized"; a stop cancels the prompt and answers false.
    std::function<QCoro::Task<bool>(QString reason, std::stop_token token)> authenticate;

    // The application's action: "<bundle id, lower case>.confirm-device-owner".
    static QString actionId();
    // Against the authority reached on `bus` (the system bus; a private bus in tests).
    static DeviceOwnerAuth polkit(QDBusConnection bus, QString actionId);
    // polkit on the system bus. A development build run from its build tree, where the action is
    // not installed, may set HALVO_DEVICE_OWNER_CHECK=allow; a release build ignores it.
    static DeviceOwnerAuth liveValue();
    // Fails loudly, then answers false and "no authority": never a pass.
    static DeviceOwnerAuth placeholder();
    // The placeholder's behaviour, its failures naming `client`.
    static DeviceOwnerAuth refusingLoudly(const char* client);
    // Test double: every call answers as given.
    static DeviceOwnerAuth answering(bool authorized, Availability availability = Availability::available);
};

} // namespace halvo
