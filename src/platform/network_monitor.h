#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace halvo {

// The machine's network as the tunnel service follows it for on-demand starts.
struct NetworkMonitor {
    // Calls `changed` after changes of the links, addresses or routes (the messages the kernel has
    // queued at that moment count once) until the returned function is called. Main thread; no
    // timer runs, the kernel's messages wake it.
    std::function<std::function<void()>(std::function<void()> changed)> observe;
    // Whether the default route leaves through a wireless interface.
    std::function<bool()> wirelessDefaultRoute;

    static NetworkMonitor liveValue();
    static NetworkMonitor placeholder();

    // The same reading under folders laid out like /proc/net and /sys/class/net (tests).
    static bool wirelessDefaultRouteIn(const QString& procNet, const QString& sysClassNet);
};

// A network the test changes.
class NetworkMonitorDouble {
public:
    NetworkMonitor monitor() const;
    void setWireless(bool on) { state_->wireless = on; }
    // Tells every observer of a change.
    void change() const;
    int observers() const { return static_cast<int>(state_->observers.size()); }

private:
    struct State {
        bool wireless = false;
        int next = 0;
        std::map<int, std::function<void()>> observers;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace halvo
