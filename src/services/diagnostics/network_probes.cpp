/*
 * Checks the way to the service step by step (name lookup, TCP or TLS connection, one HTTPS
 * request) and reports each result as a ProbeStage. The lookup and the connection each race
 * against a deadline task: both sides hold a shared gate, the first to deliver decides the stage,
 * and the probe then stops the deadline, waits for it to end and takes the result. The HTTPS probe
 * relies on the session's timeouts instead and splits one request into a pin stage and an HTTP
 * stage, using what the handshake observer recorded. Network failures come back as failed stages
 * with a text for the report.
 */
#include "services/diagnostics/network_probes.h"

#include "services/networking/app_config.h"
#include "services/networking/pinned_session.h"
#include "services/networking/url_error.h"
#include "shared/cancellation.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include <netdb.h>
#include <sys/socket.h>

#include <thread>

namespace halvo::NetworkProbes {

namespace {

struct SocketDeleter {
    void operator()(QTcpSocket* socket) const
    {
        // This is QObject's disconnect, which cuts the signal connections, not the network link.
        // It comes first so that abort can't call the probe's handlers again. Deletion waits for
        // the event loop, so a handler of this socket that is still on the stack doesn't return
        // into a destroyed object.
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }
};

// One short English text per transport failure, for the report.
QString urlErrorDescription(URLError::Code code)
{
    using Code = URLError::Code;
    // There is no default label, so a compiler can warn when a new code lacks a text; until then
    // it gets the general one at the end.
    switch (code) {
    case Code::cancelled: return QStringLiteral("The request was cancelled.");
    case Code::badURL: return QStringLiteral("The URL is not valid.");
    case Code::timedOut: return QStringLiteral("The request timed out.");
    case Code::unsupportedURL: return QStringLiteral("The URL is not supported.");
    case Code::cannotFindHost: return QStringLiteral("A server with the specified hostname could not be found.");
    case Code::cannotConnectToHost: return QStringLiteral("Could not connect to the server.");
    case Code::networkConnectionLost: return QStringLiteral("The network connection was lost.");
    case Code::dnsLookupFailed: return QStringLiteral("The name lookup failed.");
    case Code::httpTooManyRedirects: return QStringLiteral("There were too many redirects.");
    case Code::notConnectedToInternet: return QStringLiteral("The Internet connection appears to be offline.");
    case Code::badServerResponse: return QStringLiteral("The server's response was not valid.");
    case Code::userAuthenticationRequired: return QStringLiteral("The proxy asked for credentials.");
    case Code::cannotParseResponse: return QStringLiteral("The server's response could not be read.");
    case Code::appTransportSecurityRequiresSecureConnection: return QStringLiteral("The request needs a secure connection.");
    case Code::dataLengthExceedsMaximum: return QStringLiteral("The response is larger than allowed.");
    case Code::secureConnectionFailed: return QStringLiteral("A secure connection to the server could not be made.");
    case Code::unknown: break;
    }
    return QStringLiteral("An unknown error occurred.");
}

} // namespace

std::int64_t elapsedMS(const Clock& clock, Clock::Instant start)
{
    // Whole milliseconds, rounded down: 1.9 ms is reported as 1. The start must come from the same
    // clock.
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
}

QString deadlineText(std::chrono::seconds deadline)
{
    return QStringLiteral("no answer within %1 s").arg(deadline.count());
}

ResolverOutcome outcomeFromList(const addrinfo* list)
{
    ResolverOutcome outcome;
    // Every IPv4 and IPv6 entry is counted, even after the list of printed addresses is full: two
    // IPv4 and four IPv6 entries give counts of 2 and 4 but only four addresses. The list still
    // belongs to the caller.
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET)
            ++outcome.ipv4;
        else if (entry->ai_family == AF_INET6)
            ++outcome.ipv6;
        // Four addresses are listed, whatever their family, as the resolver gave them.
        if (outcome.addresses.size() >= 4 || !entry->ai_addr)
            continue;
        char host[1025] = {};
        // The numeric flag turns the address into text without a reverse lookup, which could
        // block. An entry that can't be converted is left out of the list but stays counted.
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
            outcome.addresses << QString::fromLatin1(host);
    }
    return outcome;
}

