#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

#include <memory>
#include <optional>

class QNetworkReply;

namespace halvo {

// The base64 SHA-256 of a DER SubjectPublicKeyInfo, for keys that can be pinned (EC P-256 or
// P-384, RSA 2048 or 4096 bits); none for any other key.
std::optional<QString> pinnedKeyHash(const QByteArray& subjectPublicKeyInfo);

// Decides whether a server is accepted: its chain passes OpenSSL's trust evaluation (the system's
// roots and the extra anchors, the host name checked) and the path that evaluation builds carries
// a pinned key. Logs the outcome under "pinning". Main thread only.
class PinnedTrust {
public:
    PinnedTrust(QSet<QString> pinnedKeyHashes, QList<QSslCertificate> extraTrustAnchors);
    ~PinnedTrust();
    PinnedTrust(const PinnedTrust&) = delete;
    PinnedTrust& operator=(const PinnedTrust&) = delete;

    // `sent` is the chain as the server sent it, leaf first. A reused connection presenting the
    // chain accepted last for the same host was checked when it was made.
    bool chainIsPinned(const QList<QSslCertificate>& sent, const QString& host, bool reusedConnection);

private:
    struct Store;
    std::unique_ptr<Store> store_;
    QSet<QString> pins_;
    QList<QSslCertificate> acceptedChain_;
    QString acceptedHost_;
};

// The certificate chain the reply's server sent, leaf first (empty before the handshake), read
// into `scratch`: QNetworkReply::sslConfiguration() builds a new default configuration on every
// call, which shows in the per-request cost. It reaches the protected
// QNetworkReply::sslConfigurationImplementation(), which the public call wraps; a test holds the
// two equal.
QList<QSslCertificate> peerCertificateChain(const QNetworkReply& reply, QSslConfiguration& scratch);

} // namespace halvo
