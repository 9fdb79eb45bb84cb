#include "services/networking/pinned_session.h"

#include "services/networking/pinning_log.h"
#include "services/networking/url_error.h"
#include "shared/build_settings.h"
#include "shared/build_settings_values.h"
#include "store/cancellation.h"
#include "store/wakeup.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <mutex>

namespace halvo {

namespace {

// Replies buffer at most this much before the reader takes it, so an oversized body costs
// about the cap.
constexpr qint64 readBufferSize = 256 * 1024;

bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

std::optional<QByteArray> headerValue(const HTTPHeaders& headers, const QByteArray& field)
{
    for (const auto& [name, value] : headers)
        if (sameName(name, field))
            return value;
    return std::nullopt;
}

// Stores and sends no cookies.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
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

void URLRequest::setValue(const QByteArray& value, const QByteArray& field)
{
    headers.removeIf([&](const auto& h) { return sameName(h.first, field); });
    headers.append({field, value});
}

std::optional<QByteArray> URLRequest::value(const QByteArray& field) const
{
    return headerValue(headers, field);
}

URLRequest URLRequest::api(const QUrl& url, const QByteArray& method, const std::optional<QByteArray>& jsonBody)
{
    URLRequest r;
    r.url = url;
    r.httpMethod = method;
    r.timeoutInterval = std::chrono::seconds(15);
    r.setValue("application/json", "Accept");
    if (jsonBody) {
        r.setValue("application/json", "Content-Type");
        r.httpBody = *jsonBody;
    }
    return r;
}

std::optional<QByteArray> HTTPURLResponse::value(const QByteArray& field) const
{
    return headerValue(headers, field);
}

std::optional<QString> pinnedKeyHash(const QByteArray& subjectPublicKeyInfo)
{
    // The DER forms the pins may name: EC P-256, EC P-384, RSA 2048 and RSA 4096 (exponent 65537),
    // each with its fixed prefix and length. Any other key never matches.
    struct Form {
        QByteArray prefix;
        qsizetype size;
    };
    static const Form forms[] = {
        {QByteArray::fromHex("3059301306072a8648ce3d020106082a8648ce3d030107034200"), 91},
        {QByteArray::fromHex("3076301006072a8648ce3d020106052b81040022036200"), 120},
        {QByteArray::fromHex("30820122300d06092a864886f70d01010105000382010f00"), 294},
        {QByteArray::fromHex("30820222300d06092a864886f70d01010105000382020f00"), 550},
    };
    const bool pinnable = std::any_of(std::begin(forms), std::end(forms), [&](const Form& f) {
        return subjectPublicKeyInfo.size() == f.size && subjectPublicKeyInfo.startsWith(f.prefix);
    });
    if (!pinnable)
        return std::nullopt;
    return QString::fromLatin1(QCryptographicHash::hash(subjectPublicKeyInfo, QCryptographicHash::Sha256).toBase64());
}

namespace {

// The certificate's own SubjectPublicKeyInfo, encoded from its parsed form (no key encoder needed).
QByteArray subjectPublicKeyInfo(X509* certificate)
{
    X509_PUBKEY* key = X509_get_X509_PUBKEY(certificate);
    if (!key)
        return {};
    const int length = i2d_X509_PUBKEY(key, nullptr);
    if (length <= 0)
        return {};
    QByteArray der(length, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    return i2d_X509_PUBKEY(key, &out) == length ? der : QByteArray();
}

struct X509StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct X509StoreCtxFree {
    void operator()(X509_STORE_CTX* ctx) const { X509_STORE_CTX_free(ctx); }
};
struct X509StackFree {
    // The certificates belong to their QSslCertificate values.
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};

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
    QSslConfiguration tls;
    std::unique_ptr<QNetworkAccessManager> manager;
    // Requests whose time-outs the one watchdog of the session keeps; it sleeps until the earliest
    // is due and ends once none is left.
    std::vector<std::weak_ptr<PinnedRequestState>> active;
    bool watchdogRunning = false;
    Clock::Instant watchdogWake{};
    std::stop_source watchdogStop;

    ~Private() { watchdogStop.request_stop(); }

    void watch(const std::shared_ptr<PinnedRequestState>& op);

    // The configured extra anchors and the system's trusted roots, built on first use. The system's
    // hashed certificate folder is read one issuer at a time; the whole default set (bundle file,
    // folder and store) is loaded only when a chain does not verify without it, so the outcome is
    // that of the whole set while a session that never needs it does not parse every root.
    std::unique_ptr<X509_STORE, X509StoreFree> trustStore;
    bool trustStoreComplete = false;

    X509_STORE* store()
    {
        if (!trustStore) {
            trustStore.reset(X509_STORE_new());
            if (!trustStore)
                return nullptr;
            if (X509_LOOKUP* dir = X509_STORE_add_lookup(trustStore.get(), X509_LOOKUP_hash_dir()))
                X509_LOOKUP_add_dir(dir, nullptr, X509_FILETYPE_DEFAULT);
            for (const QSslCertificate& anchor : configuration.extraTrustAnchors)
                if (auto* x = static_cast<X509*>(anchor.handle()))
                    X509_STORE_add_cert(trustStore.get(), x);
        }
        return trustStore.get();
    }

    // Loads the whole default set; false when it already was.
    bool completeStore()
    {
        if (trustStoreComplete || !trustStore)
            return false;
        trustStoreComplete = true;
        X509_STORE_set_default_paths(trustStore.get());
        return true;
    }

    // Every request starts as a copy of this one: TLS, no redirects, cache, cookies or stored
    // credentials, HTTP/1.1, "X-App-Version".
    QNetworkRequest requestTemplate;
    // Filled with each reply's TLS state: QNetworkReply::sslConfiguration() builds a new default
    // configuration (with its default Diffie-Hellman parameters) on each call.
    QSslConfiguration replyTls;

    QList<QSslCertificate> peerChain(const QNetworkReply* reply)
    {
        struct ReplyTls : QNetworkReply {
            using QNetworkReply::sslConfigurationImplementation;
        };
        (reply->*&ReplyTls::sslConfigurationImplementation)(replyTls);
        return replyTls.peerCertificateChain();
    }

    // The chain and host accepted last: a reused connection presents them again.
    QList<QSslCertificate> acceptedChain;
    QString acceptedHost;

    // The path from the leaf to a trusted root, or none.
    STACK_OF(X509) * verifiedPath(X509_STORE_CTX* ctx, X509* leaf, STACK_OF(X509) * untrusted, const QString& host)
    {
        X509_STORE_CTX_cleanup(ctx);
        if (X509_STORE_CTX_init(ctx, store(), leaf, untrusted) != 1)
            return nullptr;
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
        X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
        const QByteArray name = host.toUtf8();
        const bool named = QHostAddress().setAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1
                                                           : X509_VERIFY_PARAM_set1_host(param, name.constData(), 0) == 1;
        return named && X509_verify_cert(ctx) == 1 ? X509_STORE_CTX_get0_chain(ctx) : nullptr;
    }

    // Pins count only on the path the trust evaluation builds from the leaf to a trusted root,
    // never on other certificates the server sent: anyone may send the service's public
    // certificates beside a chain of their own. Logs the outcome.
    bool chainIsPinned(const QList<QSslCertificate>& sent, const QString& host, bool reusedConnection)
    {
        if (reusedConnection && !sent.isEmpty() && sent == acceptedChain && host == acceptedHost)
            return true; // its handshake was accepted and logged
        auto* leaf = sent.isEmpty() || QSslSocket::activeBackend() != u"openssl"
                         ? nullptr
                         : static_cast<X509*>(sent.first().handle());
        std::unique_ptr<STACK_OF(X509), X509StackFree> untrusted(sk_X509_new_null());
        std::unique_ptr<X509_STORE_CTX, X509StoreCtxFree> ctx(X509_STORE_CTX_new());
        X509_STORE* trusted = store();
        if (!leaf || !untrusted || !ctx || !trusted) {
            HalvoLog::error(HalvoLog::pinning(), QStringLiteral("pinning: could not read the certificate chain — rejecting"));
            return false;
        }
        for (qsizetype i = 1; i < sent.size(); ++i)
            if (auto* x = static_cast<X509*>(sent[i].handle()))
                sk_X509_push(untrusted.get(), x);
        const auto carriesPin = [&](STACK_OF(X509) * path) {
            for (int i = 0; path && i < sk_X509_num(path); ++i) {
                const auto hash = pinnedKeyHash(subjectPublicKeyInfo(sk_X509_value(path, i)));
                if (hash && configuration.pinnedKeyHashes.contains(*hash))
                    return true;
            }
            return false;
        };
        STACK_OF(X509)* path = verifiedPath(ctx.get(), leaf, untrusted.get(), host);
        bool pinned = carriesPin(path);
        // With the whole default set the evaluation may build another path: decide on that one.
        if (!pinned && completeStore()) {
            path = verifiedPath(ctx.get(), leaf, untrusted.get(), host);
            pinned = carriesPin(path);
        }
        if (!path || sk_X509_num(path) == 0) {
            HalvoLog::error(HalvoLog::pinning(), QStringLiteral("pinning: default trust evaluation failed — rejecting"));
            return false;
        }
        if (pinned) {
            acceptedChain = sent;
            acceptedHost = host;
            if (!reusedConnection)
                HalvoLog::debug(HalvoLog::pinning(), QStringLiteral("pinning: pinned SPKI found in chain — accepting"));
            return true;
        }
        HalvoLog::error(HalvoLog::pinning(), QStringLiteral("pinning: no pinned SPKI in chain — rejecting (fail-closed)"));
        return false;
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

QCoro::Task<HTTPResult> send(std::shared_ptr<PinnedSession::Private> d, URLRequest request, qint64 cap,
                             std::stop_token token)
{
    throwIfCancelled(token);
    // Plain http would bypass the pinning: refused, as the platform's transport security does.
    if (request.url.scheme().compare(u"https", Qt::CaseInsensitive) != 0)
        throw URLError(URLError::Code::appTransportSecurityRequiresSecureConnection);
    if (!request.url.isValid() || request.url.host().isEmpty())
        throw URLError(URLError::Code::badURL);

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
    QNetworkReply* reply = sendsBody ? d->manager->sendCustomRequest(qrequest, request.httpMethod, request.httpBody)
                                     : d->manager->get(qrequest);
    op->reply = reply;
    reply->setReadBufferSize(readBufferSize);

    std::weak_ptr<PinnedSession::Private> session = d;
    const auto progress = [op] { op->lastActivity = op->now(); };
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [op](const QList<QSslError>&) {
        // Not ignored: the handshake fails and the request with it.
        HalvoLog::error(HalvoLog::pinning(), QStringLiteral("pinning: default trust evaluation failed — rejecting"));
        if (!op->failure)
            op->failure = URLError::Code::secureConnectionFailed;
    });
    // A new connection: checked before any byte of the request goes out.
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [op, session] {
        auto d = session.lock();
        op->chainChecked = true;
        if (!d || !d->chainIsPinned(d->peerChain(op->reply), op->reply->url().host(), false))
            op->fail(URLError::Code::secureConnectionFailed);
    });
    // A reused connection was pinned when it was made; checked again before its answer is read.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [op, session, progress] {
        progress();
        if (op->chainChecked || op->failure)
            return;
        op->chainChecked = true;
        auto d = session.lock();
        if (!d || !d->chainIsPinned(d->peerChain(op->reply), op->reply->url().host(), true))
            op->fail(URLError::Code::secureConnectionFailed);
    });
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
    d_->tls = QSslConfiguration::defaultConfiguration();
    d_->tls.setProtocol(QSsl::TlsV1_2OrLater);
    if (!d_->configuration.extraTrustAnchors.isEmpty())
        d_->tls.addCaCertificates(d_->configuration.extraTrustAnchors);
    d_->replyTls = d_->tls;
    QNetworkRequest& r = d_->requestTemplate;
    r.setSslConfiguration(d_->tls);
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    r.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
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

PinnedSession& PinnedSession::shared()
{
    // Never destroyed: requests may still be in flight when the process ends.
    static PinnedSession* session = new PinnedSession(liveConfiguration(BuildSettings::live()));
    return *session;
}

} // namespace halvo
