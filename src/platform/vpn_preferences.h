#pragma once

#include "platform/local_channel.h"
#include "shared/error_base.h"
#include "shared/vpn_service.h"

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QDBusConnection>
#include <QString>

#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace halvo {

// The application's copy of the machine's VPN profile. Callers compare these objects by identity:
// every load makes new ones, except that reading one back refreshes that same object.
struct VpnManager {
    VpnProfile profile;
};
using VpnManagerRef = std::shared_ptr<VpnManager>;

enum class VpnErrorCase { vpn, channel };

// A failed call: `vpn` carries the service's refusal code (1 to 6), `channel` the case of the
// LocalChannelError that kept the call from the service.
struct VpnError : ErrorBase<VpnError, VpnErrorCase, std::int64_t> {
    static constexpr const char* typeName = "VpnError";
    static constexpr CaseName<Case> caseNames[] = {{Case::vpn, "vpn"}, {Case::channel, "channel"}};
    using ErrorBase::ErrorBase;
    static VpnError refused(VpnService::ErrorCode code) { return VpnError(Case::vpn, static_cast<std::int64_t>(code)); }
    std::int64_t code() const { return payload(); }
    // The domain and a short description, for the failure log line.
    QString domain() const;
    QString description() const;

    // A failure's domain and number as the failure log lines give them ("NEVPNErrorDomain 5"):
    // the VPN service's own domain and refusal code, else the error's type and 0.
    static QString domainAndCode(const std::exception_ptr& error);
};

// The profile store of the machine's VPN service.
struct VpnPreferences {
    // Every profile of this application, as new objects.
    std::function<QCoro::Task<std::vector<VpnManagerRef>>()> loadAll;
    // Writes the profile; the first save gives it its id.
    std::function<QCoro::Task<void>(VpnManagerRef)> save;
    // Reads the stored profile back into the same object.
    std::function<QCoro::Task<void>(VpnManagerRef)> load;
    std::function<QCoro::Task<void>(VpnManagerRef)> remove;

    static VpnPreferences liveValue();
    static VpnPreferences placeholder();
};

struct VpnStatusChange {
    QString id;
    VpnStatus status = VpnStatus::invalid;
    friend bool operator==(const VpnStatusChange&, const VpnStatusChange&) = default;
};

// The connection of a profile: start, stop, its status (a mirror kept current by the service's
// signal, so reading it never suspends) and its changes as a stream.
struct VpnConnection {
    std::function<QCoro::Task<void>(VpnManagerRef)> start;
    // Asks for the stop and returns; the status tells when it landed.
    std::function<void(VpnManagerRef)> stop;
    std::function<VpnStatus(const VpnManagerRef&)> status;
    std::function<std::optional<SecondsDate>(const VpnManagerRef&)> connectedDate;
    // Calls `observer` with every change until the returned function is called.
    std::function<std::function<void()>(std::function<void(const VpnStatusChange&)> observer)> observe;
    // Sends a message to the tunnel the profile runs and returns its answer (bytes either way).
    std::function<QCoro::Task<QByteArray>(VpnManagerRef, QByteArray)> sendProviderMessage;

    static VpnConnection liveValue();
    static VpnConnection placeholder();
};

// Both layers over the tunnel service's "/VpnService" on a bus, to an owner whose executable is
// `requiredExecutable`. Signals are taken only from the owner that last answered a checked call.
// When the name loses its owner every mirrored status goes disconnected and observers hear it;
// a new owner is asked for its profiles at once, and observers hear what that changes.
struct VpnServiceLink {
    static std::pair<VpnPreferences, VpnConnection> over(QDBusConnection bus, QString requiredExecutable);
};

// An in-memory VPN service that tests steer.
class VpnServiceDouble {
public:
    VpnServiceDouble();

    VpnPreferences preferences();
    VpnConnection connection();

    // The stored profile, as another writer would change it.
    std::optional<VpnProfile> stored;
    // What a start does: the statuses it passes through (default: connecting, connected).
    std::vector<VpnStatus> startSteps{VpnStatus::connecting, VpnStatus::connected};
    std::vector<VpnStatus> stopSteps{VpnStatus::disconnecting, VpnStatus::disconnected};
    // The next call of this name ("loadAll", "save", "load", "remove", "start") fails with the error.
    std::map<QString, VpnError> failNext;
    // Names of the calls made, in order.
    std::vector<QString> calls;
    // Suspends the calls of this name until release() (a call in flight, for the tests of guards).
    QString holdCalls;
    void release();

    void setStatus(VpnStatus status);
    VpnStatus currentStatus() const { return status_; }
    std::optional<SecondsDate> connectedSince;
    // The tunnel's answer to a provider message ("providerMessage" in failNext refuses it).
    QByteArray providerReply;

private:
    QCoro::Task<void> enter(QString name);
    // Refuses, as unknown, a profile the service does not hold (one without an id is new, unless
    // the call needs one).
    void refuseUnknown(const VpnManagerRef& manager, bool needsId = false) const;
    // The id a save gives a profile that has none: the one profile's, or a new one.
    QString idForNewProfile();

    VpnStatus status_ = VpnStatus::disconnected;
    std::shared_ptr<std::map<int, std::function<void(const VpnStatusChange&)>>> observers_;
    int nextObserver_ = 0;
    std::vector<std::coroutine_handle<>> held_;
    int created_ = 0;
};

} // namespace halvo
