#pragma once

#include "shared/app_group.h"
#include "shared/tunnel_config_cache.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>

namespace halvo {

// The contract of the tunnel-control channel shared by the application and the tunnel service.
namespace TunnelControl {

// The bus name the service owns: the group identifier followed by ".tunnel".
QString machServiceName();
inline const QString objectPath = QStringLiteral("/TunnelControl");
// The bundle identifier followed by ".TunnelControl".
QString interfaceName();

enum class PutReply : std::int64_t { cached = 0, malformed = 1, invalidConfig = 2, writeFailed = 3 };
enum class RevokeReply : std::int64_t { removed = 0, nothingToRemove = 1, keptAnotherUsers = 2, failed = 3 };
enum class KillSwitchReply : std::int64_t { set = 0, nothingHeld = 1, failed = 2 };

std::optional<PutReply> putReply(std::int64_t raw);
std::optional<RevokeReply> revokeReply(std::int64_t raw);
std::optional<KillSwitchReply> killSwitchReply(std::int64_t raw);

PutReply reply(const TunnelConfigCache::PutOutcome& outcome);
RevokeReply reply(const TunnelConfigCache::RevokeOutcome& outcome);
KillSwitchReply reply(const TunnelConfigCache::KillSwitchOutcome& outcome);

// The application's reading of a state reply.
struct State {
    bool held = false;
    std::optional<QByteArray> account;
    bool putByCaller = false;
    friend bool operator==(const State&, const State&) = default;
};

// What the service reports to its host after each step.
namespace Events {
struct Put {
    TunnelConfigCache::PutOutcome outcome;
    friend bool operator==(const Put&, const Put&) = default;
};
struct Revoke {
    TunnelConfigCache::RevokeOutcome outcome;
    friend bool operator==(const Revoke&, const Revoke&) = default;
};
struct KillSwitch {
    bool on = false;
    TunnelConfigCache::KillSwitchOutcome outcome;
    friend bool operator==(const KillSwitch&, const KillSwitch&) = default;
};
struct StateQuery {
    bool held = false;
    friend bool operator==(const StateQuery&, const StateQuery&) = default;
};
struct Accepted {
    friend bool operator==(Accepted, Accepted) = default;
};
} // namespace Events
using Event = std::variant<Events::Put, Events::Revoke, Events::KillSwitch, Events::StateQuery, Events::Accepted>;
using Report = std::function<void(const Event&)>;

// Successful puts served by this process, across all callers.
class StartCounter {
public:
    static StartCounter& shared();
    void increment();
    int value() const;
    bool matches(int expected) const;
    // Runs the action under the lock when the count equals `expected`; returns whether it ran.
    bool ifMatches(int expected, const std::function<void()>& action);

private:
    mutable std::mutex lock_;
    int starts_ = 0;
};

// The 27-byte label: 26 printable characters and a NUL.
QByteArray accountHashLabel();
// SHA-256 of the label followed by the account id's UTF-8 bytes (the label alone with no id).
QByteArray accountHash(const std::optional<QString>& accountId, const QByteArray& label = accountHashLabel());

// The peer each side accepts, by the absolute path of its executable. A development build also
// honours HALVO_TUNNEL_PEER_EXECUTABLE (the application the service serves) and
// HALVO_TUNNEL_SERVICE_EXECUTABLE (the service the application talks to).
QString appRequirement();
QString extensionRequirement();

} // namespace TunnelControl

namespace TunnelExtensionConstants {
QString bundleIdentifier();
inline const QString configurationName = QStringLiteral("Halvo VPN");
inline const QString providerName = QStringLiteral("Halvo");
} // namespace TunnelExtensionConstants

// One caller's view of the record: runs each request with the caller's user id, reports the event
// and returns the reply. The host runs every call on one thread, so requests never interleave.
class TunnelControlService {
public:
    TunnelControlService(std::uint32_t caller, ContainerDir container, TunnelControl::StartCounter& starts,
                         TunnelControl::Report report);

    TunnelControl::PutReply put(const QByteArray& config, bool killSwitch, const QByteArray& account);
    TunnelControl::KillSwitchReply setKillSwitch(bool on);
    TunnelControl::RevokeReply revoke();
    TunnelControl::State state();

    std::uint32_t caller() const { return caller_; }

private:
    std::uint32_t caller_;
    ContainerDir container_;
    TunnelControl::StartCounter& starts_;
    TunnelControl::Report report_;
};

} // namespace halvo
