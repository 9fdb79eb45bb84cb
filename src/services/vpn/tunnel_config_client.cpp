/*
 * Fetches tunnel configurations from the API, checks them and caches them for as long as the
 * server allows. TunnelConfigClient::make joins the two halves: ConfigCache::fetch answers from
 * its store when it can, and otherwise runs fetchRemote, which posts the request, turns HTTP
 * failures into typed errors and validates the body. The client's closures share one cache state,
 * and clearing it also stops fetches already under way from storing their results. The wipe
 * functions at the end are separate and remove files and flags left in the app's containers.
 */
#include "services/vpn/tunnel_config_client.h"

#include "models/auth_models.h"
#include "services/auth/auth_session.h"
#include "services/auth/authenticated_http_client.h"
#include "models/server_error_code.h"
#include "models/tunnel_config_error.h"
#include "services/networking/app_config.h"
#include "services/networking/http_retry.h"
#include "services/networking/single_flight.h"
#include "services/vpn/sing_box_config_validator.h"
#include "services/vpn/vpn_log.h"
#include "shared/app_group.h"
#include "shared/halvo_log.h"
#include "shared/json_values.h"
#include "shared/unimplemented.h"
#include "shared/vpn_surface_state.h"
#include "store/cancellation.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

namespace halvo {

namespace {

const QLoggingCategory& configLog()
{
    return HalvoLog::category("config");
}

// The name goes into both the cache key and the request body, so a change in its spelling changes
// what the server receives.
QString presetName(DNSPreset preset)
{
    return VpnLog::caseName(preset);
}

struct Entry {
    FetchedTunnelConfig fetched;
    SecondsDate expiresAt;
};

} // namespace

// Held through a shared pointer so that a suspended fetch can go on using it after the ConfigCache
// object is gone.
struct ConfigCache::State {
    std::function<std::optional<QString>()> accountId;
    Date date;
    std::map<QString, Entry> store;
    SingleFlight<QString, FetchedTunnelConfig> flight;
    // Counts clears. A fetch remembers the number it started with: if it began at 4 and a clear
    // made it 5, its result goes to the caller but is not stored.
    std::int64_t generation = 0;
};

// The account is read from the current session at each call, not captured once, which lets the
// cache notice a sign-in or sign-out during a fetch.
AuthenticatedRequest AuthenticatedRequest::liveValue()
{
    const auto client = AuthenticatedHTTPClient::liveValue();
    return {
        .send = [client](URLRequest request) { return client.request(std::move(request), RequestOptions{}, {}); },
        .accountId = [] { return AuthSession::current().accountId; },
    };
}

AuthenticatedRequest AuthenticatedRequest::placeholder()
{
    return {
        .send = unimplemented<QCoro::Task<HTTPResult>(URLRequest)>("AuthenticatedRequest", "send"),
        .accountId = unimplemented<std::optional<QString>()>("AuthenticatedRequest", "accountId"),
    };
}

ConfigCache::ConfigCache(std::function<std::optional<QString>()> accountId, Date date)
    : state_(std::make_shared<State>(State{std::move(accountId), std::move(date), {}, {}, 0}))
{
}

// Holds every input that changes the answer, so that no two choices share an entry. Account "u1",
// node 7 and the kill switch on give "u1/node-7/dns-", the preset name, then "/ks-true". Without a
// chosen node the second part is "auto", and without an account the first is "anon".
QString ConfigCache::key(const std::optional<QString>& accountId, const SelectedNode& node, DNSPreset preset, bool killSwitch)
{
    const QString nodePart = node.node() ? QStringLiteral("node-") + QString::number(node.node()->id) : QStringLiteral("auto");
    return accountId.value_or(QStringLiteral("anon")) + QLatin1Char('/') + nodePart + QStringLiteral("/dns-") + presetName(preset)
         + QStringLiteral("/ks-") + (killSwitch ? QStringLiteral("true") : QStringLiteral("false"));
}

QCoro::Task<FetchedTunnelConfig> ConfigCache::fetch(SelectedNode node, DNSPreset preset, bool killSwitch, Remote remote)
{
    // A local copy, so that nothing after the suspension depends on this object.
    auto state = state_;
    const std::optional<QString> account = state->accountId();
    const QString cacheKey = key(account, node, preset, killSwitch);
    // Without an account the store is not consulted, and nothing is ever stored under "anon" by
    // way of a missing account, since storing requires a present one.
    if (account) {
        const auto it = state->store.find(cacheKey);
        if (it != state->store.end()) {
            // An entry is stale from the exact moment of expiry. Stale entries are dropped only
            // when their own key is looked up again, or by a clear.
            if (SecondsDate(state->date.now()) < it->second.expiresAt)
                co_return FetchedTunnelConfig(it->second.fetched); // a copy: the entry stays
            state->store.erase(it);
        }
    }
    auto shared = [state, remote, account, node, preset, killSwitch]() -> QCoro::Task<FetchedTunnelConfig> {
        // Must be read before the await, otherwise a clear during the request would go unnoticed.
        const std::int64_t generation = state->generation;
        auto result = co_await remote();
        const FetchedTunnelConfig& fetched = result.first;
        const std::int64_t ttl = result.second;
        const std::optional<QString> now = state->accountId();
        // A result fetched across a clear or an account change belongs to nobody now.
        if (ttl > 0 && generation == state->generation && now && (!account || account == now)) {
            // The lifetime counts from the arrival of the response, not from the request: arriving
            // at 1000 with a ttl of 300, it expires at 1300.
            const double expires = SecondsDate(state->date.now()).referenceSeconds() + static_cast<double>(ttl);
            // The key is rebuilt from the present account because a fetch may start with none.
            // Begun without an account and finished as "u1", the entry lands under "u1", where
            // that account's next fetch looks.
            state->store.insert_or_assign(key(now, node, preset, killSwitch),
                                          Entry{fetched, SecondsDate::fromReferenceSeconds(expires)});
        }
        co_return fetched;
    };
    co_return co_await state->flight.run(cacheKey, shared);
}

// Emptying the store is not enough, since a request already sent can still finish later. Raising
// the generation is what keeps its result out.
void ConfigCache::clearCache()
{
    state_->store.clear();
    state_->flight.forgetAll();
    ++state_->generation;
}

// Returns the configuration with its ttl in seconds, which the cache needs but the configuration
// does not carry. Parameters are taken by value because they must survive the suspension during
// the request.
QCoro::Task<std::pair<FetchedTunnelConfig, std::int64_t>> TunnelConfigClient::fetchRemote(QUrl baseURL, AuthenticatedRequest http,
                                                                                          Date date, SelectedNode node,
                                                                                          DNSPreset preset, bool killSwitch)
{
    // The node is always sent, as null for automatic choice, while the other two are left out at
    // their defaults. An automatic node, default preset and no kill switch give {"node_id":null}.
    QJsonObject body{{QStringLiteral("node_id"), node.node() ? QJsonValue(node.node()->id) : QJsonValue(QJsonValue::Null)}};
    if (preset != DNSPreset::default_)
        body.insert(QStringLiteral("dns_preset"), presetName(preset));
    if (killSwitch)
        body.insert(QStringLiteral("kill_switch"), true);
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    if (bytes.isEmpty()) {
        HalvoLog::error(configLog(), QStringLiteral("tunnelConfig: request body serialization failed"));
        throw TunnelConfigError(TunnelConfigError::Case::transport);
    }

    QUrl url = baseURL;
    // Drops one trailing slash, so base paths "/x" and "/x/" both lead to "/x/api/v1/auth/config".
    url.setPath(url.path().endsWith(QLatin1Char('/')) ? url.path().chopped(1) + QStringLiteral("/api/v1/auth/config")
                                                      : url.path() + QStringLiteral("/api/v1/auth/config"));
    HTTPResult result;
    // Authentication errors and cancellations pass through unchanged so that callers can tell them
    // from network trouble. Their handlers have to stay above the general one, which turns what it
    // catches into a transport error.
    try {
        result = co_await http.send(URLRequest::api(url, "POST", bytes));
    } catch (const AuthError&) {
        throw;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        HalvoLog::error(configLog(), QStringLiteral("tunnelConfig: transport error — %1").arg(QString::fromUtf8(error.what())));
        throw TunnelConfigError(TunnelConfigError::Case::transport);
    }

    const int status = result.response.statusCode;
    // Stays empty when the body holds no recognised code. The comparisons below are then false,
    // and each status falls back to its general meaning.
    const auto code = ServerErrorCodes::fromResponseBody(result.data);
    const QString codeText = code ? ServerErrorCodes::rawValue(*code) : QStringLiteral("-");
    const auto fail = [](const QString& line) { HalvoLog::error(configLog(), line); };
    using Case = TunnelConfigError::Case;
    if (status < 200 || status > 299) {
        switch (status) {
        case 403:
            if (code == ServerErrorCode::platformCannotTunnel) {
                fail(QStringLiteral("tunnelConfig: platform cannot tunnel (HTTP 403, error=%1)").arg(codeText));
                throw TunnelConfigError(Case::platformCannotTunnel);
            }
            if (code == ServerErrorCode::accountSuspended) {
                fail(QStringLiteral("tunnelConfig: account suspended (HTTP 403, error=%1)").arg(codeText));
                throw AuthError::accountSuspended();
            }
            fail(QStringLiteral("tunnelConfig: device over cap (HTTP 403, error=%1)").arg(codeText));
            // A known code naming another cause is not the device limit.
            if (code && *code != ServerErrorCode::deviceOverLimit)
                throw TunnelConfigError(Case::transport);
            // Reached with the over-limit code or with none, so a 403 without a recognised code
            // counts as the device limit.
            throw TunnelConfigError(Case::deviceOverCap);
        case 404: fail(QStringLiteral("tunnelConfig: node unavailable (HTTP 404)")); throw TunnelConfigError(Case::nodeUnavailable);
        case 409:
            if (code == ServerErrorCode::nodeFull) {
                fail(QStringLiteral("tunnelConfig: node full (HTTP 409, error=%1)").arg(codeText));
                throw TunnelConfigError(Case::nodeFull);
            }
            // A conflict with any other code, or none, is handled as an unexpected status below
            // the switch.
            break;
        case 429: {
            // The current time is passed because HTTP allows Retry-After to be a date as well as a
            // number of seconds. Without a usable value the error carries no delay.
            const auto delay = retryAfterDelay(result.response, date.now());
            const std::optional<double> seconds = delay ? std::optional<double>(std::chrono::duration<double>(*delay).count())
                                                        : std::nullopt;
            // Only the log drops the fraction: a delay of 1.5 is logged as 1, while the error
            // keeps 1.5.
            fail(QStringLiteral("tunnelConfig: rate limited (HTTP 429, error=%1, retryAfter=%2)")
                     .arg(codeText, seconds ? QString::number(static_cast<qint64>(*seconds)) : QStringLiteral("-")));
            throw TunnelConfigError::rateLimited(seconds);
        }
        case 503:
            if (code == ServerErrorCode::serviceUnavailable) {
                fail(QStringLiteral("tunnelConfig: service unavailable (HTTP 503, error=%1)").arg(codeText));
                throw TunnelConfigError(Case::serviceUnavailable);
            }
            fail(QStringLiteral("tunnelConfig: no nodes available (HTTP 503, error=%1)").arg(codeText));
            throw TunnelConfigError(Case::noNodesAvailable);
        default: break;
        }
        fail(QStringLiteral("tunnelConfig: unexpected HTTP %1").arg(status));
        throw TunnelConfigError(Case::transport);
    }

    const QJsonDocument document = QJsonDocument::fromJson(result.data);
    // Qt gives an empty object if parsing failed, so the reads below are harmless and one check
    // afterwards covers bad JSON and missing members alike.
    const QJsonObject envelope = document.object();
    const QJsonValue config = envelope.value(QStringLiteral("config"));
    // Zero or a negative number is accepted here. The configuration is then returned but not
    // cached, as fetch stores only a positive ttl.
    const auto ttl = Json::integer(envelope.value(QStringLiteral("ttl_seconds")));
    const auto selected = Json::integer(envelope.value(QStringLiteral("selected_node_id")));
    if (!document.isObject() || !config.isObject() || !ttl || !selected) {
        fail(QStringLiteral("tunnelConfig: decode error — malformed envelope"));
        throw TunnelConfigError(Case::decode);
    }
    // These re-serialised bytes are both the ones validated and the ones returned, so what was
    // checked is exactly what the caller gets.
    const QByteArray raw = QJsonDocument(config.toObject()).toJson(QJsonDocument::Compact);
    if (raw.isEmpty()) {
        fail(QStringLiteral("tunnelConfig: decode error — config re-serialization failed"));
        throw TunnelConfigError(Case::decode);
    }
    HalvoLog::notice(
        configLog(),
        QStringLiteral("tunnelConfig: fetched config (%1 bytes, TTL %2 s, node %3)").arg(raw.size()).arg(*ttl).arg(*selected));
    try {
        // The container the engine's cache file is named in (the same rule as cacheFileURL).
        SingBoxConfigValidator::validate(raw, AppGroup::ownerContainer(static_cast<std::uint32_t>(::getuid())));
    } catch (const SingBoxConfigValidationError& error) {
        // The broken rule is named only in the log, as callers receive just the general
        // invalidConfig case.
        fail(QStringLiteral("tunnelConfig: config validation failed: %1").arg(error.description()));
        throw TunnelConfigError(Case::invalidConfig);
    }
    co_return std::pair{FetchedTunnelConfig{SingBoxConfig{raw}, *selected}, *ttl};
}

// Both closures hold the same cache, so clearCache acts on what fetch stored, and copies of the
// client share it too.
TunnelConfigClient TunnelConfigClient::make(QUrl baseURL, AuthenticatedRequest http, Date date)
{
    auto cache = std::make_shared<ConfigCache>(http.accountId, date);
    return {
        .fetch =
            [cache, baseURL, http, date](SelectedNode node, DNSPreset preset, bool killSwitch) {
                return cache->fetch(node, preset, killSwitch,
                                    [=] { return fetchRemote(baseURL, http, date, node, preset, killSwitch); });
            },
        .clearCache = [cache]() -> QCoro::Task<void> {
            cache->clearCache();
            co_return;
        },
    };
}

TunnelConfigClient TunnelConfigClient::liveValue()
{
    // Static so that the process has one cache. Building a client per call would start each with
    // an empty store.
    static const TunnelConfigClient client = make(AppConfig::apiBaseURL(), AuthenticatedRequest::liveValue(), Date::liveValue());
    return client;
}

TunnelConfigClient TunnelConfigClient::placeholder()
{
    return {
        .fetch = unimplemented<QCoro::Task<FetchedTunnelConfig>(SelectedNode, DNSPreset, bool)>("TunnelConfigClient", "fetch"),
        .clearCache = unimplementedThen<QCoro::Task<void>()>("TunnelConfigClient", "clearCache",
                                                             []() -> QCoro::Task<void> { co_return; }),
    };
}

namespace TunnelWorkspace {

// Clears what a tunnel session leaves on disk. Without the user's own container nothing is done,
// not even for the shared one. A scratch file that cannot be deleted is logged and does not stop
// the later steps.
void wipe(const std::optional<QString>& container, const std::optional<QString>& sharedContainer)
{
    if (!container)
        return;
    for (const auto& failure : AppGroup::removeEngineScratch(*container)) {
        HalvoLog::error(VpnLog::category(),
                        failure.errorNumber
                            ? QStringLiteral("wipe: %1 delete failed, errno=%2").arg(failure.name).arg(*failure.errorNumber)
                            : QStringLiteral("wipe: %1 delete failed, errno unavailable").arg(failure.name));
    }
    VPNSurfaceState::remove(container);
    // Installed, the service writes its snapshot in the folder it keeps for this user instead.
    if (sharedContainer && sharedContainer != container)
        VPNSurfaceState::remove(sharedContainer);
    AppGroup::setSurfaceConnectPending(false, container);
}

// Applies the wipe to the containers AppGroup reports at the time of the call.
void wipe()
{
    wipe(AppGroup::containerURL(), AppGroup::tunnelSharedContainer());
}

} // namespace TunnelWorkspace

} // namespace halvo
