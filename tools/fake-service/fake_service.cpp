/*
 * Runs a small HTTPS/1.1 server whose answers can be scripted. Bytes from a socket gather in its
 * Connection until readFrom() can cut out a whole request; handle() records it and wakes waiters,
 * dispatch() chooses an answer, and answer() writes it or breaks the connection on purpose. The
 * Connection's busy flag keeps answers in request order: while it is set, later requests stay in
 * the buffer, and whoever clears it must call readFrom() again. The route tables are keyed by
 * "METHOD path" and are rebuilt by reset(), which the constructor also runs. Everything is driven
 * by Qt signals and timers, with no locking.
 */
#include "fake_service.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <utility>

namespace halvo {

namespace {

constexpr auto healthPath = "/api/v1/health/probe";
constexpr auto tunnelConfigPath = "/api/v1/auth/config";
constexpr auto announcementsPath = "/api/v1/announcements";

// Two demo announcements: an inline notice linking to the web domain, and a catalogue
// maintenance whose window starts an hour after the service did.
QByteArray demoAnnouncements()
{
    // The window is fixed when the body is built, not when it is requested. Built by a reset at
    // 10:00 UTC, it runs from 11:00 to 13:00 in every answer until the next reset.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QJsonObject notice{
        {QStringLiteral("id"), QStringLiteral("demo-notice")},
        {QStringLiteral("type"), QStringLiteral("info")},
        {QStringLiteral("source"), QStringLiteral("inline")},
        {QStringLiteral("title"), QJsonObject{{QStringLiteral("en"), QStringLiteral("Welcome to Halvo")},
                                              {QStringLiteral("de"), QStringLiteral("Willkommen bei Halvo")}}},
        {QStringLiteral("body"), QJsonObject{{QStringLiteral("en"), QStringLiteral("See what is new in this version.")},
                                             {QStringLiteral("de"), QStringLiteral("Sieh dir an, was neu ist.")}}},
        {QStringLiteral("action"),
         QJsonObject{{QStringLiteral("label"), QJsonObject{{QStringLiteral("en"), QStringLiteral("What's new")}}},
                     {QStringLiteral("url"), QStringLiteral("https://halvo.app/whats-new")}}},
        {QStringLiteral("updated_at"), QStringLiteral("2026-01-01T00:00:00Z")},
    };
    const QJsonObject maintenance{
        {QStringLiteral("id"), QStringLiteral("demo-maintenance")},
        {QStringLiteral("type"), QStringLiteral("maintenance")},
        {QStringLiteral("source"), QStringLiteral("catalog")},
        {QStringLiteral("content_key"), QStringLiteral("maintenance.catalog")},
        {QStringLiteral("params"), QJsonObject{{QStringLiteral("region"), QStringLiteral("Frankfurt")}}},
        {QStringLiteral("severity"), QStringLiteral("high")},
        {QStringLiteral("window"), QJsonObject{{QStringLiteral("starts_at"), now.addSecs(3600).toString(Qt::ISODate)},
                                               {QStringLiteral("ends_at"), now.addSecs(3 * 3600).toString(Qt::ISODate)}}},
        {QStringLiteral("max_impressions"), 5},
        {QStringLiteral("resurface_after_seconds"), 3600},
    };
    const QJsonObject body{{QStringLiteral("announcements"), QJsonArray{notice, maintenance}}, {QStringLiteral("total"), 2}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// A status outside the list still yields a well-formed status line, for example "HTTP/1.1 418
// Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

// Is lenient on purpose of defaults: a missing or unknown action means respond, a missing status
// means 200, and a header entry that is not a two-element array gives empty strings rather than an
// error.
FakeAnswer FakeAnswer::fromJson(const QJsonObject& json)
{
    FakeAnswer a;
    const QString action = json.value(QStringLiteral("action")).toString(QStringLiteral("respond"));
    if (action == u"drop")
        a.action = Action::drop;
    else if (action == u"dropAfterHeaders")
        a.action = Action::dropAfterHeaders;
    else if (action == u"stall")
        a.action = Action::stall;
    else if (action == u"hold")
        a.action = Action::hold;
    a.status = json.value(QStringLiteral("status")).toInt(200);
    const QJsonArray headers = json.value(QStringLiteral("headers")).toArray();
    for (const QJsonValue& h : headers) {
        const QJsonArray pair = h.toArray();
        a.headers.append({pair.at(0).toString().toUtf8(), pair.at(1).toString().toUtf8()});
    }
    if (json.contains(QStringLiteral("bodyBase64")))
        a.body = QByteArray::fromBase64(json.value(QStringLiteral("bodyBase64")).toString().toLatin1());
    // Replaces a bodyBase64 given alongside it. It lets a script ask for a large body by length
    // alone: 100000 gives that many letters "a".
    if (json.contains(QStringLiteral("bodySize")))
        a.body = QByteArray(json.value(QStringLiteral("bodySize")).toInteger(), 'a');
    a.chunked = json.value(QStringLiteral("chunked")).toBool();
    a.delayMs = json.value(QStringLiteral("delayMs")).toInt();
    return a;
}

// Per-connection state, allocated in incomingConnection() and deleted when its socket is
// destroyed. Code that runs later must therefore check its own QPointer to the socket before it
// touches a Connection pointer.
struct FakeService::Connection {
    QPointer<QSslSocket> socket;
    QByteArray buffer;
    // Also left set after a stall or a closing answer, so that nothing more is parsed on that
    // connection.
    bool busy = false; // an answer is pending; later requests wait in the buffer
    int number = 0;    // counts the connections accepted, from 1
};

FakeService::FakeService(KeyMaterial keys, const QString& demoKey, QObject* parent)
    : QTcpServer(parent), keys_(std::move(keys)), accounts_(demoKey)
{
    // Fills the default routes before anything listens. The rule-set routes are left out at this
    // point, because their URL needs the port, and start() adds them.
    reset();
}

bool FakeService::start(quint16 port)
{
    // Has to come first: with port 0 the real port exists only after listen(), and the manifest
    // URL below is built from it. On failure no probe listeners are opened.
    if (!listen(QHostAddress::LocalHost, port))
        return false;
    catalogue_.start();
    CatalogueRoutes::installRuleSets(routes_, QStringLiteral("https://127.0.0.1:%1").arg(serverPort()));
    return true;
}

// Restores the routes, the request log, the scripting tables and the accounts. Waiters, held
// requests, open connections and the connection counter carry over, so a waiter registered earlier
// now counts from an empty log.
void FakeService::reset()
{
    routes_.clear();
    FakeAnswer health;
    health.headers = {{"Content-Type", "application/json"}};
    health.body = R"({"status":"ok"})";
    routes_.insert(QByteArray("GET ") + healthPath, {health});
    catalogue_.install(routes_);
    // False when called from the constructor. On later resets the port is known, and the routes
    // cleared above must be put back here because start() does not run again.
    if (isListening())
        CatalogueRoutes::installRuleSets(routes_, QStringLiteral("https://127.0.0.1:%1").arg(serverPort()));
    FakeAnswer announcements;
    announcements.headers = {{"Content-Type", "application/json"}};
    if (edgeFallback_)
        announcements.headers.append(std::pair<QByteArray, QByteArray>("X-Halvo-Announcements", "edge"));
    announcements.body = demoAnnouncements();
    routes_.insert(QByteArray("GET ") + announcementsPath, {announcements});
    requests_ = {};
    dropAfterActing_.clear();
    nextAnswers_.clear();
    scripted_.clear();
    // Drops a setting made for the current run only; setRequiresSessionsByDefault() changes the
    // value restored here.
    requiresSessions_ = requiresSessionsByDefault_;
    accounts_.reset();
}

void FakeService::dropAfterActing(const QByteArray& method, const QByteArray& path, int count)
{
    dropAfterActing_.insert(method + ' ' + path, count);
}

// Replaces the route's whole list. The key is also noted in scripted_, which exempts the route
// from the session check in dispatch(). An empty list makes the route answer 404.
void FakeService::setRoute(const QByteArray& method, const QByteArray& path, QList<FakeAnswer> answers)
{
    scripted_.insert(method + ' ' + path);
    routes_.insert(method + ' ' + path, std::move(answers));
}

// Appends, so repeated calls queue up behind answers not yet taken.
void FakeService::answerNext(const QByteArray& method, const QByteArray& path, QList<FakeAnswer> answers)
{
    nextAnswers_[method + ' ' + path].append(std::move(answers));
}

// The callback runs inside this call when the log is already long enough. Otherwise it runs once
// from handle(), after the request is logged and before it is answered.
void FakeService::whenRequests(int count, std::function<void()> callback)
{
    if (requests_.size() >= count)
        callback();
    else
        waiters_.append({count, std::move(callback)});
}

// Unless scripted: per node of the demo catalogue (automatic selection picks the one it
// recommends) the smallest configuration the application accepts, with a five-minute time to
// live; 404 for any other node, so every server the user can choose connects.
FakeAnswer FakeService::demoTunnelConfig(const QByteArray& body)
{
    // A body that is not a JSON object ends up as an undefined node, the same as a missing
    // node_id, and so selects the recommended node.
    const QJsonValue node = QJsonDocument::fromJson(body).object().value(QStringLiteral("node_id"));
    // A value that is present but not an integer becomes -1, which no node has: {"node_id":"7"}
    // gets the 404, while {"node_id":7} gets a configuration.
    const qint64 id = node.isNull() || node.isUndefined() ? CatalogueRoutes::recommendedNodeId() : node.toInteger(-1);
    FakeAnswer a;
    a.headers = {{"Content-Type", "application/json"}};
    if (!CatalogueRoutes::lists(id)) {
        a.status = 404;
        a.body = R"({"error":"node_unavailable"})";
        return a;
    }
    const QJsonObject config{
        {QStringLiteral("inbounds"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("tun")}}}},
        {QStringLiteral("outbounds"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("vless")},
                                                             {QStringLiteral("tag"), QStringLiteral("proxy")}}}},
        {QStringLiteral("route"), QJsonObject{{QStringLiteral("final"), QStringLiteral("proxy")}}},
    };
    a.body = QJsonDocument(QJsonObject{{QStringLiteral("config"), config},
                                       {QStringLiteral("ttl_seconds"), 300},
                                       {QStringLiteral("selected_node_id"), id}})
                 .toJson(QJsonDocument::Compact);
    return a;
}

