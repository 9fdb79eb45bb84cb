/*
 * Checks a sing-box configuration against lists of permitted keys and types, and signals refusal
 * only by throwing, so a normal return from validate means acceptance. Control runs from key
 * spelling to the root keys, then the outbound, endpoint and inbound types, then the route's final
 * outbound, and last the cache file and log settings. The spelling checks come before the lookups
 * they protect, because those lookups match exact names and would treat a differently cased key as
 * absent. No state is kept between calls apart from constant lists.
 */
#include "services/vpn/sing_box_config_validator.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace halvo::SingBoxConfigValidator {

namespace {

using Error = SingBoxConfigValidationError;
using Case = SingBoxConfigValidationErrorCase;

// Reported in errors when an entry has no type string, or when the endpoints member is not a list
// of objects.
const QString missing = QStringLiteral("<missing>");

// Refuses a key that equals a tested name except for its case. With "outbounds" tested,
// "outbounds" itself passes, "Outbounds" throws, and an unrelated key is ignored here. The prefix
// only tells the reader of the error where the key sat, as in "route.Final".
void caseTwins(const QJsonObject& object, const QStringList& tested, const QString& prefix)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        if (tested.contains(key))
            continue;
        if (tested.contains(key, Qt::CaseInsensitive))
            throw Error(Case::caseFoldedKeyTwin, prefix + key);
    }
}

// Gives nullopt for a non-array and also when a single element is not an object, so callers can
// use toObject() on each element without losing anything. An empty array is a valid, empty list.
std::optional<QJsonArray> objectList(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray list = value.toArray();
    for (const auto& element : list) {
        if (!element.isObject())
            return std::nullopt;
    }
    return list;
}

// Throws on the first entry whose type is not a string or not in the permitted list. An empty list
// passes, so a caller that needs at least one entry must check that itself.
void types(const QJsonArray& list, const QStringList& allowed, Case refusal)
{
    for (const auto& element : list) {
        const QJsonValue type = element.toObject().value(QStringLiteral("type"));
        if (!type.isString())
            throw Error(refusal, missing);
        if (!allowed.contains(type.toString()))
            throw Error(refusal, type.toString());
    }
}

QStringList components(const QString& path)
{
    return QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Compares whole path components, not text prefixes: "/a/bc" is not inside "/a/b", though its text
// starts the same. Cleaning comes first, so "/a/b/../c" is judged as "/a/c" and refused for
// "/a/b". The container itself does not count as inside, and both paths must be absolute.
bool inside(const QString& path, const QString& container)
{
    if (!path.startsWith(QLatin1Char('/')) || !container.startsWith(QLatin1Char('/')))
        return false;
    const QStringList outer = components(container);
    const QStringList inner = components(path);
    if (outer.size() >= inner.size())
        return false;
    for (qsizetype i = 0; i < outer.size(); ++i) {
        if (outer[i] != inner[i])
            return false;
    }
    return true;
}

} // namespace

