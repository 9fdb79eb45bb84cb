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

// The service's account routes with state: enrolment, sign-up (idempotent by its key), sign-in,
// and for a signed-in session the account, its key change and its devices, answering only as the
// service's tables do. Holds one demo account (with two more demo devices) from the start.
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
    // Every access token issued so far is answered 401 "token_expired" from now on.
    void expireTokens();
    // The prepared key of this key's or id's account becomes its key, as when a confirm reached
    // the service but its answer was lost; false when the account is unknown or has no prepared key.
    bool commitKeyChange(const QString& keyOrId);
    // Another device changes the account's key (prepare and confirm in one step): every session
    // ends with "session_revoked_key_rotated". Returns the new key, or empty for an unknown account.
    QString changeKeyElsewhere(const QString& keyOrId);
    // Another device deletes the account: every session ends with "account_deleted".
    bool deleteAccountElsewhere(const QString& keyOrId);
    // The refusal the service gives a request of a signed-in session: a refused credential, a
    // missing, unknown, ended or expired token, a deleted or suspended account; none when the
    // session is good.
    std::optional<FakeAnswer> sessionRefusal(const Headers& headers) const;
    // Back to the demo account alone, with no credential issued.
    void reset();

private:
    struct Device {
        QString id;
        QString label;
        QString platform;
        QString createdAt;
    };
    struct Account {
        QString id;
        bool suspended = false;
        QString pendingKey;      // normalised; issued by prepare
        QString committedKey;    // normalised; the key the last confirm made current
        qint64 changedAtMs = -1; // when that confirm ran
        QList<Device> devices;
    };
    struct Session {
        QString accountId;
        QString deviceId;
        QString endedCode; // the 401 code once the service ended it
        bool expired = false;
    };

    FakeAnswer enroll();
    FakeAnswer createAccount(const Headers& headers);
    FakeAnswer login(const Headers& headers, const QByteArray& body);
    // A credential the request carries that was never issued, or was revoked.
    bool refusedCredential(const Headers& headers) const;
    // The routes of a signed-in session; none for a path they do not serve.
    std::optional<FakeAnswer> signedIn(const QByteArray& method, const QByteArray& path, const Headers& headers,
                                       const QByteArray& body);
    FakeAnswer deleteAccount(const QString& key, Session& session, const QByteArray& body);
    FakeAnswer prepareKeyChange(const QString& key, const QByteArray& body);
    FakeAnswer confirmKeyChange(const QString& key, const QString& token, const QByteArray& body);
    // Makes the account's prepared key current and ends its sessions but `keptToken`'s; how many ended.
    int commit(const QString& key, const QString& keptToken);
    FakeAnswer listDevices(const QString& key, const Session& session);
    FakeAnswer changeDevice(const QByteArray& method, const QString& key, const Session& session, const QString& id,
                            const QByteArray& body);
    // Ends every session of the account (but `except`) with a 401 code; returns how many.
    int endSessions(const QString& accountId, const QString& code, const QString& except = {}, const QString& deviceId = {});
    QString keyOfAccount(const QString& accountId) const;
    // The normalised key of the account of this key or id; empty when unknown.
    QString findAccount(const QString& keyOrId) const;

    QString demoKey_;
    QString demoAccountId_;
    QHash<QString, Account> accounts_;            // by normalised key
    QHash<QString, Session> sessions_;            // by access token
    QHash<QString, bool> credentials_;            // issued credential -> revoked
    QHash<QString, QString> devices_;             // credential -> device id
    QHash<QString, QByteArray> idempotentBodies_; // Idempotency-Key -> the answer's body
};

} // namespace halvo
