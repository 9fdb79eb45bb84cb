/*
 * Turns one fixed table of demo nodes into JSON bodies, ready-made answers in a caller's route
 * table, and real TCP listeners that can be probed for latency. The bodies are static and depend
 * only on constants, so the routes can be installed before or after start(), and the tunnel
 * configuration code checks node ids against the same table through lists(). start() is the one
 * step that touches the network: it settles a single port shared by the listeners, which then live
 * as long as this object. The rule-set routes are separate because their manifest carries an
 * absolute URL, known only once the HTTPS server has its port.
 */
#include "catalogue_routes.h"

#include "../rule-set-encoder/rule_set_encoder.h"

#include <QCryptographicHash>

#include "fake_service.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>

namespace halvo {

namespace {

struct DemoNode {
    qint64 id;
    const char* name;
    const char* country;
    const char* code;
    // Must be unique per node, since each listener binds its own address on the shared port.
    int host; // 127.0.0.<host>
    double lat, lng;
};

// Listed out of id order within countries; Iceland has a single node; 127.0.0.30 refuses.
constexpr DemoNode demoNodes[] = {
    {12, "de-fra-2", "Germany", "DE", 11, 50.11, 8.68},     {4, "de-fra-1", "Germany", "DE", 12, 50.11, 8.68},
    {7, "de-ber-1", "Germany", "DE", 13, 52.52, 13.40},     {21, "nl-ams-1", "Netherlands", "NL", 14, 52.37, 4.90},
    {9, "nl-ams-2", "Netherlands", "NL", 15, 52.37, 4.90},  {3, "fi-hel-1", "Finland", "FI", 16, 60.17, 24.94},
    {15, "fi-hel-2", "Finland", "FI", 30, 60.17, 24.94},    {30, "se-sto-1", "Sweden", "SE", 17, 59.33, 18.07},
    {18, "se-sto-2", "Sweden", "SE", 18, 59.33, 18.07},     {26, "is-rey-1", "Iceland", "IS", 19, 64.15, -21.94},
    {11, "ch-zrh-2", "Switzerland", "CH", 20, 47.37, 8.54}, {2, "ch-zrh-1", "Switzerland", "CH", 21, 47.37, 8.54},
};

constexpr int refusingHost = 30;
// Must be an id from demoNodes. A tunnel request without a node falls back to it, and an id
// outside the table would turn automatic selection into a 404.
constexpr qint64 recommendedNode = 21;

QString address(int host)
{
    return QStringLiteral("127.0.0.%1").arg(host);
}

} // namespace

CatalogueRoutes::CatalogueRoutes() = default;
// Defined here rather than in the header, where QTcpServer is only forward-declared: destroying
// the unique_ptr elements needs the complete type.
CatalogueRoutes::~CatalogueRoutes() = default;

void CatalogueRoutes::start()
{
    bool ok = false;
    // An unset or non-numeric variable converts to 0, which asks the system for a free port in the
    // first listen() below.
    probePort_ = quint16(qEnvironmentVariable("HALVO_PING_PORT").toUInt(&ok));
    for (const DemoNode& node : demoNodes) {
        if (node.host == refusingHost)
            continue;
        auto server = std::make_unique<QTcpServer>();
        // A failure costs only this node its listener, for example where the system has no such
        // loopback address or the port is taken there; the node stays in the catalogue and the
        // loop goes on.
        if (!server->listen(QHostAddress(address(node.host)), probePort_)) {
            std::fprintf(stderr, "halvo-fake-service: no probe listener on %s: %s\n", qPrintable(address(node.host)),
                         qPrintable(server->errorString()));
            continue;
        }
        probePort_ = server->serverPort();
        // A probe only opens and closes; nothing is read or sent.
        QObject::connect(server.get(), &QTcpServer::newConnection, server.get(), [s = server.get()] {
            // Drains the queue, as several connections may be waiting by the time the slot runs.
            // The captured pointer stays valid after the move into listeners_, because moving a
            // unique_ptr leaves the server object where it is.
            while (QTcpSocket* socket = s->nextPendingConnection()) {
                socket->abort();
                socket->deleteLater();
            }
        });
        listeners_.push_back(std::move(server));
    }
    std::fprintf(stderr, "halvo-fake-service: probe port %u\n", unsigned(probePort_));
}

// Keeps the table's order, so clients get the nodes unsorted. The total is taken from the array
// itself and follows the table when entries are added.
QByteArray CatalogueRoutes::nodesBody()
{
    QJsonArray nodes;
    for (const DemoNode& n : demoNodes) {
        nodes.append(QJsonObject{{QStringLiteral("id"), n.id},
                                 {QStringLiteral("name"), QString::fromLatin1(n.name)},
                                 {QStringLiteral("ip"), address(n.host)},
                                 {QStringLiteral("country"), QString::fromLatin1(n.country)},
                                 {QStringLiteral("country_code"), QString::fromLatin1(n.code)},
                                 {QStringLiteral("status"), QStringLiteral("online")},
                                 {QStringLiteral("lat"), n.lat},
                                 {QStringLiteral("lng"), n.lng},
                                 {QStringLiteral("degraded"), false},
                                 {QStringLiteral("draining"), false},
                                 {QStringLiteral("unstable"), false}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("nodes"), nodes},
                                     {QStringLiteral("total"), nodes.size()},
                                     {QStringLiteral("recommended_node_id"), recommendedNode}})
        .toJson(QJsonDocument::Compact);
}

bool CatalogueRoutes::lists(qint64 nodeId)
{
    return std::any_of(std::begin(demoNodes), std::end(demoNodes), [nodeId](const DemoNode& n) { return n.id == nodeId; });
}

qint64 CatalogueRoutes::recommendedNodeId()
{
    return recommendedNode;
}

QByteArray CatalogueRoutes::geoBody()
{
    return QJsonDocument(QJsonObject{{QStringLiteral("ip"), QStringLiteral("203.0.113.24")},
                                     {QStringLiteral("country"), QStringLiteral("Netherlands")},
                                     {QStringLiteral("country_code"), QStringLiteral("NL")},
                                     {QStringLiteral("lat"), 52.37},
                                     {QStringLiteral("lng"), 4.9}})
        .toJson(QJsonDocument::Compact);
}

void CatalogueRoutes::install(QHash<QByteArray, QList<FakeAnswer>>& routes) const
{
    // A list with one answer repeats for every request, so both routes keep answering. insert()
    // replaces an earlier entry under the same key, which is why scripted routes have to be set
    // after this call.
    for (const auto& [path, body] : {std::pair{nodesPath, nodesBody()}, std::pair{geoPath, geoBody()}}) {
        FakeAnswer answer;
        answer.headers = {{"Content-Type", "application/json"}};
        answer.body = body;
        routes.insert(QByteArray("GET ") + path, {answer});
    }
}

QByteArray CatalogueRoutes::demoRuleSet()
{
    namespace E = RuleSetEncoder;
    return E::file(E::payload({E::rule({E::domainItem(E::domainKeys({"example.com", "example.net", "example.org", "www.example.com",
                                                                     "www.example.net", "www.example.org", "demo.example"}))})}));
}

void CatalogueRoutes::installRuleSets(QHash<QByteArray, QList<FakeAnswer>>& routes, const QString& baseURL)
{
    // Encoded once and used for both the digest and the served body, so the manifest's sha256
    // matches the bytes a client downloads.
    const QByteArray list = demoRuleSet();
    const QString path = QStringLiteral("/v1/rulesets/halvo-allow-ru.srs");
    const QJsonObject entry{
        {QStringLiteral("country"), QStringLiteral("ru")},
        {QStringLiteral("url"), baseURL + path},
        {QStringLiteral("sha256"), QString::fromLatin1(QCryptographicHash::hash(list, QCryptographicHash::Sha256).toHex())},
        {QStringLiteral("version"), 1},
        {QStringLiteral("tag"), QStringLiteral("halvo-allow-ru")}};
    FakeAnswer manifest;
    manifest.headers = {{"Content-Type", "application/json"}, {"ETag", "\"demo-1\""}};
    manifest.body = QJsonDocument(QJsonObject{{QStringLiteral("rule_sets"), QJsonArray{entry}}}).toJson(QJsonDocument::Compact);
    routes.insert("GET /v1/manifest.json", {manifest});
    FakeAnswer artifact;
    artifact.headers = {{"Content-Type", "application/octet-stream"}};
    artifact.body = list;
    // Built from the same path as the manifest's URL, so the advertised link and the route cannot
    // drift apart.
    routes.insert("GET " + path.toLatin1(), {artifact});
}

} // namespace halvo
