#include "services/networking/pinned_trust.h"

#include "services/networking/pinning_log.h"

#include "shared/halvo_log.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QNetworkReply>
#include <QSslSocket>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <type_traits>

namespace halvo {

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

// The configured extra anchors and the system's trusted roots, built on first use. The system's
// hashed certificate folder is read one issuer at a time; the whole default set (bundle file,
// folder and store) is loaded only when a chain does not verify without it, so the outcome is
// that of the whole set while a session that never needs it does not parse every root.
struct PinnedTrust::Store {
    QList<QSslCertificate> extraTrustAnchors;
    std::unique_ptr<X509_STORE, X509StoreFree> store;
    bool complete = false;

    X509_STORE* get()
    {
        if (!store) {
            store.reset(X509_STORE_new());
            if (!store)
                return nullptr;
            if (X509_LOOKUP* dir = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir()))
                X509_LOOKUP_add_dir(dir, nullptr, X509_FILETYPE_DEFAULT);
            for (const QSslCertificate& anchor : extraTrustAnchors)
                if (auto* x = static_cast<X509*>(anchor.handle()))
                    X509_STORE_add_cert(store.get(), x);
        }
        return store.get();
    }

    // Loads the whole default set; false when it already was.
    bool completeSet()
    {
        if (complete || !store)
            return false;
        complete = true;
        X509_STORE_set_default_paths(store.get());
        return true;
    }

    // The path from the leaf to a trusted root, or none.
    STACK_OF(X509) * verifiedPath(X509_STORE_CTX* ctx, X509* leaf, STACK_OF(X509) * untrusted, const QString& host)
    {
        X509_STORE_CTX_cleanup(ctx);
        if (X509_STORE_CTX_init(ctx, get(), leaf, untrusted) != 1)
            return nullptr;
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
        X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
        const QByteArray name = host.toUtf8();
        const bool named = QHostAddress().setAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1
                                                           : X509_VERIFY_PARAM_set1_host(param, name.constData(), 0) == 1;
        return named && X509_verify_cert(ctx) == 1 ? X509_STORE_CTX_get0_chain(ctx) : nullptr;
    }
};

PinnedTrust::PinnedTrust(QSet<QString> pinnedKeyHashes, QList<QSslCertificate> extraTrustAnchors)
    : store_(std::make_unique<Store>()), pins_(std::move(pinnedKeyHashes))
{
    store_->extraTrustAnchors = std::move(extraTrustAnchors);
}

PinnedTrust::~PinnedTrust() = default;

// Pins count only on the path the trust evaluation builds from the leaf to a trusted root, never
// on other certificates the server sent: anyone may send the service's public certificates beside
// a chain of their own.
bool PinnedTrust::chainIsPinned(const QList<QSslCertificate>& sent, const QString& host, bool reusedConnection)
{
    if (reusedConnection && !sent.isEmpty() && sent == acceptedChain_ && host == acceptedHost_)
        return true; // its handshake was accepted and logged
    auto* leaf = sent.isEmpty() || QSslSocket::activeBackend() != u"openssl" ? nullptr : static_cast<X509*>(sent.first().handle());
    std::unique_ptr<STACK_OF(X509), X509StackFree> untrusted(sk_X509_new_null());
    std::unique_ptr<X509_STORE_CTX, X509StoreCtxFree> ctx(X509_STORE_CTX_new());
    X509_STORE* trusted = store_->get();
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
            if (hash && pins_.contains(*hash))
                return true;
        }
        return false;
    };
    STACK_OF(X509)* path = store_->verifiedPath(ctx.get(), leaf, untrusted.get(), host);
    bool pinned = carriesPin(path);
    // With the whole default set the evaluation may build another path: decide on that one.
    if (!pinned && store_->completeSet()) {
        path = store_->verifiedPath(ctx.get(), leaf, untrusted.get(), host);
        pinned = carriesPin(path);
    }
    if (!path || sk_X509_num(path) == 0) {
        HalvoLog::error(HalvoLog::pinning(), QStringLiteral("pinning: default trust evaluation failed — rejecting"));
        return false;
    }
    if (pinned) {
        acceptedChain_ = sent;
        acceptedHost_ = host;
        if (!reusedConnection)
            HalvoLog::debug(HalvoLog::pinning(), QStringLiteral("pinning: pinned SPKI found in chain — accepting"));
        return true;
    }
    HalvoLog::error(HalvoLog::pinning(), QStringLiteral("pinning: no pinned SPKI in chain — rejecting (fail-closed)"));
    return false;
}

namespace {

struct ReplyTls : QNetworkReply {
    using QNetworkReply::sslConfigurationImplementation;
};
// A Qt that changes this member's shape stops the build here.
static_assert(
    std::is_same_v<decltype(&ReplyTls::sslConfigurationImplementation), void (QNetworkReply::*)(QSslConfiguration&) const>,
    "QNetworkReply::sslConfigurationImplementation changed: read the chain through sslConfiguration()");

} // namespace

QList<QSslCertificate> peerCertificateChain(const QNetworkReply& reply, QSslConfiguration& scratch)
{
    (reply.*&ReplyTls::sslConfigurationImplementation)(scratch);
    return scratch.peerCertificateChain();
}

} // namespace halvo
