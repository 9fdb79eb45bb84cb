#pragma once

#include "account_routes.h"
#include "catalogue_routes.h"
#include "key_material.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpServer>

#include <functional>

class QSslSocket;

namespace halvo {

// One scripted answer of a route.
struct FakeAnswer {
    enum class Action {
        respond,          // status line, headers and body
        drop,             // close the connection without answering
        dropAfterHeaders, // send the headers and half of the body, then close
        stall,            // never answer
        hold,             // wait for a release, then answer as the route would without this answer
    };
    Action action = Action::respond;
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool chunked = false; // no Content-Length; the body in chunked transfer coding
    int delayMs = 0;

    static FakeAnswer fromJson(const QJsonObject& json);
};

// The HTTPS server: answers each "METHOD path" with its scripted answers in turn (the last one
// repeats), the health probe by default, anything else with 404. Listens on 127.0.0.1 only.
class FakeService : public QTcpServer {
    Q_OBJECT
public:
    explicit FakeService(KeyMaterial keys, const QString& demoKey = {}, QObject* parent = nullptr);

    bool start(quint16 port);

    void setRoute(const QByteArray& method, const QByteArray& path, QList<FakeAnswer> answers);
    // The route's next requests get these answers, one each, before any scripted or stateful
    // answer; then it answers as it did before.
    void answerNext(const QByteArray& method, const QByteArray& path, QList<FakeAnswer> answers);
    // Later handshakes send these certificates after its own chain (as a man in the middle could).
    void appendToChain(const QList<QSslCertificate>& certificates) { keys_.servedChain += certificates; }
    // Also returns the account routes to the demo account alone.
    void reset();
    AccountRoutes& accounts() { return accounts_; }
    // The next `count` requests a stateful route answers are acted on, then their connection is
    // dropped without the answer (a lost answer).
    void dropAfterActing(const QByteArray& method, const QByteArray& path, int count = 1);
    // The demo announcements answer as the edge's fallback copy (from the next reset on).
    void setEdgeFallback(bool on) { edgeFallback_ = on; }
    // The node list, the exit address and the tunnel configuration ask for a signed-in session
    // as the account routes do (unless a test scripted them), as the service itself does. Off,
    // they answer anyone. Until the next reset, which goes back to the default.
    void setRequiresSessions(bool on) { requiresSessions_ = on; }
    void setRequiresSessionsByDefault(bool on) { requiresSessions_ = requiresSessionsByDefault_ = on; }
    // Requests held by a "hold" answer are answered now, as their routes answer without it.
    void release();
    QJsonArray requests() const { return requests_; }
    // Calls back once `count` requests have arrived (at once when they already have).
    void whenRequests(int count, std::function<void()> callback);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection;
    void readFrom(Connection* c);
    void handle(Connection* c, const QByteArray& method, const QByteArray& target,
                const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& body);
    void dispatch(Connection* c, const QByteArray& method, const QByteArray& path,
                  const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& body, bool keepAlive);
    void answer(Connection* c, const FakeAnswer& a, bool keepAlive);
    FakeAnswer next(const QByteArray& method, const QByteArray& path);
    FakeAnswer demoTunnelConfig(const QByteArray& body);

    KeyMaterial keys_;
    AccountRoutes accounts_; // answers what no scripted route answers
    QHash<QByteArray, QList<FakeAnswer>> routes_;
    QHash<QByteArray, QList<FakeAnswer>> nextAnswers_; // "METHOD path" -> answers taken first, once each
    QHash<QByteArray, int> dropAfterActing_;           // "METHOD path" -> answers still to drop
    QJsonArray requests_;
    CatalogueRoutes catalogue_; // the demo node list, exit address and probe listeners
    int connections_ = 0;
    bool edgeFallback_ = false;
    bool requiresSessions_ = false;
    bool requiresSessionsByDefault_ = false;
    QSet<QByteArray> scripted_; // "METHOD path" a test scripted since the last reset
    QList<std::pair<int, std::function<void()>>> waiters_;
    struct Held {
        Connection* connection;
        QPointer<QSslSocket> socket; // the connection is gone with it
        QByteArray method, path, body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        bool keepAlive;
    };
    QList<Held> held_;
};

} // namespace halvo