// Answers leave the list until one remains, and that one repeats. With a 503 followed by a 200,
// the first request gets 503 and all later ones 200.
FakeAnswer FakeService::next(const QByteArray& method, const QByteArray& path)
{
    auto it = routes_.find(method + ' ' + path);
    if (it == routes_.end() || it->isEmpty()) {
        FakeAnswer notFound;
        notFound.status = 404;
        notFound.headers = {{"Content-Type", "application/json"}};
        notFound.body = R"({"error":"not_found"})";
        return notFound;
    }
    return it->size() > 1 ? it->takeFirst() : it->first();
}

void FakeService::incomingConnection(qintptr descriptor)
{
    // As a child of the server, the socket is also destroyed with it if it is still open then.
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Read afresh for each connection, which is how certificates added by appendToChain() reach
    // later handshakes and leave established ones alone.
    config.setLocalCertificateChain(keys_.servedChain);
    config.setPrivateKey(keys_.leafKey);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    // The parser below understands only textual HTTP/1.x, so HTTP/2 must not be negotiated.
    config.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
    socket->setSslConfiguration(config);
    auto* c = new Connection{socket, {}, false, ++connections_};
    connect(socket, &QSslSocket::readyRead, this, [this, c] { readFrom(c); });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // The Connection has to outlive every slot using it. Tying its deletion to the socket's
    // destruction, which deleteLater() postpones to the event loop, keeps it valid while
    // readFrom() is still on the stack after an abort.
    connect(socket, &QObject::destroyed, this, [c] { delete c; });
    connect(socket, &QSslSocket::sslErrors, socket, [socket] { socket->ignoreSslErrors(); });
    // A failed handshake may end without a disconnected signal, so an unconnected socket is
    // scheduled for deletion here. A second deleteLater() on the same object is harmless.
    connect(socket, &QAbstractSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
        if (socket->state() != QAbstractSocket::ConnectedState)
            socket->deleteLater();
    });
    socket->startServerEncryption();
}

