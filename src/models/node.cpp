/*
 * Reads server nodes and a location from JSON, and writes nodes back. Both decoders first find
 * their members through Json::Members in sorted key order and only then check and store the
 * values, so the order of lookup does not decide which error is reported.
 * NodesListResponse::decode owns the SharedTexts that links the nodes of one list, and it turns a
 * node's DecodingError into a dropped entry; Node::decode itself lets the error pass to its
 * caller.
 */
#include "models/node.h"

#include "models/json_reading.h"

#include <QJsonArray>

namespace halvo {

namespace {

// A node's (and a location's) keys in the order Qt keeps them (sorted), the order Json::Members
// finds them fastest.
struct NodeKeys {
    Json::Key country{QLatin1StringView("country")};
    Json::Key countryCode{QLatin1StringView("country_code")};
    Json::Key degraded{QLatin1StringView("degraded")};
    Json::Key draining{QLatin1StringView("draining")};
    Json::Key id{QLatin1StringView("id")};
    Json::Key ip{QLatin1StringView("ip")};
    Json::Key lat{QLatin1StringView("lat")};
    Json::Key lng{QLatin1StringView("lng")};
    Json::Key name{QLatin1StringView("name")};
    Json::Key status{QLatin1StringView("status")};
    Json::Key unstable{QLatin1StringView("unstable")};
};

const NodeKeys& nodeKeys()
{
    // Built on the first call and reused, so a long list does not prepare the same keys again for
    // each node. C++ runs this initialisation once even if several threads arrive together.
    static const NodeKeys keys;
    return keys;
}

// Slots of the texts a list shares.
enum SharedSlot : std::size_t { countrySlot, countryCodeSlot, statusSlot };

} // namespace

GeoLocation GeoLocation::decode(const QByteArray& body)
{
    const NodeKeys& keys = nodeKeys();
    const QJsonObject object = Json::parseObject(body);
    // Members keeps a reference to the object, and the members it finds point into both, so the
    // object and this finder must outlive their use below.
    Json::Members members(object);
    const auto country = members.find(keys.country);
    const auto countryCode = members.find(keys.countryCode);
    const auto ip = members.find(keys.ip);
    const auto lat = members.find(keys.lat);
    const auto lng = members.find(keys.lng);
    // An optional member may be missing or null; any other type fails the whole value.
    const auto optionalString = [](const std::optional<Json::Member>& member, const Json::Key& key) -> std::optional<QString> {
        if (!member || member->json().isNull())
            return std::nullopt;
        if (!member->json().isString())
            throw DecodingError(QStringLiteral("%1 is not a string").arg(key.name()));
        return member->json().toString();
    };
    const auto optionalNumber = [](const std::optional<Json::Member>& member, const Json::Key& key) -> std::optional<double> {
        if (!member || member->json().isNull())
            return std::nullopt;
        if (!member->json().isDouble())
            throw DecodingError(QStringLiteral("%1 is not a number").arg(key.name()));
        return member->json().toDouble();
    };
    GeoLocation location;
    // The one required field is checked first, so a bad "ip" is the error reported even when other
    // fields are bad too.
    location.ip = Json::requireString(ip, keys.ip);
    location.country = optionalString(country, keys.country);
    location.countryCode = optionalString(countryCode, keys.countryCode);
    location.lat = optionalNumber(lat, keys.lat);
    location.lng = optionalNumber(lng, keys.lng);
    return location;
}

Node Node::decode(const QJsonValue& value, Json::SharedTexts* shared)
{
    // toObject() would turn any other type into an empty object, and the error would then wrongly
    // blame a missing "id".
    if (!value.isObject())
        throw DecodingError(QStringLiteral("a node is not an object"));
    return decode(value.toObject(), shared);
}

Node Node::decode(const QJsonObject& object, Json::SharedTexts* shared)
{
    const NodeKeys& keys = nodeKeys();
    Json::Members members(object);
    // Keep these calls in key order when adding a key. If "degraded" is missing, its search finds
    // nothing and leaves the position alone, so "draining" is still met in place.
    const auto country = members.find(keys.country);
    const auto countryCode = members.find(keys.countryCode);
    const auto degraded = members.find(keys.degraded);
    const auto draining = members.find(keys.draining);
    const auto id = members.find(keys.id);
    const auto ip = members.find(keys.ip);
    const auto lat = members.find(keys.lat);
    const auto lng = members.find(keys.lng);
    const auto name = members.find(keys.name);
    const auto status = members.find(keys.status);
    const auto unstable = members.find(keys.unstable);

    // Checked in this order, so the first bad required key is the one the error names.
    Node node;
    node.id = Json::requireInteger(id, keys.id);
    node.name = Json::requireString(name, keys.name);
    node.ip = Json::requireString(ip, keys.ip);
    // These three repeat across a list and go through the shared texts when given. Each has its
    // own slot because a slot remembers only its last text: country and code taking turns in one
    // slot would miss each time.
    node.country = Json::requireString(country, keys.country, shared, countrySlot);
    node.countryCode = Json::requireString(countryCode, keys.countryCode, shared, countryCodeSlot);
    node.status = Json::requireString(status, keys.status, shared, statusSlot);
    // Position and flags are not required: without a usable value a coordinate stays empty and a
    // flag is false.
    node.lat = Json::number(lat);
    node.lng = Json::number(lng);
    node.degraded = Json::boolean(degraded).value_or(false);
    node.draining = Json::boolean(draining).value_or(false);
    node.unstable = Json::boolean(unstable).value_or(false);
    return node;
}

void Node::appendJson(QByteArray& out) const
{
    // Adds one object to the end of `out` and leaves what is there; separators between nodes are
    // the caller's task, as in NodesCache::encode.
    Json::ObjectWriter writer;
    writer.add(QLatin1StringView("id"), id)
        .add(QLatin1StringView("name"), name)
        .add(QLatin1StringView("ip"), ip)
        .add(QLatin1StringView("country"), country)
        .add(QLatin1StringView("country_code"), countryCode)
        .add(QLatin1StringView("status"), status);
    // The two coordinates are independent: with only "lat" set, only "lat" is written.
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
    // Lives for this one call. QString is implicitly shared, so the nodes keep their texts after
    // it is gone.
    Json::SharedTexts shared;
    for (const auto& element : nodes) {
        if (!element.isObject())
            continue;
        try {
            // The append happens only after decoding succeeds, so a failing node leaves nothing
            // half-filled in the list.
            response.nodes.append(Node::decode(element.toObject(), &shared));
        } catch (const DecodingError&) {
            // A bad node is dropped; the list keeps the service's order.
        }
    }
    // The service's own figure, not a count of what was kept: three nodes with one dropped leave
    // two in the list and a total of 3.
    response.total = Json::integer(object.value(QLatin1StringView("total"))).value_or(0);
    // Not matched against the list, so it can name a node that was dropped above.
    response.recommendedNodeId = Json::integer(object.value(QLatin1StringView("recommended_node_id")));
    return response;
}

} // namespace halvo
