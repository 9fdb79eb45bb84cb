/*
 * Generates throwaway TLS keys and certificates by running the openssl command-line tool in a
 * temporary folder. makeKeyMaterial() builds either one self-signed leaf or a root, intermediate
 * and leaf, then loads the results into Qt types along with a pin for each key. The Maker's steps
 * hand data on through files named after each certificate, so a key must exist before its
 * certificate, and an issuer before what it signs. The first failure is kept in Maker::error and
 * turns later openssl calls into no-ops, so makeKeyMaterial() can run straight through and check
 * once near the end.
 */
#include "key_material.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace halvo {

namespace {

constexpr auto extensions = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[v3_ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[v3_int]
basicConstraints = critical,CA:TRUE,pathlen:0
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[v3_leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier = hash
)";

// Owns the folder and the first error. Destroying it removes the folder with its files.
struct Maker {
    QTemporaryDir dir;
    QString error;

    QString path(const QString& name) const { return dir.filePath(name); }

    // Arguments go to the program as a list with no shell between, so spaces in a name such as a
    // root's CN need no quoting.
    bool openssl(const QStringList& arguments)
    {
        if (!error.isEmpty())
            return false;
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral("openssl"), arguments);
        // Also covers a program that cannot be started, as waitForFinished() returns false then.
        // The limit is two minutes per command, which leaves room for generating large RSA keys.
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            error =
                QStringLiteral("openssl %1 failed: %2").arg(arguments.value(0), QString::fromLocal8Bit(p.readAllStandardError()));
            return false;
        }
        return true;
    }

    // Writes the key to "<name>.key". For RSA the digits after the prefix are the size: "rsa2048"
    // passes rsa_keygen_bits:2048. What follows the prefix is not checked here, so "rsax" is left
    // for openssl to reject.
    bool generateKey(const QString& name, const QString& keyType)
    {
        QStringList args{QStringLiteral("genpkey")};
        if (keyType == u"ec256")
            args << QStringLiteral("-algorithm") << QStringLiteral("EC") << QStringLiteral("-pkeyopt")
                 << QStringLiteral("ec_paramgen_curve:P-256");
        else if (keyType == u"ec384")
            args << QStringLiteral("-algorithm") << QStringLiteral("EC") << QStringLiteral("-pkeyopt")
                 << QStringLiteral("ec_paramgen_curve:P-384");
        else if (keyType == u"ec521")
            args << QStringLiteral("-algorithm") << QStringLiteral("EC") << QStringLiteral("-pkeyopt")
                 << QStringLiteral("ec_paramgen_curve:P-521");
        else if (keyType.startsWith(u"rsa"))
            args << QStringLiteral("-algorithm") << QStringLiteral("RSA") << QStringLiteral("-pkeyopt")
                 << QStringLiteral("rsa_keygen_bits:") + keyType.mid(3);
        else {
            error = QStringLiteral("unknown key type ") + keyType;
            return false;
        }
        return openssl(args << QStringLiteral("-out") << path(name + QStringLiteral(".key")));
    }

    // Random from 1 to 2^30 - 1, as the upper bound is exclusive. A fresh number makes it unlikely
    // that certificates from different runs, which share issuer names, also share a serial.
    QString serial() { return QString::number(QRandomGenerator::system()->bounded(1, 1 << 30)); }

