/*
 * Converts the node list and its fetch time to and from a JSON document, and judges the list's
 * age. Unlike NodesListResponse::decode, decoding is all or nothing: one bad node fails the whole
 * document. fileURL() only builds a path; no method here touches the disk.
 */
#include "models/nodes_cache.h"

#include "models/app_settings.h"
#include "models/json_reading.h"

#include <QDir>
#include <QJsonArray>


namespace halvo {

QString NodesCache::fileURL(const QString& cachesDirectory)
{
    return QDir(cachesDirectory).filePath(AppSettings::bundleIdentifier() + QLatin1Char('/') + QLatin1StringView(fileName));
}

NodesCache NodesCache::decode(const QByteArray& document)
{
    const QJsonObject object = Json::parseObject(document);
    NodesCache cache;
    const QJsonArray nodes = Json::requireArray(object, QLatin1StringView("nodes"));
    cache.nodes.reserve(nodes.size());
    Json::SharedTexts shared;
    for (const auto& element : nodes) {
        if (!element.isObject())
            throw DecodingError(QStringLiteral("a node is not an object"));
        cache.nodes.append(Node::decode(element.toObject(), &shared));
    }
    const QJsonValue recommended = object.value(QLatin1StringView("recommendedNodeId"));
    // Missing or null leaves the field empty, but any other value must read as an integer or the
    // document fails.
    if (!recommended.isUndefined() && !recommended.isNull()) {
        cache.recommendedNodeId = Json::integer(recommended);
        if (!cache.recommendedNodeId)
            throw DecodingError(QStringLiteral("recommendedNodeId is not an integer"));
    }
    const QJsonValue lastFetched = object.value(QLatin1StringView("lastFetched"));
    if (!lastFetched.isUndefined() && !lastFetched.isNull()) {
        cache.lastFetched = Json::date(lastFetched);
        if (!cache.lastFetched)
            throw DecodingError(QStringLiteral("lastFetched is not a date"));
    }
    return cache;
}

QByteArray NodesCache::encode() const
{
    QByteArray list("[");
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        if (i > 0)
            list.append(',');
        nodes[i].appendJson(list);
    }
    list.append(']');
    Json::ObjectWriter writer;
    // The list is already JSON text, so it goes in raw; with no nodes it is "[]", which decode()
    // accepts.
    writer.addRaw(QLatin1StringView("nodes"), list);
    if (recommendedNodeId)
        writer.add(QLatin1StringView("recommendedNodeId"), *recommendedNodeId);
    if (lastFetched)
        writer.add(QLatin1StringView("lastFetched"), lastFetched->referenceSeconds());
    return writer.finish();
}

std::optional<double> NodesCache::age(const QDateTime& now) const
{
    if (!lastFetched)
        return std::nullopt;
    // Negative when `now` is earlier than the fetch, for example after the clock was set back.
    return SecondsDate(now).referenceSeconds() - lastFetched->referenceSeconds();
}

bool NodesCache::isFresh(std::optional<double> ageSeconds, double maximumAge)
{
    // Both ends count: with a maximum of 300, ages 0 and 300 are fresh, while 300.5, -5 and a
    // missing age are not.
    return ageSeconds && *ageSeconds >= 0 && *ageSeconds <= maximumAge;
}

} // namespace halvo
