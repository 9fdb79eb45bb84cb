// The notice a failed connect shows, and the reason the metrics record for it.

#include "features/home/home_feature.h"
#include "features/settings/key_rotation.h"
#include "models/auth_models.h"
#include "models/tunnel_config_error.h"

#include <climits>
#include <cmath>
#include <limits>

namespace halvo {

namespace {

using Case = TunnelConfigErrorCase;

struct Classified {
    std::optional<TunnelConfigError> tunnel;
    std::optional<AuthError> auth;
};

Classified classify(const std::exception_ptr& error)
{
    Classified c;
    if (!error)
        return c;
    try {
        std::rethrow_exception(error);
    } catch (const TunnelConfigError& e) {
        c.tunnel = e;
    } catch (const AuthError& e) {
        c.auth = e;
    } catch (...) {
    }
    return c;
}

QString checkConnection()
{
    //: Notice of a failed connect whose cause is the network or unknown.
    //% "Check your connection"
    return qtTrId("home.error.check_connection");
}

std::int64_t countOf(double value)
{
    const double up = std::ceil(value);
    if (!(up >= 1))
        return 1;
    if (up >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(up);
}

} // namespace

QString HomeFeature::rateLimitNoticeText(double wait)
{
    if (!std::isfinite(wait)) {
        // No usable wait (the fetch never delivers one): the text without a wait.
        //: Notice when the service refused too many connection attempts, without a wait.
        //% "Too many connection attempts.\nPlease try again shortly"
        return qtTrId("home.error.rate_limited");
    }
    if (wait < 60) {
        //: Notice when the service refused too many connection attempts; %n is the wait in seconds.
        //% "Too many connection attempts.\nTry again in %n seconds"
        return qtTrId("home.error.rate_limited_seconds", static_cast<int>(std::min<std::int64_t>(countOf(wait), INT_MAX)));
    }
    //: Notice when the service refused too many connection attempts; %n is the wait in minutes.
    //% "Too many connection attempts.\nTry again in %n minutes"
    return qtTrId("home.error.rate_limited_minutes", static_cast<int>(std::min<std::int64_t>(countOf(wait / 60), INT_MAX)));
}

QString HomeFeature::noticeText(const std::exception_ptr& error)
{
    const Classified c = classify(error);
    if (c.tunnel) {
        switch (c.tunnel->kind()) {
        case Case::rateLimited:
            // Without a wait, the text without one.
            return rateLimitNoticeText(c.tunnel->retryAfter().value_or(std::numeric_limits<double>::infinity()));
        case Case::nodeUnavailable:
            //: Notice when the chosen server is unavailable.
            //% "Selected server is unavailable"
            return qtTrId("home.error.node_unavailable");
        case Case::nodeFull:
            //: Notice when the chosen server is full. "Auto-select" is the automatic row at the top of the server list: use its words.
            //% "This server is full.\nChoose Auto-select or another server"
            return qtTrId("home.error.node_full");
        case Case::noNodesAvailable:
            //: Notice when the service has no server to offer.
            //% "No servers available right now"
            return qtTrId("home.error.no_nodes");
        case Case::serviceUnavailable:
            //: Notice when the service is down for a while.
            //% "Service is temporarily unavailable.\nPlease try again"
            return qtTrId("home.error.service_unavailable");
        case Case::deviceOverCap:
            //: Notice when the account has reached its device limit.
            //% "Device limit reached.\nSign out on one and retry"
            return qtTrId("home.error.device_over_cap");
        case Case::platformCannotTunnel:
            //: Notice when this kind of sign-in may not open a tunnel.
            //% "This sign-in can't be used to connect"
            return qtTrId("home.error.platform_cannot_tunnel");
        case Case::invalidConfig:
            //: Notice when the configuration the service sent was unusable.
            //% "Couldn't establish a secure connection. Please try again"
            return qtTrId("home.error.invalid_config");
        case Case::transport:
        case Case::decode: break;
        }
    }
    if (c.auth && c.auth->kind() == AuthErrorCase::sessionExpired) {
        //: Notice when the service no longer accepts the sign-in.
        //% "Session expired. Please sign in again"
        return qtTrId("home.error.session_expired");
    }
    if (c.auth && c.auth->kind() == AuthErrorCase::accountSuspended)
        return accountSuspendedText();
    return checkConnection();
}

QString HomeFeature::noticeIcon(const std::exception_ptr& error)
{
    const Classified c = classify(error);
    if (c.tunnel) {
        switch (c.tunnel->kind()) {
        case Case::rateLimited: return QStringLiteral("clock.badge.exclamationmark");
        case Case::nodeFull: return QStringLiteral("gauge.with.dots.needle.100percent");
        case Case::deviceOverCap:
        case Case::platformCannotTunnel: return QStringLiteral("person.crop.circle.badge.exclamationmark");
        default: break;
        }
    }
    if (c.auth && c.auth->kind() == AuthErrorCase::accountSuspended)
        return QStringLiteral("person.crop.circle.badge.exclamationmark");
    return QStringLiteral("network.slash");
}

ConnectFailureReason HomeFeature::connectFailureReason(const std::exception_ptr& error)
{
    const Classified c = classify(error);
    if (c.tunnel)
        return ConnectFailureReason::configFetch;
    if (c.auth && (c.auth->kind() == AuthErrorCase::sessionExpired || c.auth->kind() == AuthErrorCase::accountSuspended))
        return ConnectFailureReason::configFetch;
    return ConnectFailureReason::tunnelStart;
}

QString HomeFeature::killSwitchBlockedHint()
{
    //: Kill-switch notice after the location lookup failed with the tunnel down.
    //% "No connection. Turn off Kill Switch to try without it"
    static const QString text = qtTrId("home.error.kill_switch_blocked_hint");
    return text;
}

QString HomeFeature::killSwitchLockoutText()
{
    //: Kill-switch notice after a connect failed: all traffic is blocked.
    //% "No connection. Turn off Kill Switch to get back online"
    return qtTrId("home.error.kill_switch_lockout");
}

} // namespace halvo