void validate(const QByteArray& config, const std::optional<QString>& container)
{
    const QJsonDocument document = QJsonDocument::fromJson(config);
    if (!document.isObject())
        throw Error(Case::malformedConfig);
    const QJsonObject root = document.object();

    // Runs before the root key check, so that "Route" is reported as a case twin and not as an
    // unknown key.
    caseTwins(root,
              {QStringLiteral("outbounds"), QStringLiteral("endpoints"), QStringLiteral("inbounds"), QStringLiteral("route"),
               QStringLiteral("experimental"), QStringLiteral("log")},
              QString());
    static const QStringList rootKeys{QStringLiteral("log"),         QStringLiteral("dns"),       QStringLiteral("inbounds"),
                                      QStringLiteral("outbounds"),   QStringLiteral("endpoints"), QStringLiteral("route"),
                                      QStringLiteral("experimental")};
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (!rootKeys.contains(it.key()))
            throw Error(Case::disallowedRootKey, it.key());
    }

    // A badly shaped outbounds or inbounds member becomes an empty list and is still refused
    // later: without outbounds no tag can match the final one, and without inbounds the tun check
    // throws.
    const QJsonArray outbounds = objectList(root.value(QStringLiteral("outbounds"))).value_or(QJsonArray());
    const QJsonArray inbounds = objectList(root.value(QStringLiteral("inbounds"))).value_or(QJsonArray());
    // An endpoints member of any other shape would skip the endpoint checks; only null stays absent.
    const QJsonValue endpointsValue = root.value(QStringLiteral("endpoints"));
    const auto endpointList = objectList(endpointsValue);
    if (!endpointList && !endpointsValue.isUndefined() && !endpointsValue.isNull())
        throw Error(Case::disallowedEndpointType, missing);
    const QJsonArray endpoints = endpointList.value_or(QJsonArray());
    const QJsonObject route = root.value(QStringLiteral("route")).toObject();

    for (const auto& outbound : outbounds)
        caseTwins(outbound.toObject(), {QStringLiteral("type"), QStringLiteral("tag")}, QStringLiteral("outbounds[]."));
    for (const auto& endpoint : endpoints)
        caseTwins(endpoint.toObject(), {QStringLiteral("type")}, QStringLiteral("endpoints[]."));
    for (const auto& inbound : inbounds)
        caseTwins(inbound.toObject(), {QStringLiteral("type")}, QStringLiteral("inbounds[]."));
    caseTwins(route, {QStringLiteral("final")}, QStringLiteral("route."));

    const QStringList outboundTypes{QStringLiteral("vless"), QStringLiteral("direct"), QStringLiteral("block"),
                                    QStringLiteral("dns")};
    types(outbounds, outboundTypes, Case::disallowedOutboundType);
    types(endpoints, outboundTypes, Case::disallowedEndpointType);
    types(inbounds, {QStringLiteral("tun")}, Case::disallowedInboundType);
    if (inbounds.isEmpty())
        throw Error(Case::missingTunInbound);

    const QJsonValue final = route.value(QStringLiteral("final"));
    if (!final.isString())
        throw Error(Case::missingOrInvalidFinal);
    // The first outbound with the matching tag decides, and its type is examined after the loop.
    std::optional<QJsonObject> target;
    for (const auto& outbound : outbounds) {
        const QJsonValue tag = outbound.toObject().value(QStringLiteral("tag"));
        if (tag.isString() && tag.toString() == final.toString()) {
            target = outbound.toObject();
            break;
        }
    }
    if (!target)
        throw Error(Case::missingOrInvalidFinal);
    // Types such as direct and block may appear among the outbounds, but the route's final one
    // must be vless.
    if (target->value(QStringLiteral("type")) != QJsonValue(QStringLiteral("vless")))
        throw Error(Case::finalNotProxy);

    const QJsonObject experimental = root.value(QStringLiteral("experimental")).toObject();
    for (auto it = experimental.begin(); it != experimental.end(); ++it) {
        if (it.key() != QStringLiteral("cache_file"))
            throw Error(Case::disallowedExperimentalKey, it.key());
    }
    // Tests for presence instead of reading the value, so a cache_file of null is refused, not
    // taken as absent. Once the member is there, a path inside the container is required whatever
    // "enabled" says, and with no container every path is refused.
    if (experimental.contains(QStringLiteral("cache_file"))) {
        const QJsonValue cacheValue = experimental.value(QStringLiteral("cache_file"));
        if (!cacheValue.isObject())
            throw Error(Case::cacheFileOutsideAppGroup);
        const QJsonObject cacheFile = cacheValue.toObject();
        for (auto it = cacheFile.begin(); it != cacheFile.end(); ++it) {
            if (it.key() != QStringLiteral("enabled") && it.key() != QStringLiteral("path"))
                throw Error(Case::disallowedCacheFileKey, it.key());
        }
        const QJsonValue path = cacheFile.value(QStringLiteral("path"));
        if (!path.isString() || !container || !inside(path.toString(), *container))
            throw Error(Case::cacheFileOutsideAppGroup);
    }

    const QJsonObject log = root.value(QStringLiteral("log")).toObject();
    static const QStringList logKeys{QStringLiteral("disabled"), QStringLiteral("level"), QStringLiteral("timestamp")};
    for (auto it = log.begin(); it != log.end(); ++it) {
        if (!logKeys.contains(it.key()))
            throw Error(Case::disallowedLogKey, it.key());
    }
    const QJsonValue level = log.value(QStringLiteral("level"));
    static const QStringList levels{QStringLiteral("panic"), QStringLiteral("fatal"), QStringLiteral("error"),
                                    QStringLiteral("warn"), QStringLiteral("info")};
    // An absent level passes. More verbose names such as "debug" and "trace" are not in the list
    // and throw.
    if (level.isString() && !levels.contains(level.toString()))
        throw Error(Case::disallowedLogLevel, level.toString());
}

} // namespace halvo::SingBoxConfigValidator
