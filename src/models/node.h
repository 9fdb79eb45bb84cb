#pragma once

#include "shared/error_base.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace halvo {

namespace Json {
class SharedTexts;
}

// The exit location the service reports; only "ip" is required.
struct GeoLocation {
    QString ip;
    std::optional<QString> country;
    std::optional<QString> countryCode;
    std::optional<double> lat;
    std::optional<double> lng;

    // Strict beyond the optional fields: throws DecodingError.
    static GeoLocation decode(const QByteArray& body);

    friend bool operator==(const GeoLocation&, const GeoLocation&) = default;
};

// A server node as the service lists it (snake_case keys, also inside the node cache).
struct Node {
    qint64 id = 0;
    QString name;
    QString ip;
    QString country;
    QString countryCode;
    QString status;
    std::optional<double> lat;
    std::optional<double> lng;
    bool degraded = false;
    bool draining = false;
    bool unstable = false;

    // Throws DecodingError when a required key is missing or mistyped. `shared`, when given, holds
    // texts seen before (countries, codes, statuses repeat across a list) so equal ones share storage.
    static Node decode(const QJsonValue& value, Json::SharedTexts* shared = nullptr);
    static Node decode(const QJsonObject& object, Json::SharedTexts* shared = nullptr);
    // Every key but "lat" and "lng", which are left out when absent.
    void appendJson(QByteArray& out) const;

    friend bool operator==(const Node&, const Node&) = default;
};

// The service's node list: bad nodes are dropped, never failing the list.
struct NodesListResponse {
    QList<Node> nodes;
    qint64 total = 0;
    std::optional<qint64> recommendedNodeId;

    // Throws DecodingError only when the body is not an object or "nodes" is not an array.
    static NodesListResponse decode(const QByteArray& body);
};

// The user's node choice: automatic selection by the service, or one node.
class SelectedNode {
public:
    struct AutoSelect {
        friend bool operator==(AutoSelect, AutoSelect) = default;
    };

    SelectedNode() = default;
    static SelectedNode autoSelect() { return {}; }
    static SelectedNode node(Node node) { return SelectedNode(std::move(node)); }

    bool isAutoSelect() const { return std::holds_alternative<AutoSelect>(value_); }
    const Node* node() const { return std::get_if<Node>(&value_); }

    friend bool operator==(const SelectedNode&, const SelectedNode&) = default;

private:
    explicit SelectedNode(Node node) : value_(std::move(node)) {}
    std::variant<AutoSelect, Node> value_;
};

enum class GeoErrorCase { transport, unreachable, decode };

class GeoError : public ErrorBase<GeoError, GeoErrorCase> {
public:
    using ErrorBase::ErrorBase;
    static constexpr const char* typeName = "GeoError";
    static constexpr CaseName<Case> caseNames[] = {
        {Case::transport, "transport"}, {Case::unreachable, "unreachable"}, {Case::decode, "decode"}};
    static GeoError transport() { return GeoError(Case::transport); }
    static GeoError unreachable() { return GeoError(Case::unreachable); }
    static GeoError decode() { return GeoError(Case::decode); }
};

enum class NodesErrorCase { rateLimited, transport, unreachable, decode };

class NodesError : public ErrorBase<NodesError, NodesErrorCase> {
public:
    using ErrorBase::ErrorBase;
    static constexpr const char* typeName = "NodesError";
    static constexpr CaseName<Case> caseNames[] = {{Case::rateLimited, "rateLimited"},
                                                   {Case::transport, "transport"},
                                                   {Case::unreachable, "unreachable"},
                                                   {Case::decode, "decode"}};
    static NodesError rateLimited() { return NodesError(Case::rateLimited); }
    static NodesError transport() { return NodesError(Case::transport); }
    static NodesError unreachable() { return NodesError(Case::unreachable); }
    static NodesError decode() { return NodesError(Case::decode); }
};

} // namespace halvo
