#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <memory>
#include <utility>

namespace halvo::test {

// One scripted answer of the local service stand-in.
struct FakeAnswer {
    enum class Action { respond, drop, dropAfterHeaders, stall, hold };
    Action action = Action::respond;
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    qint64 bodySize = -1; // a body of this many 'a' bytes, made by the service
    bool chunked = false;
    int delayMs = 0;

    static FakeAnswer json(int status, const QByteArray& body);
    static FakeAnswer ofSize(qint64 bytes, bool chunked = false);
    static FakeAnswer dropped() { return FakeAnswer{Action::drop}; }
    static FakeAnswer droppedMidBody() { return FakeAnswer{Action::dropAfterHeaders, 200, {}, QByteArray(4096, 'a')}; }
    static FakeAnswer stalled() { return FakeAnswer{Action::stall}; }
    // Waits for FakeService::release(), then answers as the route would without this answer.
    static FakeAnswer held() { return FakeAnswer{Action::hold}; }
    FakeAnswer& header(const QByteArray& name, const QByteArray& value)
    {
        headers.append({name, value});
        return *this;
    }

    QJsonObject toJson() const;
};

// The local HTTPS stand-in of the service (tools/fake-service) in a child process, on an
// ephemeral port of 127.0.0.1, with a key pair made when it starts. It ends with the fixture.
class FakeService {
public:
    struct Options {
        QString keyType = QStringLiteral("ec256"); // ec256, ec384, ec521, rsa2048, rsa3072, rsa4096
        bool selfSigned = false;                   // one self-signed leaf instead of a chain
    };

    FakeService();
    explicit FakeService(Options options);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    bool isRunning() const;
    QUrl url() const { return url_; }            // "https://127.0.0.1:PORT"
    QUrl url(const QString& path) const;         // the base URL with a path
    QString leafPin() const { return leafPin_; } // base64 SHA-256 of the SubjectPublicKeyInfo
    QString intermediatePin() const { return intermediatePin_; }
    QString rootPin() const { return rootPin_; }
    QList<QSslCertificate> trustAnchors() const { return anchors_; } // its root (or its self-signed leaf)
    QList<QSslCertificate> servedChain() const { return chain_; }    // what its handshake sends, leaf first
    // Later handshakes also send these certificates after its own chain.
    bool appendToChain(const QList<QSslCertificate>& certificates);

    // Scripts the answers of "METHOD path" (the last one repeats).
    void route(const QByteArray& method, const QString& path, const QList<FakeAnswer>& answers);
    // The route's next requests get these answers, one each, before any scripted or stateful
    // answer; then it answers as it did before.
    void answerNext(const QByteArray& method, const QString& path, const QList<FakeAnswer>& answers);
    // Answers the requests that "held" answers hold, as their routes would without them.
    void release();
    // Also returns the stateful routes to the demo account alone, with no credential issued.
    void reset();
    // The stateful routes (enrolment, sign-up, sign-in) and their demo account.
    QString demoKey() const { return demoKey_; }
    QString demoAccountId() const { return demoAccountId_; }
    void revokeCredentials();
    // Every access token issued so far is answered 401 "token_expired".
    void expireTokens();
    // The node list, the exit address and the tunnel configuration answer only a signed-in
    // session (401 "token_missing" to an anonymous request), as the service does; until reset.
    void requireSessions(bool on = true);
    // The stateful route acts on its next `count` requests, then drops them unanswered.
    void dropAfterActing(const QByteArray& method, const QString& path, int count = 1);
    // Empty: the demo account.
    bool suspendAccount(const QString& keyOrId = {});
    // The account's prepared key becomes its key, as when a confirm reached the service but its
    // answer was lost (empty: the demo account); false without a prepared key.
    bool commitKeyChange(const QString& keyOrId = {});
    // Another device changes the account's key (empty: the demo account's), ending its sessions as
    // "session_revoked_key_rotated"; returns the new key (empty when the account is unknown).
    QString changeKeyElsewhere(const QString& keyOrId = {});
    // Another device deletes the account, ending its sessions as "account_deleted".
    bool deleteAccountElsewhere(const QString& keyOrId = {});
    // The requests received so far: {"method","target","headers":{lower-case name: value},"connection"
    // (its number, from 1),"bodyBase64"}.
    QJsonArray requests();
    // Runs the event loop until the service has received `count` requests (false after 20 s).
    bool waitForRequests(int count);

private:
    QJsonObject command(QJsonObject command, bool spinEventLoop = false);
    void routeCommand(const char* op, const QByteArray& method, const QString& path, const QList<FakeAnswer>& answers);
    bool accountCommand(const char* op, const QString& keyOrId);
    QJsonObject readReply(qint64 id, bool spinEventLoop);

    std::unique_ptr<QProcess> process_;
    QByteArray output_;
    qint64 nextId_ = 1;
    QUrl url_;
    QString leafPin_, intermediatePin_, rootPin_;
    QString demoKey_, demoAccountId_;
    QList<QSslCertificate> anchors_;
    QList<QSslCertificate> chain_;
};

} // namespace halvo::test
