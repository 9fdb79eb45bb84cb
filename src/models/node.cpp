#include "models/node.h"

#include "models/json_reading.h"

#include <QJsonArray>

namespace halvo {

GeoLocation GeoLocation::decode(const QByteArray& body)
{
    const QJsonObject object = Json::parseObject(body);
    // An optional member may be missing or null; any other type fails the whole value.
    const auto optionalString = [&](const char* key) -> std::optional<QString> {
        const QJsonValue value = object.value(QLatin1StringView(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString())
            throw DecodingError(QStringLiteral("%1 is not a string").arg(QLatin1StringView(key)));
        return value.toString();
    };
    const auto optionalNumber = [&](const char* key) -> std::optional<double> {
        const QJsonValue value = object.value(QLatin1StringView(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isDouble())
            throw DecodingError(QStringLiteral("%1 is not a number").arg(QLatin1StringView(key)));
        return value.toDouble();
    };
    GeoLocation location;
    location.ip = Json::requireString(object, QLatin1StringView("ip"));
    location.country = optionalString("country");
    location.countryCode = optionalString("country_code");
    location.lat = optionalNumber("lat");
    location.lng = optionalNumber("lng");
    return location;
}

namespace {

QString sharedText(QString text, QSet<QString>* shared)
{
    if (!shared)
        return text;
    return *shared->insert(std::move(text));
}

} // namespace

Node Node::decode(const QJsonValue& value, QSet<QString>* shared)
{
    if (!value.isObject())
        throw DecodingError(QStringLiteral("a node is not an object"));
    return decode(value.toObject(), shared);
}

Node Node::decode(const QJsonObject& object, QSet<QString>* shared)
{
    Node node;
    node.id = Json::requireInteger(object, QLatin1StringView("id"));
    node.name = Json::requireString(object, QLatin1StringView("name"));
    node.ip = Json::requireString(object, QLatin1StringView("ip"));
    node.country = sharedText(Json::requireString(object, QLatin1StringView("country")), shared);
    node.countryCode = sharedText(Json::requireString(object, QLatin1StringView("country_code")), shared);
    node.status = sharedText(Json::requireString(object, QLatin1StringView("status")), shared);
    node.lat = Json::numberMember(object, QLatin1StringView("lat"));
    node.lng = Json::numberMember(object, QLatin1StringView("lng"));
    node.degraded = Json::booleanMember(object, QLatin1StringView("degraded")).value_or(false);
    node.draining = Json::booleanMember(object, QLatin1StringView("draining")).value_or(false);
    node.unstable = Json::booleanMember(object, QLatin1StringView("unstable")).value_or(false);
    return node;
}

void Node::appendJson(QByteArray& out) const
{
    Json::ObjectWriter writer;
    writer.add(QLatin1StringView("id"), id)
        .add(QLatin1StringView("name"), name)
        .add(QLatin1StringView("ip"), ip)
        .add(QLatin1StringView("country"), country)
        .add(QLatin1StringView("country_code"), countryCode)
        .add(QLatin1StringView("status"), status);
    if (lat)
        writer.add(QLatin1StringView("lat"), *lat);
    if (lng)
        writer.add(QLatin1StringView("lng"), *lng);
    writer.add(QLatin1StringView("degraded"), degraded)
        .add(QLatin1StringView("draining"), draining)
        .add(QLatin1StringView("unstable"), unstable);
    out.append(writer.finish());
}

NodesListResponse NodesListResponse::decode(const QByteArray& body)
{
    const QJsonObject object = Json::parseObject(body);
    const QJsonArray nodes = Json::requireArray(object, QLatin1StringView("nodes"));
    NodesListResponse response;
    response.nodes.reserve(nodes.size());
    QSet<QString> shared;
    for (const auto& element : nodes) {
        if (!element.isObject())
            continue;
        try {
            response.nodes.append(Node::decode(element.toObject(), &shared));
        } catch (const DecodingError&) {
            // A bad node is dropped; the list keeps the service's order.
        }
    }
    response.total = Json::integer(object.value(QLatin1StringView("total"))).value_or(0);
    response.recommendedNodeId = Json::integer(object.value(QLatin1StringView("recommended_node_id")));
    return response;
}

const char* GeoError::caseName(Case value)
{
    switch (value) {
    case Case::transport: return "GeoError.transport";
    case Case::unreachable: return "GeoError.unreachable";
    case Case::decode: return "GeoError.decode";
    }
    return "GeoError";
}

const char* NodesError::caseName(Case value)
{
    switch (value) {
    case Case::rateLimited: return "NodesError.rateLimited";
    case Case::transport: return "NodesError.transport";
    case Case::unreachable: return "NodesError.unreachable";
    case Case::decode: return "NodesError.decode";
    }
    return "NodesError";
}

} // namespace halvo
