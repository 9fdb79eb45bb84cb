#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

#include <memory>
#include <vector>

class QTcpServer;

namespace halvo {

struct FakeAnswer;

// The server catalogue of the stand-in: GET "/api/v1/nodes" lists demo nodes in several countries
// and GET "/api/v1/geo" an exit address in the documentation range. The nodes' addresses are
// loopback addresses that accept TCP on the probe port (HALVO_PING_PORT, or a free port), except
// one that refuses, so a node without latency shows too.
class CatalogueRoutes {
public:
    static constexpr const char* nodesPath = "/api/v1/nodes";
    static constexpr const char* geoPath = "/api/v1/geo";

    CatalogueRoutes();
    ~CatalogueRoutes();

    // Opens the probe listeners; their port is printed on stderr.
    void start();
    quint16 probePort() const { return probePort_; }
    // Adds the two routes (scripted routes set later replace them).
    void install(QHash<QByteArray, QList<FakeAnswer>>& routes) const;
    // The rules host's two routes: GET "/v1/manifest.json" publishing one list, at `baseURL`, and
    // that list (the seed's names and one more), with an entity tag.
    static void installRuleSets(QHash<QByteArray, QList<FakeAnswer>>& routes, const QString& baseURL);
    static QByteArray demoRuleSet();

    static QByteArray nodesBody();
    // Whether the catalogue lists the node, and the node it recommends (automatic selection's pick).
    static bool lists(qint64 nodeId);
    static qint64 recommendedNodeId();
    static QByteArray geoBody();

private:
    std::vector<std::unique_ptr<QTcpServer>> listeners_;
    quint16 probePort_ = 0;
};

} // namespace halvo