// Called for new data and again whenever a pending answer is finished. It parses from the buffer,
// not the socket, so requests that arrived while the connection was busy are picked up then.
void FakeService::readFrom(Connection* c)
{
    if (!c->socket)
        return;
    c->buffer += c->socket->readAll();
    // One read can hold several pipelined requests. Handling one may set busy, which ends the loop
    // and leaves the rest buffered.
    while (!c->busy) {
        const qsizetype end = c->buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Splitting at the line feed leaves a carriage return at each line's end; the trimmed()
        // calls below remove it.
        const QList<QByteArray> lines = c->buffer.left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        QList<std::pair<QByteArray, QByteArray>> headers;
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
            headers.append({name, value});
        }
        // Waits for the full body without consuming anything, so the head is parsed again on the
        // next read. For "POST /a HTTP/1.1", "Content-Length: 5" and body "hello", end is 35 and
        // the request needs 35 + 4 + 5 = 44 bytes; with 42 it returns.
        if (c->buffer.size() < end + 4 + length)
            return;
        const QByteArray body = c->buffer.mid(end + 4, length);
        // Must happen before handle(): a waiter's callback can lead back into readFrom() through
        // release(), and the request would otherwise be parsed twice.
        c->buffer.remove(0, end + 4 + length);
        handle(c, requestLine.value(0), requestLine.value(1), headers, body);
    }
}

