/*
 * Finds or obtains the device credential that requests carry. Reading starts at lookUp(), which
 * asks the keychain and decides whether kept_ may stand in; when nothing is found,
 * requireCredential() applies the back-off and runs enroll() through flight_, so concurrent
 * callers share one request. enrollFailures_ and enrollBlockedUntil_ carry the back-off from one
 * enrolment to the next. A perimeter denial deletes the credential first and then takes the same
 * path. Enrolment errors are logged and dropped before they reach public callers, who see a
 * missing credential instead.
 */
#include "services/auth/device_credential_coordinator.h"

#include "models/json_reading.h"
#include "models/keychain_error.h"
#include "services/auth/auth_session.h"
#include "services/networking/app_config.h"
#include "services/networking/http_retry.h"
#include "services/networking/pinned_session.h"
#include "shared/error_base.h"
#include "services/auth/auth_log.h"
#include "store/worker.h"

#include <algorithm>
#include <cmath>

namespace halvo {

namespace {

// Why one enrolment failed; it never leaves the coordinator.
struct EnrollFailure {
    int status = 0;                // enrollFailed
    std::exception_ptr underlying; // transport
    friend bool operator==(const EnrollFailure& a, const EnrollFailure& b)
    {
        // Two exception pointers are equal only when both are null or both refer to the same
        // exception object, so two like failures still compare as different.
        return a.status == b.status && a.underlying == b.underlying;
    }
};

// rateLimited covers both a 429 answer and a call held back locally by the back-off; malformed is
// a 2xx answer whose body yields no credential.
enum class DeviceCredentialErrorCase { enrollFailed, transport, rateLimited, malformed };

class DeviceCredentialError : public ErrorBase<DeviceCredentialError, DeviceCredentialErrorCase, EnrollFailure> {
public:
    using ErrorBase::ErrorBase;
    static constexpr const char* typeName = "DeviceCredentialError";
    static constexpr CaseName<Case> caseNames[] = {{Case::enrollFailed, "enrollFailed"},
                                                   {Case::transport, "transport"},
                                                   {Case::rateLimited, "rateLimited"},
                                                   {Case::malformed, "malformed"}};
};

const QLoggingCategory& log()
{
    return HalvoLog::deviceCredential();
}

Shared<double> reEnrollAt(const std::shared_ptr<UserDefaults>& defaults)
{
    return Shared<double>::userDefaults(DeviceCredentialCoordinator::reEnrollAtKey, -1.0, defaults, userDefaultsDouble);
}

QCoro::Task<void> store(const KeychainClient& keychain, const QString& credential)
{
    // The lambda holds copies, so the job does not depend on the caller's references staying
    // alive.
    return onWorker([keychain, credential] { keychain.setDeviceCredential(credential); });
}

// Rethrows the failure to regain its type, so the pointer must not be null. Only a KeychainError
// has a status to show.
QString statusText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const KeychainError& e) {
        return QString::number(e.status());
    } catch (...) {
        return QStringLiteral("unavailable");
    }
}

} // namespace