ResolverOutcome systemResolve(const QString& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may return the same address once for each type, which
    // would inflate the counts.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const QByteArray name = host.toUtf8();
    // Blocks until the system resolver gives up or answers, so it must not run on the main thread;
    // probeDNS gives it one of its own.
    const int status = getaddrinfo(name.constData(), "443", &hints, &list);
    if (status != 0 || !list) {
        if (list)
            freeaddrinfo(list);
        ResolverOutcome failed;
        failed.error = QString::fromLocal8Bit(gai_strerror(status));
        return failed;
    }
    // The outcome holds its own strings, so the list can be freed right after.
    ResolverOutcome outcome = outcomeFromList(list);
    freeaddrinfo(list);
    return outcome;
}

ProbeStage dnsStage(const ResolverOutcome& outcome, std::int64_t elapsed)
{
    const QString name = QStringLiteral("DNS");
    // An error takes precedence over the counts. An answer without any IPv4 or IPv6 entry also
    // fails, with its own text, so the two cases can be told apart in the report.
    if (outcome.error)
        return {name, ProbeStatus::failed(*outcome.error), elapsed};
    if (outcome.ipv4 + outcome.ipv6 < 1)
        return {name, ProbeStatus::failed(QStringLiteral("resolved to no addresses")), elapsed};
    const QString families = outcome.ipv4 > 0 && outcome.ipv6 > 0 ? QStringLiteral("A + AAAA")
                           : outcome.ipv4 > 0                     ? QStringLiteral("A only")
                                                                  : QStringLiteral("AAAA only");
    bool nat64 = false;
    // Looks only at the addresses kept for printing, so a match beyond the fourth goes unnoticed.
    // Lowercasing is needed because the prefix comparison is case-sensitive.
    for (const auto& address : outcome.addresses)
        nat64 = nat64 || address.toLower().startsWith(QStringLiteral("64:ff9b:"));
    // The number is the full count, not the number of addresses listed after it: two IPv4 and four
    // IPv6 entries print "6 address(es), A + AAAA" followed by four addresses.
    QString text = QStringLiteral("%1 address(es), %2").arg(outcome.ipv4 + outcome.ipv6).arg(families);
    if (nat64)
        text += QStringLiteral(", well-known NAT64 prefix");
    text += QStringLiteral(": ") + outcome.addresses.join(QStringLiteral(", "));
    return {name, ProbeStatus::ok(text), elapsed};
}

QCoro::Task<ProbeStage> probeDNS(QString host, Resolver resolver, Clock clock)
{
    // Shared ownership, because the detached thread and the call it posts may still hold the gate
    // after this coroutine has returned.
    auto gate = std::make_shared<ProbeGate<ProbeStage>>();
    const Clock::Instant start = clock.now();
    std::stop_source deadlineStop;
    std::function<ProbeStage()> onDeadline = [clock, start] {
        return ProbeStage{QStringLiteral("DNS"), ProbeStatus::failed(deadlineText(dnsDeadline)), elapsedMS(clock, start)};
    };
    // The deadline task is started before the lookup, so a resolver that never returns still leads
    // to a result.
    QCoro::Task<void> deadline = deliverAtDeadline(clock, dnsDeadline, gate, onDeadline, deadlineStop.get_token());

    // A thread of its own: a stuck resolver cannot be cancelled and must not hold a shared worker.
    // Its late outcome finds the gate done.
    std::thread([host, resolver, gate, clock, start] {
        ResolverOutcome outcome = resolver(host);
        // The resolver's thread doesn't touch the gate itself. The check and the delivery run
        // together in one call on the main thread, so nothing else there can deliver in between.
        postToMain([gate, outcome, clock, start] {
            if (!gate->done())
                gate->deliver(dnsStage(outcome, elapsedMS(clock, start)));
        });
    }).detach();

    // The order matters: the gate opens first, then the deadline is told to stop, and it is
    // awaited so that its task has ended before this coroutine's locals go. The result is taken
    // last.
    co_await gate->wait();
    deadlineStop.request_stop();
    co_await deadline;
    co_return gate->take();
}

