#include "services/networking/pinned_session.h"

#include "services/networking/pinned_trust.h"
#include "services/networking/pinning_log.h"
#include "services/networking/url_error.h"
#include "shared/build_settings.h"
#include "shared/build_settings_values.h"
#include "store/cancellation.h"
#include "store/wakeup.h"

#include <QFile>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QThreadPool>

#include <cstring>

namespace halvo {

namespace {

// Replies buffer at most this much before the reader takes it, so an oversized body costs
// about the cap.
constexpr qint64 readBufferSize = 256 * 1024;

// Stores and sends no cookies.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// The body of a request, readable once. When a connection closes before the answer, Qt's HTTP
// layer sends the request again on a new connection, after rewinding its body, and offers no
// switch to stop it; this body refuses to rewind, so Qt fails the request (ContentReSendError)
// instead. Random access, so Qt reads it as it sends instead of buffering a rewindable copy.
class OneShotBody final : public QIODevice {
public:
    OneShotBody(QByteArray data, QObject* parent) : QIODevice(parent), data_(std::move(data))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return data_.size(); }
    bool reset() override { return false; }
    bool seek(qint64 pos) override { return pos == at_ && QIODevice::seek(pos); }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        const qint64 n = std::min(max, data_.size() - at_);
        std::memcpy(out, data_.constData() + at_, size_t(n));
        at_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 at_ = 0;
};

URLError::Code codeFor(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return URLError::Code::cannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError: return URLError::Code::networkConnectionLost;
    case QNetworkReply::HostNotFoundError: return URLError::Code::cannotFindHost;
    case QNetworkReply::TimeoutError: return URLError::Code::timedOut;
    case QNetworkReply::OperationCanceledError: return URLError::Code::cancelled;
    case QNetworkReply::SslHandshakeFailedError: return URLError::Code::secureConnectionFailed;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError: return URLError::Code::notConnectedToInternet;
    case QNetworkReply::TooManyRedirectsError: return URLError::Code::httpTooManyRedirects;
    case QNetworkReply::InsecureRedirectError: return URLError::Code::badServerResponse;
    case QNetworkReply::ProxyAuthenticationRequiredError: return URLError::Code::userAuthenticationRequired;
    // Other socket failures (unreachable network, resources): the host could not be reached.
    case QNetworkReply::UnknownNetworkError: return URLError::Code::cannotConnectToHost;
    default: return URLError::Code::cannotConnectToHost; // proxy failures
    }
}

} // namespace

// One request in flight; shared by the reply's signal handlers, the watchdog and the awaiting
// coroutine.
struct PinnedRequestState {
    QPointer<QNetworkReply> reply;
    std::shared_ptr<Wakeup> finished = std::make_shared<Wakeup>();
    qint64 cap = 0;
    QByteArray body;
    std::optional<URLError::Code> failure; // decided here, not by the reply's own error
    bool chainChecked = false;
    bool sent = false; // the request went out on a connection
    std::function<Clock::Instant()> now;
    Clock::Instant started{};
    Clock::Instant lastActivity{};
    Clock::Duration idle{};
    Clock::Duration total{};

    Clock::Instant due() const { return std::min(lastActivity + idle, started + total); }
    bool ended() const { return finished->woken || failure.has_value(); }

    void fail(URLError::Code code)
    {
        if (!failure)
            failure = code;
        if (reply)
            reply->abort(); // emits finished
    }

    void readAvailable()
    {
        if (!reply || failure)
            return;
        for (qint64 available = reply->bytesAvailable(); available > 0; available = reply->bytesAvailable()) {
            const qint64 wanted = std::min<qint64>(available, cap - body.size() + 1);
            // The first chunk becomes the body as it is; later ones are appended.
            const qsizetype before = body.size();
            if (body.isEmpty())
                body = reply->read(wanted);
            else
                body += reply->read(wanted);
            if (body.size() > cap) {
                body.clear();
                fail(URLError::Code::dataLengthExceedsMaximum);
                return;
            }
            if (body.size() == before)
                return;
        }
    }
};

struct PinnedSession::Private : std::enable_shared_from_this<PinnedSession::Private> {
    Configuration configuration;
    std::unique_ptr<PinnedTrust> trust;
    std::unique_ptr<QNetworkAccessManager> manager;
    // Requests whose time-outs the one watchdog of the session keeps; it sleeps until the earliest
    // is due and ends once none is left.
    std::vector<std::weak_ptr<PinnedRequestState>> active;
    bool watchdogRunning = false;
    Clock::Instant watchdogWake{};
    std::stop_source watchdogStop;

    ~Private() { watchdogStop.request_stop(); }

    void watch(const std::shared_ptr<PinnedRequestState>& op);

    // Every request starts as a copy of this one: TLS, no redirects, cache, cookies or stored
    // credentials, HTTP/1.1, "X-App-Version".
    QNetworkRequest requestTemplate;
    // Filled with each reply's TLS state; made with the first request, since even an empty
    // configuration loads the TLS backend.
    std::optional<QSslConfiguration> replyTls;

