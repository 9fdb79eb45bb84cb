#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <optional>

namespace halvo {

// The stand-in's identity, made fresh at every start with the openssl command line and kept only
// in memory: a root, an intermediate and a leaf for 127.0.0.1 (or one self-signed leaf).
struct KeyMaterial {
    QSslKey leafKey;
    QList<QSslCertificate> servedChain; // leaf first, as sent in the handshake
    QByteArray rootPem;                 // the certificate a client trusts
    // Base64 SHA-256 of each certificate's SubjectPublicKeyInfo, computed by openssl.
    QString leafPin;
    QString intermediatePin;
    QString rootPin;
};

// keyType: "ec256", "ec384", "ec521", "rsa2048", "rsa3072" or "rsa4096".
std::optional<KeyMaterial> makeKeyMaterial(const QString& keyType, bool selfSigned, QString* error);

} // namespace halvo