void FakeService::handle(Connection* c, const QByteArray& method, const QByteArray& target,
                         const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& body)
{
    // Routes are matched without the query, while the log keeps the full target:
    // "/api/v1/nodes?x=1" is looked up as "/api/v1/nodes".
    const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    bool keepAlive = true;
    QJsonObject headerObject;
    for (const auto& [name, value] : headers) {
        if (name.compare("connection", Qt::CaseInsensitive) == 0 && value.compare("close", Qt::CaseInsensitive) == 0)
            keepAlive = false;
        const QString key = QString::fromLatin1(name).toLower();
        const QString previous = headerObject.value(key).toString();
        // Names are lower-cased for the log, and a repeated header is joined in order, so two
        // values "a" and "b" are recorded as "a, b".
        headerObject.insert(key, previous.isEmpty() ? QString::fromUtf8(value)
                                                    : previous + QStringLiteral(", ") + QString::fromUtf8(value));
    }
    // Logged before an answer is chosen, so stalled, held and dropped requests count too. A held
    // request appears once, as release() re-enters at dispatch().
    requests_.append(QJsonObject{{QStringLiteral("method"), QString::fromLatin1(method)},
                                 {QStringLiteral("target"), QString::fromUtf8(target)},
                                 {QStringLiteral("headers"), headerObject},
                                 {QStringLiteral("connection"), c->number},
                                 {QStringLiteral("bodyBase64"), QString::fromLatin1(body.toBase64())}});
    for (qsizetype i = 0; i < waiters_.size();) {
        if (requests_.size() >= waiters_[i].first) {
            auto callback = std::move(waiters_[i].second);
            // Removed before the call because the callback may register another waiter or send
            // work back here. The index stays put, since the next waiter has moved into this slot.
            waiters_.removeAt(i);
            callback();
        } else {
            ++i;
        }
    }

    dispatch(c, method, path, headers, body, keepAlive);
}