QCoro::Task<ProbeStage> probeConnection(QString name, QString host, int port, Transport transport, QString okDetail, Clock clock,
                                        QList<QSslCertificate> extraTrustAnchors)
{
    // Checked before the narrowing to 16 bits below, where 65536 would turn into 0. No time is
    // given since no connection was tried.
    if (port < 0 || port > 65535)
        co_return ProbeStage{name, ProbeStatus::failed(QStringLiteral("invalid port")), std::nullopt};

    auto gate = std::make_shared<ProbeGate<ProbeStage>>();
    const Clock::Instant start = clock.now();
    // A socket can signal more than once, for instance an error after success, and the deadline
    // may already have delivered. Only the first outcome counts.
    const auto finish = [gate, name, clock, start](ProbeStatus status) {
        if (!gate->done())
            gate->deliver(ProbeStage{name, std::move(status), elapsedMS(clock, start)});
    };
    std::stop_source deadlineStop;
    std::function<ProbeStage()> onDeadline = [name, clock, start] {
        return ProbeStage{name, ProbeStatus::failed(deadlineText(connectionDeadline)), elapsedMS(clock, start)};
    };
    QCoro::Task<void> deadline = deliverAtDeadline(clock, connectionDeadline, gate, onDeadline, deadlineStop.get_token());

    std::unique_ptr<QTcpSocket, SocketDeleter> socket;
    if (transport == Transport::tls) {
        auto* tls = new QSslSocket;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // The extra certificates are added to the system's anchors and don't replace them, so a
        // publicly trusted server still passes.
        if (!extraTrustAnchors.isEmpty())
            configuration.addCaCertificates(extraTrustAnchors);
        tls->setSslConfiguration(configuration);
        // A TLS socket also signals a plain TCP connection. Waiting for `encrypted` means the
        // handshake has to complete before the stage counts as ok.
        QObject::connect(tls, &QSslSocket::encrypted, tls, [finish, okDetail] { finish(ProbeStatus::ok(okDetail)); });
        socket.reset(tls);
    } else {
        socket.reset(new QTcpSocket);
        QObject::connect(socket.get(), &QTcpSocket::connected, socket.get(),
                         [finish, okDetail] { finish(ProbeStatus::ok(okDetail)); });
    }
    QTcpSocket* raw = socket.get();
    // The socket is also the context object, so this connection ends with it and the captured raw
    // pointer is not used after its deletion.
    QObject::connect(raw, &QAbstractSocket::errorOccurred, raw, [finish, raw](QAbstractSocket::SocketError error) {
        // No route to the network is as close as Linux comes to a connection waiting for one.
        const QString suffix = error == QAbstractSocket::NetworkError ? QStringLiteral(" (waiting)") : QString();
        finish(ProbeStatus::failed(raw->errorString() + suffix));
    });
    // All handlers are connected by now, so a failure reported right away is not missed.
    if (transport == Transport::tls)
        static_cast<QSslSocket*>(raw)->connectToHostEncrypted(host, quint16(port));
    else
        raw->connectToHost(host, quint16(port));

    co_await gate->wait();
    // Closed as soon as there is an outcome: after a deadline the socket may still be connecting,
    // and it should not go on while the deadline task winds down.
    socket.reset();
    deadlineStop.request_stop();
    co_await deadline;
    co_return gate->take();
}

