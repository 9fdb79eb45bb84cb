#pragma once

#include "services/diagnostics/diagnostics_report.h"
#include "shared/cancellation.h"
#include "store/clock.h"
#include "store/wakeup.h"

#include <QList>
#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct addrinfo;

namespace halvo {

// Lets exactly one of a probe's completions (answer, deadline, refusal) deliver its result; the
// rest find it done. Every completion runs on the main thread, so it needs no lock.
template<class T>
class ProbeGate {
public:
    bool done() const { return done_; }
    bool deliver(T value)
    {
        if (done_)
            return false;
        done_ = true;
        value_ = std::move(value);
        wakeup_->wake();
        return true;
    }
    // Resumes once a result is delivered.
    WakeupAwaiter wait() const { return WakeupAwaiter(wakeup_, {}); }
    T take() { return std::move(*value_); }

private:
    bool done_ = false;
    std::optional<T> value_;
    std::shared_ptr<Wakeup> wakeup_ = std::make_shared<Wakeup>();
};

// A probe's deadline: delivers `onDeadline()` once `after` has passed unless the probe delivered
// first. The probe stops `token` when it ends, so no sleep outlives it.
template<class T>
QCoro::Task<void> deliverAtDeadline(Clock clock, Clock::Duration after, std::shared_ptr<ProbeGate<T>> gate,
                                    std::function<T()> onDeadline, std::stop_token token)
{
    try {
        co_await clock.sleep(after, token);
    } catch (const CancellationError&) {
        co_return;
    }
    if (!gate->done())
        gate->deliver(onDeadline());
}

namespace NetworkProbes {

inline constexpr auto dnsDeadline = std::chrono::seconds(5);
inline constexpr auto connectionDeadline = std::chrono::seconds(5);
inline constexpr auto httpsTimeout = std::chrono::seconds(10);
inline const QString healthPath = QStringLiteral("/api/v1/health/probe");

// What one name look-up gave.
struct ResolverOutcome {
    int ipv4 = 0;
    int ipv6 = 0;
    QStringList addresses; // at most four, numeric, in the resolver's order
    std::optional<QString> error;
    friend bool operator==(const ResolverOutcome&, const ResolverOutcome&) = default;
};

// A blocking look-up of the host (service "443"); run on a thread of its own.
using Resolver = std::function<ResolverOutcome(const QString& host)>;
ResolverOutcome systemResolve(const QString& host);
// The outcome of a successful getaddrinfo list (counts, the first four numeric addresses).
ResolverOutcome outcomeFromList(const addrinfo* list);
ProbeStage dnsStage(const ResolverOutcome& outcome, std::int64_t elapsedMS);
// "no answer within 5 s".
QString deadlineText(std::chrono::seconds deadline);

QCoro::Task<ProbeStage> probeDNS(QString host, Resolver resolver, Clock clock);

enum class Transport { tcp, tls };
// `port` outside 0 to 65535 fails at once with "invalid port". TLS uses the default trust (the
// system's roots plus `extraTrustAnchors`), no pinning.
QCoro::Task<ProbeStage> probeConnection(QString name, QString host, int port, Transport transport, QString okDetail, Clock clock,
                                        QList<QSslCertificate> extraTrustAnchors = {});

struct HTTPSConfiguration {
    QSet<QString> pinnedKeyHashes;
    QList<QSslCertificate> extraTrustAnchors;
    QString appVersion;
};
// "SPKI pin", then "HTTP": one GET of the health probe, sent once, no credentials.
QCoro::Task<std::vector<ProbeStage>> probeHTTPS(QUrl baseURL, HTTPSConfiguration configuration, Clock clock);

// Whole milliseconds since `start`, truncated.
std::int64_t elapsedMS(const Clock& clock, Clock::Instant start);

} // namespace NetworkProbes
} // namespace halvo