void FakeService::dispatch(Connection* c, const QByteArray& method, const QByteArray& path,
                           const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& body, bool keepAlive)
{
    // One-off answers come first, then scripted routes, then the stateful ones.
    const QByteArray route = method + ' ' + path;
    const bool once = !nextAnswers_.value(route).isEmpty();
    // Means any entry in routes_, including the defaults from reset(). The scripted_ set is
    // narrower and holds only keys given to setRoute().
    const bool scripted = !once && routes_.contains(route);
    std::optional<FakeAnswer> stateful;
    const bool guarded = route == QByteArray("GET ") + CatalogueRoutes::nodesPath
                      || route == QByteArray("GET ") + CatalogueRoutes::geoPath || route == QByteArray("POST ") + tunnelConfigPath;
    // A refusal found here takes precedence over the built-in node list, exit address or tunnel
    // configuration. One-off answers and routes set by setRoute() skip the check.
    if (!once && requiresSessions_ && guarded && !scripted_.contains(route))
        stateful = accounts_.sessionRefusal(headers);
    if (!once && !stateful && !scripted) {
        if (method == "POST" && path == tunnelConfigPath)
            stateful = demoTunnelConfig(body);
        else
            stateful = accounts_.answer(method, path, headers, body);
    }
    FakeAnswer a = once ? nextAnswers_[route].takeFirst() : stateful ? *stateful : next(method, path);
    // Runs after the stateful answer has been computed, so its effects stand although the client
    // sees a broken connection. Session refusals use up the count as well; one-off and scripted
    // answers do not.
    if (stateful) {
        const auto drop = dropAfterActing_.find(route);
        if (drop != dropAfterActing_.end() && *drop > 0) {
            --*drop;
            a.action = FakeAnswer::Action::drop;
        }
    }
    // Busy is never cleared for this request, so the connection stays open and silent until the
    // client gives up.
    if (a.action == FakeAnswer::Action::stall) {
        c->busy = true;
        return;
    }
    if (a.action == FakeAnswer::Action::hold) {
        c->busy = true;
        // Keeps the parsed request, not an answer, because release() chooses again. A one-off hold
        // has already been taken from its queue by then.
        held_.append({c, c->socket, method, path, body, headers, keepAlive});
        return;
    }
    // Reached by drops as well, so a delayed drop waits first and then closes.
    if (a.delayMs > 0) {
        c->busy = true;
        QPointer<QSslSocket> socket = c->socket;
        QTimer::singleShot(a.delayMs, this, [this, c, socket, a, keepAlive] {
            // The client may have left during the delay, and its Connection was deleted with the
            // socket. Testing the captured QPointer avoids reading c in that case.
            if (!socket)
                return;
            c->busy = false;
            answer(c, a, keepAlive);
            // Requests that arrived during the delay sit in the buffer and would raise no further
            // signal by themselves.
            readFrom(c);
        });
        return;
    }
    answer(c, a, keepAlive);
}

void FakeService::release()
{
    // Emptied before the loop because dispatch() can hold a request again and append to held_;
    // such a request waits for the next release.
    const QList<Held> held = std::exchange(held_, {});
    for (const Held& h : held) {
        if (!h.socket)
            continue;
        // Cleared first, as dispatch() sets it again if the chosen answer is itself delayed, held
        // or stalled.
        h.connection->busy = false;
        dispatch(h.connection, h.method, h.path, h.headers, h.body, h.keepAlive);
        readFrom(h.connection);
    }
}

void FakeService::answer(Connection* c, const FakeAnswer& a, bool keepAlive)
{
    QSslSocket* socket = c->socket;
    if (!socket)
        return;
    if (a.action == FakeAnswer::Action::drop) {
        // Stops the loop in readFrom() from answering further buffered requests on the aborted
        // connection.
        c->busy = true;
        socket->abort();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reasonPhrase(a.status) + "\r\n";
    for (const auto& [name, value] : a.headers)
        head += name + ": " + value + "\r\n";
    if (a.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else
        head += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    if (!keepAlive)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    if (a.action == FakeAnswer::Action::dropAfterHeaders) {
        c->busy = true;
        // The head has announced the complete body, so the client sees a truncated transfer: of 5
        // bytes, 2 are sent.
        socket->write(a.body.left(a.body.size() / 2));
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    if (a.chunked) {
        constexpr qsizetype chunk = 16384;
        for (qsizetype at = 0; at < a.body.size(); at += chunk) {
            const QByteArray part = a.body.mid(at, chunk);
            // Each part is preceded by its size in hexadecimal. A body of 40000 bytes goes out as
            // 4000, 4000 and 1c40, that is 16384 + 16384 + 7232; an empty body sends just the
            // closing zero chunk below.
            socket->write(QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
        }
        socket->write("0\r\n\r\n");
    } else {
        socket->write(a.body);
    }
    if (!keepAlive) {
        c->busy = true;
        // Closes after the queued bytes are written, unlike abort(), which would discard the
        // answer.
        socket->disconnectFromHost();
    }
}

} // namespace halvo