QCoro::Task<std::vector<ProbeStage>> probeHTTPS(QUrl baseURL, HTTPSConfiguration configuration, Clock clock)
{
    struct Flags {
        // Unset means the observer was never called, which differs from false, a rejection.
        std::optional<bool> trustEvaluated;
        // Unset means no pin verdict was reached, or that pins are not enforced.
        std::optional<bool> pinMatched;
    };
    // Shared with the observer inside the session's configuration, so the values outlive whichever
    // side ends first.
    auto flags = std::make_shared<Flags>();
    const bool pinsEnforced = !configuration.pinnedKeyHashes.isEmpty();

    PinnedSession::Configuration sessionConfiguration;
    sessionConfiguration.pinnedKeyHashes = configuration.pinnedKeyHashes;
    sessionConfiguration.extraTrustAnchors = configuration.extraTrustAnchors;
    sessionConfiguration.appVersion = configuration.appVersion;
    sessionConfiguration.clock = clock;
    sessionConfiguration.resourceTimeout = httpsTimeout;
    sessionConfiguration.checkPins = pinsEnforced;
    // Sent once: a connection lost before the answer is the probe's failure.
    sessionConfiguration.sendEachRequestOnce = true;
    // With no pins the default trust decides alone and nothing is recorded.
    if (pinsEnforced)
        sessionConfiguration.handshakeObserver = [flags](bool trusted, std::optional<bool> pinMatched) {
            // A later handshake overwrites the trust result, but a pin verdict is replaced only by
            // another verdict, never cleared.
            flags->trustEvaluated = trusted;
            if (pinMatched)
                flags->pinMatched = pinMatched;
        };
    auto session = std::make_unique<PinnedSession>(sessionConfiguration);

    URLRequest request;
    request.url = appendingPath(baseURL, healthPath);
    request.httpMethod = "GET";
    request.setValue("application/json", "Accept");
    request.timeoutInterval = httpsTimeout;

    const Clock::Instant start = clock.now();
    std::optional<HTTPResult> result;
    QString errorText;
    try {
        result = co_await session->cappedData(request, apiResponseCap);
    } catch (const URLError& error) {
        errorText = QStringLiteral("%1 [URLError %2]").arg(urlErrorDescription(error.code)).arg(error.number());
    } catch (const std::exception& error) {
        errorText = QString::fromUtf8(error.what());
    }
    // Taken before the session is destroyed, so closing it doesn't add to the reported time.
    const std::int64_t elapsed = elapsedMS(clock, start);
    const Flags recorded = *flags;
    session.reset();

    ProbeStage pin{QStringLiteral("SPKI pin"), ProbeStatus::notReached(), std::nullopt};
    // An unset verdict equals neither true nor false, so the stage stays "not reached" when the
    // request failed before the pins were compared.
    if (!pinsEnforced)
        pin.status = ProbeStatus::skipped(QStringLiteral("not enforced in this build"));
    else if (recorded.pinMatched == true)
        pin.status = ProbeStatus::ok(QStringLiteral("pinned CA key found in chain"));
    else if (recorded.pinMatched == false)
        pin.status = ProbeStatus::failed(QStringLiteral("no pinned CA key in chain, rejected (fail closed)"));

    ProbeStage http{QStringLiteral("HTTP"), ProbeStatus::notReached(), std::nullopt};
    // Any response counts as ok whatever its status code, because the stage asks whether an answer
    // came through: a 503 with a 12-byte body prints "HTTP 503, 12 bytes".
    if (result) {
        http.status = ProbeStatus::ok(
            QStringLiteral("HTTP %1, %2 bytes").arg(result->response.statusCode).arg(result->data.size()));
        http.elapsedMS = elapsed;
    } else if (recorded.pinMatched != false && recorded.trustEvaluated != false) {
        // Reached only if neither trust nor pins were rejected; unset flags pass, so a timeout
        // before the handshake is an HTTP failure. After a pin mismatch this stage stays "not
        // reached" and the pin stage alone carries the failure.
        http.status = ProbeStatus::failed(errorText);
        http.elapsedMS = elapsed;
    }
    // The pin comes first because it is decided during the handshake, before any HTTP answer, and
    // firstFailure goes by this order.
    co_return std::vector<ProbeStage>{pin, http};
}

} // namespace halvo::NetworkProbes