    // With the first request, not with the session: the TLS backend it loads (libssl, the
    // system's trust settings, about 9 ms here) is meanwhile loaded on a pool thread.
    void prepareTls()
    {
        if (replyTls)
            return;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        if (!configuration.extraTrustAnchors.isEmpty())
            tls.addCaCertificates(configuration.extraTrustAnchors);
        replyTls = tls;
        requestTemplate.setSslConfiguration(tls);
    }

    bool replyIsPinned(const QNetworkReply& reply, bool reusedConnection)
    {
        if (!configuration.checkPins) {
            // Only reached once Qt's own trust evaluation passed.
            observe(true, std::nullopt);
            return true;
        }
        const bool pinned = trust->chainIsPinned(peerCertificateChain(reply, *replyTls), reply.url().host(), reusedConnection);
        observe(true, pinned);
        return pinned;
    }

    void observe(bool trusted, std::optional<bool> pinMatched) const
    {
        if (configuration.handshakeObserver)
            configuration.handshakeObserver(trusted, pinMatched);
    }
};

namespace {

// Fails each request with timedOut once it has made no progress for its time-out, or has run
// the session's whole-resource time-out.
QCoro::Task<void> watchdog(std::weak_ptr<PinnedSession::Private> weak, Clock clock, std::stop_token stop)
{
    try {
        for (;;) {
            Clock::Duration sleep{};
            {
                auto d = weak.lock();
                if (!d || stop.stop_requested())
                    co_return;
                const Clock::Instant now = clock.now();
                std::vector<std::shared_ptr<PinnedRequestState>> late;
                std::optional<Clock::Instant> earliest;
                std::erase_if(d->active, [&](const std::weak_ptr<PinnedRequestState>& weakOp) {
                    auto op = weakOp.lock();
                    if (!op || op->ended())
                        return true;
                    if (op->due() <= now) {
                        late.push_back(std::move(op));
                        return true;
                    }
                    earliest = std::min(earliest.value_or(op->due()), op->due());
                    return false;
                });
                if (!earliest)
                    d->watchdogRunning = false;
                else
                    d->watchdogWake = *earliest;
                for (const auto& op : late)
                    op->fail(URLError::Code::timedOut);
                if (!earliest)
                    co_return;
                sleep = *earliest - now;
            }
            co_await clock.sleep(sleep, stop);
        }
    } catch (const CancellationError&) {
    }
}

} // namespace

void PinnedSession::Private::watch(const std::shared_ptr<PinnedRequestState>& op)
{
    if (active.size() >= 64)
        std::erase_if(active, [](const std::weak_ptr<PinnedRequestState>& w) {
            auto o = w.lock();
            return !o || o->ended();
        });
    active.push_back(op);
    if (watchdogRunning && watchdogWake <= op->due())
        return;
    watchdogStop.request_stop();
    watchdogStop = std::stop_source();
    watchdogRunning = true;
    watchdogWake = op->due();
    watchdog(weak_from_this(), configuration.clock, watchdogStop.get_token());
}