std::optional<QString> decodeEnrollResponse(const QByteArray& body)
{
    try {
        const QString credential = Json::requireString(Json::parseObject(body), QLatin1StringView("device_credential"));
        // An empty text is refused here so that enroll() cannot put one in kept_, which lookUp()
        // returns unchecked when the keychain fails.
        if (credential.isEmpty())
            return std::nullopt;
        return credential;
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

DeviceCredentialCoordinator::DeviceCredentialCoordinator(Configuration configuration) : configuration_(std::move(configuration))
{
}

DeviceCredentialCoordinator& DeviceCredentialCoordinator::shared()
{
    // Never destroyed: an enrolment may still be in flight when the process ends.
    static auto* coordinator = new DeviceCredentialCoordinator(Configuration{KeychainClient::liveValue(), &PinnedSession::shared(),
                                                                             AppConfig::apiBaseURL(), Date::liveValue(),
                                                                             UserDefaults::standard()});
    return *coordinator;
}

double DeviceCredentialCoordinator::now() const
{
    // Seconds with a millisecond fraction: 1500 ms gives 1.5. The persisted re-enrolment time uses
    // the same unit, so changing it would break comparisons with values already saved.
    return double(configuration_.date.now().toMSecsSinceEpoch()) / 1000.0;
}

QCoro::Task<DeviceCredentialCoordinator::Lookup> DeviceCredentialCoordinator::lookUp(std::stop_token token)
{
    std::optional<QString> stored;
    try {
        stored = co_await onKeychainWorker(configuration_.keychain.getDeviceCredential, token);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // The failure travels with the kept credential, so a reader can get something to send and
        // still learn that the keychain failed.
        co_return Lookup{Stored::failed, kept_, std::current_exception()};
    }
    if (!stored) {
        // The keychain answered: nothing is stored, so nothing kept may stand in.
        kept_.reset();
        co_return Lookup{Stored::absent, std::nullopt, {}};
    }
    // An empty credential is no credential: never sent, enrolled over.
    if (stored->isEmpty())
        co_return Lookup{Stored::absent, std::nullopt, {}, stored};
    co_return Lookup{Stored::present, stored, {}, stored};
}

QCoro::Task<DeviceCredentialCoordinator::CredentialRead> DeviceCredentialCoordinator::readCredential(std::stop_token token)
{
    const Lookup found = co_await lookUp(token);
    co_return CredentialRead{found.credential, found.raw, found.failure};
}

QCoro::Task<DeviceCredentialCoordinator::CredentialRead> DeviceCredentialCoordinator::ensureAndReadCredential(std::stop_token token)
{
    const Lookup found = co_await lookUp(token);
    if (found.credential)
        co_return CredentialRead{found.credential, found.raw, found.failure};
    // The second read picks up what the enrolment stored or kept. If the enrolment failed, it
    // gives an empty credential, not an error.
    co_await ensureCredential(token);
    co_return co_await readCredential(token);
}

QCoro::Task<void> DeviceCredentialCoordinator::ensureCredential(std::stop_token token)
{
    try {
        co_await requireCredential(token);
    } catch (const CancellationError&) {
        // Cancellation is passed on so that a stopped request does not go ahead without a
        // credential.
        throw;
    } catch (...) {
        HalvoLog::error(log(), QStringLiteral("device-credential: enrollment failed — request goes out with no device credential"));
    }
}

QCoro::Task<void> DeviceCredentialCoordinator::requireCredential(std::stop_token token)
{
    // The lookup comes before the back-off check, so a credential that can be read is used even
    // while enrolment is held back.
    const Lookup found = co_await lookUp(token);
    if (found.credential)
        co_return;
    // With a block until 130, a call at 129.9 throws without sending anything, and a call at 130
    // clears the block and enrols.
    if (enrollBlockedUntil_) {
        if (now() < *enrollBlockedUntil_)
            throw DeviceCredentialError(DeviceCredentialError::Case::rateLimited);
        enrollBlockedUntil_.reset();
    }
    co_await flight_.run(
        SingleFlightSlot::shared,
        [this]() -> QCoro::Task<void> {
            // Failures are counted inside the shared flight: five callers waiting on one failed
            // enrolment raise enrollFailures_ by one, not five.
            try {
                co_await enroll();
            } catch (...) {
                recordEnrollFailure();
                throw;
            }
            enrollFailures_ = 0;
            enrollBlockedUntil_.reset();
        },
        token);
}

// Returns normally once the service has handed over a credential, even if the keychain refused to
// store it; otherwise it throws, and the flight in requireCredential() records the failure. It
// takes no stop token because several callers may be waiting on it.
QCoro::Task<void> DeviceCredentialCoordinator::enroll()
{
    URLRequest request = URLRequest::api(appendingPath(configuration_.baseURL, QStringLiteral("/api/v1/enroll")), "POST",
                                         QByteArray("{}"));
    HTTPResult answer;
    try {
        answer = co_await configuration_.session->cappedData(std::move(request), apiResponseCap);
    } catch (const DeviceCredentialError&) {
        throw;
    } catch (...) {
        throw DeviceCredentialError(DeviceCredentialError::Case::transport, {0, std::current_exception()});
    }
    const int status = answer.response.statusCode;
    if (status >= 200 && status <= 299) {
        const std::optional<QString> credential = decodeEnrollResponse(answer.data);
        if (!credential)
            throw DeviceCredentialError(DeviceCredentialError::Case::malformed);
        // Kept before the store is awaited, so a store that throws still leaves the credential
        // available to lookUp() while keychain reads fail.
        kept_ = credential;
        try {
            co_await store(configuration_.keychain, *credential);
        } catch (...) {
            HalvoLog::error(
                log(), QStringLiteral("device-credential: storing the credential failed, OSStatus=%1 — kept for this launch only")
                           .arg(statusText(std::current_exception())));
        }
        HalvoLog::notice(log(), QStringLiteral("device-credential: enrolled"));
        co_return;
    }
    if (status == 429) {
        // With no delay from the answer, the wait is 60 seconds. The throw below leads to
        // recordEnrollFailure(), which can lengthen this wait but not shorten it.
        const auto delay = retryAfterDelay(answer.response, configuration_.date.now());
        const double seconds = delay ? std::chrono::duration<double>(*delay).count() : 60.0;
        enrollBlockedUntil_ = now() + seconds;
        HalvoLog::error(log(), QStringLiteral("device-credential: enroll rate-limited — backing off"));
        throw DeviceCredentialError(DeviceCredentialError::Case::rateLimited);
    }
    // Any other status ends here with its number kept: a 503 gives status 503 and no underlying
    // error.
    throw DeviceCredentialError(DeviceCredentialError::Case::enrollFailed, {status, {}});
}

void DeviceCredentialCoordinator::recordEnrollFailure()
{
    const int n = enrollFailures_;
    enrollFailures_ = n + 1;
    // The wait doubles with each failure in a row: 30, 60, 120, 240, 480, 960 seconds, then 1800,
    // as 30 * 64 = 1920 exceeds the cap. Limiting the exponent to 16 keeps the power small however
    // long the failures go on.
    const double delay = std::min(1800.0, 30.0 * std::pow(2.0, std::min(n, 16)));
    const double candidate = now() + delay;
    // The later deadline wins. After a 429 with a 60-second wait, a first failure's 30 seconds
    // changes nothing, while a third failure's 120 seconds replaces it.
    if (!enrollBlockedUntil_ || *enrollBlockedUntil_ < candidate)
        enrollBlockedUntil_ = candidate;
}

std::optional<double> DeviceCredentialCoordinator::lastReEnrollAt() const
{
    const double stored = reEnrollAt(configuration_.defaults).get();
    // Zero and negative values, the -1 default among them, mean that no re-enrolment was recorded.
    if (stored > 0)
        return stored;
    return std::nullopt;
}

bool DeviceCredentialCoordinator::reEnrollAllowed() const
{
    const auto last = lastReEnrollAt();
    if (!last)
        return true;
    const double elapsed = now() - *last;
    // A negative elapsed time means the clock was set back since the last re-enrolment. It counts
    // as allowed, or a time saved far in the future would block re-enrolment until the clock
    // caught up.
    return !(elapsed >= 0 && elapsed < 86400);
}

QCoro::Task<bool> DeviceCredentialCoordinator::reEnrollAfterPerimeterDenial()
{
    // resetReEnrollBudget() leaves this count alone, so only the first denial in the coordinator's
    // life is let pass for being the first.
    perimeterDenials_ += 1;
    if (perimeterDenials_ == 1) {
        HalvoLog::notice(log(), QStringLiteral("device-credential: first perimeter denial this launch — not re-enrolling yet"));
        co_return false;
    }
    if (!reEnrollAllowed()) {
        HalvoLog::error(log(), QStringLiteral("device-credential: re-enrollment refused — inside the persisted interval"));
        co_return false;
    }
    if (reEnrollCount_ >= maxReEnroll) {
        HalvoLog::error(
            log(), QStringLiteral("device-credential: re-enrollment budget exhausted — sends stay uncredentialed this launch"));
        co_return false;
    }
    // Both records are made before the first co_await, so another denial arriving meanwhile is
    // refused by the interval. A re-enrolment that then fails has used up the interval as well.
    reEnrollCount_ += 1;
    reEnrollAt(configuration_.defaults).set(now());
    // The deletion must come first: requireCredential() returns at once when it finds a
    // credential, and the denied one would stay in use.
    co_await deleteCredential();
    try {
        co_await requireCredential();
        HalvoLog::notice(log(), QStringLiteral("device-credential: re-enrolled"));
    } catch (...) {
        HalvoLog::error(log(), QStringLiteral("device-credential: re-enrollment failed"));
    }
    const CredentialRead read = co_await readCredential();
    co_return read.credential.has_value();
}

QCoro::Task<void> DeviceCredentialCoordinator::adoptCredential(QString credential)
{
    if (credential.isEmpty())
        co_return;
    kept_ = credential;
    try {
        co_await store(configuration_.keychain, credential);
    } catch (...) {
    }
}

QCoro::Task<void> DeviceCredentialCoordinator::deleteCredential()
{
    // Forgotten before the keychain is asked; otherwise, with the keychain failing, lookUp() would
    // hand back the credential being deleted.
    kept_.reset();
    try {
        co_await onKeychainWorker(configuration_.keychain.deleteDeviceCredential);
    } catch (...) {
        // A credential that cannot be deleted is enrolled over once it can be read again.
    }
}

} // namespace halvo