    // Needs "<name>.key" and writes "<name>.pem", valid for 3 days. The section decides whether
    // the result is an authority or a server certificate.
    bool selfSigned(const QString& name, const QString& cn, const QString& section)
    {
        return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"), QStringLiteral("-config"),
                        path(QStringLiteral("ext.cnf")), QStringLiteral("-extensions"), section, QStringLiteral("-key"),
                        path(name + QStringLiteral(".key")), QStringLiteral("-subj"), QStringLiteral("/CN=") + cn,
                        QStringLiteral("-days"), QStringLiteral("3"), QStringLiteral("-sha256"), QStringLiteral("-set_serial"),
                        serial(), QStringLiteral("-out"), path(name + QStringLiteral(".pem"))});
    }

    // Works in two steps: a signing request made with the subject's own key, then a certificate
    // signed with the issuer's. The extensions are given in the second step because openssl x509
    // does not copy them from the request by default. The issuer's .pem and .key must already
    // exist.
    bool signedBy(const QString& name, const QString& issuer, const QString& cn, const QString& section)
    {
        return openssl({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-config"), path(QStringLiteral("ext.cnf")),
                        QStringLiteral("-key"), path(name + QStringLiteral(".key")), QStringLiteral("-subj"),
                        QStringLiteral("/CN=") + cn, QStringLiteral("-out"), path(name + QStringLiteral(".csr"))})
            && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path(name + QStringLiteral(".csr")),
                        QStringLiteral("-CA"), path(issuer + QStringLiteral(".pem")), QStringLiteral("-CAkey"),
                        path(issuer + QStringLiteral(".key")), QStringLiteral("-set_serial"), serial(), QStringLiteral("-days"),
                        QStringLiteral("3"), QStringLiteral("-sha256"), QStringLiteral("-extfile"), path(QStringLiteral("ext.cnf")),
                        QStringLiteral("-extensions"), section, QStringLiteral("-out"), path(name + QStringLiteral(".pem"))});
    }

    // Base64 of the SHA-256 over the DER public key, 44 characters for the 32-byte digest. It
    // comes from the key file, so it depends on the key and not on the certificate's serial or
    // dates.
    QString pin(const QString& name)
    {
        const QString out = path(name + QStringLiteral(".spki"));
        if (!openssl({QStringLiteral("pkey"), QStringLiteral("-in"), path(name + QStringLiteral(".key")), QStringLiteral("-pubout"),
                      QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"), out}))
            return {};
        return QString::fromLatin1(
            QCryptographicHash::hash(read(name + QStringLiteral(".spki")), QCryptographicHash::Sha256).toBase64());
    }

    QByteArray read(const QString& file)
    {
        QFile f(path(file));
        if (!f.open(QIODevice::ReadOnly)) {
            // An earlier openssl failure is usually why the file is missing, so its message is
            // kept instead of this one.
            if (error.isEmpty())
                error = QStringLiteral("cannot read ") + file;
            return {};
        }
        return f.readAll();
    }
};

} // namespace

// Returns nothing on failure and writes the reason to *error, which must therefore not be null. On
// success *error is left as it was.
std::optional<KeyMaterial> makeKeyMaterial(const QString& keyType, bool selfSigned, QString* error)
{
    Maker m;
    if (!m.dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return std::nullopt;
    }
    {
        // The block around this file closes it, and so flushes it to disk, before the first
        // openssl command reads it.
        QFile cnf(m.path(QStringLiteral("ext.cnf")));
        if (!cnf.open(QIODevice::WriteOnly) || cnf.write(extensions) < 0) {
            *error = QStringLiteral("cannot write the extension file");
            return std::nullopt;
        }
    }
    KeyMaterial km;
    const QString leafCN = QStringLiteral("127.0.0.1");
    if (selfSigned) {
        // The result of the chain is dropped because a failed step has already set m.error. The
        // certificate gets the leaf section even though it signs itself, so it is not an
        // authority.
        m.generateKey(QStringLiteral("leaf"), keyType) && m.selfSigned(QStringLiteral("leaf"), leafCN, QStringLiteral("v3_leaf"));
        km.leafPin = m.pin(QStringLiteral("leaf"));
        // The leaf is its own trust anchor here, so the same PEM serves as root and as served
        // chain. The intermediate and root pins are not set in this branch.
        km.rootPem = m.read(QStringLiteral("leaf.pem"));
        km.servedChain = QSslCertificate::fromData(km.rootPem, QSsl::Pem);
    } else {
        // The order matters: the root must exist before it signs the intermediate, and the
        // intermediate before it signs the leaf. The && stops at the first failure.
        m.generateKey(QStringLiteral("root"), keyType) && m.generateKey(QStringLiteral("int"), keyType)
            && m.generateKey(QStringLiteral("leaf"), keyType)
            && m.selfSigned(QStringLiteral("root"), QStringLiteral("Halvo Stand-in Root"), QStringLiteral("v3_ca"))
            && m.signedBy(QStringLiteral("int"), QStringLiteral("root"), QStringLiteral("Halvo Stand-in Intermediate"),
                          QStringLiteral("v3_int"))
            && m.signedBy(QStringLiteral("leaf"), QStringLiteral("int"), leafCN, QStringLiteral("v3_leaf"));
        km.leafPin = m.pin(QStringLiteral("leaf"));
        km.intermediatePin = m.pin(QStringLiteral("int"));
        km.rootPin = m.pin(QStringLiteral("root"));
        km.rootPem = m.read(QStringLiteral("root.pem"));
        // Leaf first, then its issuer, the order TLS expects. The root is not sent; it is handed
        // over in rootPem for the client to trust.
        km.servedChain = QSslCertificate::fromData(m.read(QStringLiteral("leaf.pem")) + m.read(QStringLiteral("int.pem")),
                                                   QSsl::Pem);
    }
    const QByteArray keyPem = m.read(QStringLiteral("leaf.key"));
    // QSslKey has to be told the algorithm. The types accepted by generateKey() begin with "ec" or
    // "rsa", so the prefix is enough.
    km.leafKey = QSslKey(keyPem, keyType.startsWith(u"ec") ? QSsl::Ec : QSsl::Rsa, QSsl::Pem);
    // Catches files that exist but that Qt cannot parse, since those leave a null key or an empty
    // list without setting an error.
    if (m.error.isEmpty() && (km.leafKey.isNull() || km.servedChain.isEmpty()))
        m.error = QStringLiteral("generated key material does not load");
    if (!m.error.isEmpty()) {
        *error = m.error;
        return std::nullopt;
    }
    return km; // the temporary folder, private keys included, goes away here
}

} // namespace halvo