namespace {

QCoro::Task<HTTPResult> send(std::shared_ptr<PinnedSession::Private> d, URLRequest request, qint64 cap, std::stop_token token)
{
    throwIfCancelled(token);
    // Plain http would bypass the pinning: refused, as the platform's transport security does.
    if (request.url.scheme().compare(u"https", Qt::CaseInsensitive) != 0)
        throw URLError(URLError::Code::appTransportSecurityRequiresSecureConnection);
    if (!request.url.isValid() || request.url.host().isEmpty())
        throw URLError(URLError::Code::badURL);

    d->prepareTls();
    QNetworkRequest qrequest = d->requestTemplate;
    qrequest.setUrl(request.url);
    for (const auto& [name, value] : request.headers)
        qrequest.setRawHeader(name, value);

    auto op = std::make_shared<PinnedRequestState>();
    op->cap = cap;
    op->now = d->configuration.clock.now;
    op->started = op->lastActivity = op->now();
    op->idle = request.timeoutInterval;
    op->total = d->configuration.resourceTimeout;
    const bool sendsBody = !request.httpBody.isEmpty() || request.httpMethod != "GET";
    QNetworkReply* reply = nullptr;
    if (sendsBody) {
        auto* body = new OneShotBody(std::move(request.httpBody), nullptr);
        qrequest.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
        reply = d->manager->sendCustomRequest(qrequest, request.httpMethod, body);
        body->setParent(reply);
    } else {
        reply = d->manager->get(qrequest);
    }
    op->reply = reply;
    reply->setReadBufferSize(readBufferSize);

    std::weak_ptr<PinnedSession::Private> session = d;
    const auto progress = [op] { op->lastActivity = op->now(); };
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [op, session](const QList<QSslError>&) {
        // Not ignored: the handshake fails and the request with it.
        HalvoLog::error(HalvoLog::pinning(), QStringLiteral("pinning: default trust evaluation failed — rejecting"));
        if (auto d = session.lock())
            d->observe(false, std::nullopt);
        if (!op->failure)
            op->failure = URLError::Code::secureConnectionFailed;
    });
    // A new connection: checked before any byte of the request goes out.
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [op, session] {
        auto d = session.lock();
        // After a send, a new connection for the same request is Qt about to send it again.
        if (d && d->configuration.sendEachRequestOnce && op->sent) {
            op->fail(URLError::Code::networkConnectionLost);
            return;
        }
        op->chainChecked = true;
        if (!d || !d->replyIsPinned(*op->reply, false))
            op->fail(URLError::Code::secureConnectionFailed);
    });
    // A reused connection was pinned when it was made; checked again before its answer is read.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [op, session, progress] {
        progress();
        if (op->chainChecked || op->failure)
            return;
        op->chainChecked = true;
        auto d = session.lock();
        if (!d || !d->replyIsPinned(*op->reply, true))
            op->fail(URLError::Code::secureConnectionFailed);
    });
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [op] { op->sent = true; });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [op, progress] {
        progress();
        op->readAvailable();
    });
    // A reply without an outgoing body reports no upload progress.
    if (sendsBody)
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, progress);
    QObject::connect(reply, &QNetworkReply::finished, reply, [op] {
        op->readAvailable();
        // Resumed from the event loop, never inside the reply's own signal.
        postToMain([w = op->finished] { w->wake(); });
    });

    d->watch(op);

    struct Cleanup {
        std::shared_ptr<PinnedRequestState> op;
        ~Cleanup()
        {
            if (QNetworkReply* r = op->reply) {
                op->failure = op->failure.value_or(URLError::Code::cancelled);
                r->abort();
                r->deleteLater();
            }
        }
    } cleanup{op};

    co_await WakeupAwaiter(op->finished, token);

    QNetworkReply* r = op->reply;
    if (op->failure)
        throw URLError(*op->failure);
    if (!r)
        throw URLError(URLError::Code::cancelled);
    const QNetworkReply::NetworkError error = r->error();
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The connection closed before the answer and the body refused to be sent again.
    if (error == QNetworkReply::ContentReSendError)
        throw URLError(URLError::Code::networkConnectionLost);
    // Errors from 200 up are HTTP answers (a 404, a 500): the answer is the result; a response
    // that could not be read is not.
    if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        throw URLError(codeFor(error));
    if (error == QNetworkReply::ProtocolFailure)
        throw URLError(URLError::Code::cannotParseResponse);
    if (error == QNetworkReply::ProtocolUnknownError)
        throw URLError(URLError::Code::unsupportedURL);
    if (!status.isValid())
        throw URLError(URLError::Code::badServerResponse);

    HTTPResult result;
    result.response.url = r->url();
    result.response.statusCode = status.toInt();
    for (const auto& [name, value] : r->rawHeaderPairs())
        result.response.headers.append({name, value});
    result.data = std::move(op->body);
    co_return result;
}

} // namespace

PinnedSession::PinnedSession(Configuration configuration) : d_(std::make_shared<Private>())
{
    d_->configuration = std::move(configuration);
    d_->trust = std::make_unique<PinnedTrust>(d_->configuration.pinnedKeyHashes, d_->configuration.extraTrustAnchors);
    QNetworkRequest& r = d_->requestTemplate;
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    r.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    r.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    if (!d_->configuration.appVersion.isEmpty())
        r.setRawHeader("X-App-Version", d_->configuration.appVersion.toUtf8());
    d_->manager = std::make_unique<QNetworkAccessManager>();
    d_->manager->setCookieJar(new NoCookieJar(d_->manager.get()));
    d_->manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

PinnedSession::~PinnedSession() = default;

const PinnedSession::Configuration& PinnedSession::configuration() const
{
    return d_->configuration;
}

void PinnedSession::cancelAll()
{
    const auto active = d_->active;
    for (const auto& weak : active)
        if (auto op = weak.lock(); op && !op->ended())
            op->fail(URLError::Code::cancelled);
}

QCoro::Task<HTTPResult> PinnedSession::cappedData(URLRequest request, qint64 cap, std::stop_token token)
{
    return send(d_, std::move(request), cap, std::move(token));
}

PinnedSession::Configuration PinnedSession::liveConfiguration(const BuildSettings& settings)
{
    Configuration c;
    for (const QString& pin : settings.pinnedKeyHashes)
        c.pinnedKeyHashes.insert(pin.trimmed());
    c.appVersion = settings.shortVersion;
    c.clock = Clock::liveValue();
#if HALVO_CFG_ALLOW_SETTINGS_OVERRIDE
    if (qEnvironmentVariableIsSet("HALVO_API_CA_CERTIFICATES")) {
        QFile file(qEnvironmentVariable("HALVO_API_CA_CERTIFICATES"));
        if (file.open(QIODevice::ReadOnly))
            c.extraTrustAnchors = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    }
#endif
    return c;
}

void PinnedSession::prepareTlsInBackground()
{
    QThreadPool::globalInstance()->start([] { QSslConfiguration::defaultConfiguration(); });
}

PinnedSession& PinnedSession::shared()
{
    // Never destroyed: requests may still be in flight when the process ends.
    static PinnedSession* session = new PinnedSession(liveConfiguration(BuildSettings::live()));
    return *session;
}

} // namespace halvo
