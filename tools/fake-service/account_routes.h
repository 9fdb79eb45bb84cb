#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

namespace halvo {

struct FakeAnswer;

// The service's account routes with state: enrolment, sign-up (idempotent by its key) and
// sign-in, answering only as the service's tables do. Holds one demo account from the start.
class AccountRoutes {
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    // `demoKey` empty: a random key.
    explicit AccountRoutes(const QString& demoKey = {});

    // The answer of a stateful route, or none for any other request.
    std::optional<FakeAnswer> answer(const QByteArray& method, const QByteArray& path, const Headers& headers,
                                     const QByteArray& body);

    QString demoKey() const { return demoKey_; }
    QString demoAccountId() const { return demoAccountId_; }
    // Every credential issued so far is refused from now on.
    void revokeCredentials();
    // The account of this key or id (after normalising a key) is suspended; false when unknown.
    bool suspendAccount(const QString& keyOrId);
    // Back to the demo account alone, with no credential issued.
    void reset();

private:
    struct Account {
        QString id;
        bool suspended = false;
    };

    FakeAnswer enroll();
    FakeAnswer createAccount(const Headers& headers);
    FakeAnswer login(const Headers& headers, const QByteArray& body);
    // A credential the request carries that was never issued, or was revoked.
    bool refusedCredential(const Headers& headers) const;

    QString demoKey_;
    QString demoAccountId_;
    QHash<QString, Account> accounts_;          // by normalised key
    QHash<QString, bool> credentials_;          // issued credential -> revoked
    QHash<QString, QString> devices_;           // credential -> device id
    QHash<QString, QByteArray> idempotentBodies_; // Idempotency-Key -> the answer's body
};

} // namespace halvo
