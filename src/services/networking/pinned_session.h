#pragma once

#include "services/networking/url_request.h"
#include "store/clock.h"

#include <QList>
#include <QSet>
#include <QSslCertificate>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

class QNetworkAccessManager;

namespace halvo {

struct BuildSettings;

// The cap every API answer is read with.
inline constexpr qint64 apiResponseCap = 4 * 1024 * 1024;

// The one HTTPS session of the process for the service and the rule-set downloads: no cache, no
// cookies, no stored credentials, redirects answered as they are, "X-App-Version" on every request,
// and a server accepted only when its chain passes the default trust evaluation and carries a
// pinned key (base64 SHA-256 of a SubjectPublicKeyInfo of an EC P-256/P-384 or RSA 2048/4096
// key). A refused server fails the request with secureConnectionFailed. A call of any method but
// GET puts its request on the wire at most once: a connection lost before the answer fails it with
// networkConnectionLost, and only the caller's retry rules send again (Qt itself may send a GET
// up to four times). Lives on the main thread.
class PinnedSession {
public:
    struct Configuration {
        QSet<QString> pinnedKeyHashes;
        // Certificates trusted besides the system's (the local stand-in's root in tests and the demo).
        QList<QSslCertificate> extraTrustAnchors;
        QString appVersion; // no "X-App-Version" when empty
        Clock clock;
        Clock::Duration resourceTimeout = std::chrono::seconds(60);
        // The diagnostics probe's own session: false accepts any chain that passes the default
        // trust evaluation. Every other session keeps it true, so an empty pin set refuses all.
        bool checkPins = true;
        // The diagnostics probe's own session: true puts each request on the wire at most once, a
        // GET too; a connection lost after it went out fails the call with networkConnectionLost
        // instead of Qt sending it again on a new connection.
        bool sendEachRequestOnce = false;
        // Told the outcome of each new connection's checks: whether the chain passed the default
        // trust evaluation and, when it did and pins are checked, whether it carries a pinned key.
        std::function<void(bool trusted, std::optional<bool> pinMatched)> handshakeObserver;
    };

    explicit PinnedSession(Configuration configuration);
    ~PinnedSession();
    PinnedSession(const PinnedSession&) = delete;
    PinnedSession& operator=(const PinnedSession&) = delete;

    // Sends the request and reads the body, failing with dataLengthExceedsMaximum as soon as it
    // would pass `cap` bytes. Any HTTP status is a normal result. Transport failures are
    // URLError; a stop request ends it with CancellationError.
    QCoro::Task<HTTPResult> cappedData(URLRequest request, qint64 cap, std::stop_token token = {});

    const Configuration& configuration() const;

    // Ends every request in flight with cancelled, whoever waits for it (the quit, so that no
    // request outlives the program's end).
    void cancelAll();

    // The process's session, built on first use from the live build settings and clock.
    static PinnedSession& shared();
    // Loads the TLS backend on a pool thread: the launch's first request, sent before its first
    // frame, then finds it ready instead of loading it on the main thread.
    static void prepareTlsInBackground();
    // The configuration of the live session (a development build also trusts the certificates in
    // the PEM file named by HALVO_API_CA_CERTIFICATES, for the local stand-in).
    static Configuration liveConfiguration(const BuildSettings& settings);

    struct Private;

private:
    std::shared_ptr<Private> d_;
};

// Free form of PinnedSession::cappedData.
inline QCoro::Task<HTTPResult> cappedData(PinnedSession& session, URLRequest request, qint64 cap, std::stop_token token = {})
{
    return session.cappedData(std::move(request), cap, std::move(token));
}

} // namespace halvo
