/*
 * Rewrites a sing-box configuration so that traffic matching the given rule set files goes to the
 * direct outbound. Merge parses the bytes, makes sure that outbound exists, adds a local rule set
 * per new tag and one routing rule naming all the tags, then turns on the cache file. Each
 * addition is made only if its match is absent, so merging the same files again adds no second
 * copy.
 */
#include "services/vpn/smart_routing.h"

#include "shared/sing_box_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace halvo::SmartRouting {

namespace {

// The member as a list of objects, else an empty list.
QJsonArray objectList(const QJsonValue& value)
{
    if (!value.isArray())
        return {};
    const QJsonArray list = value.toArray();
    for (const auto& element : list) {
        if (!element.isObject())
            return {};
    }
    return list;
}

} // namespace

QByteArray merge(const QByteArray& config, const std::vector<LocalRuleSetFile>& files, const QString& cachePath)
{
    // Returns before parsing, so without files even malformed input comes back byte for byte.
    if (files.empty())
        return config;
    const QJsonDocument document = QJsonDocument::fromJson(config);
    if (!document.isObject())
        throw SingBoxConfigMergeError::malformedConfig();
    QJsonObject root = document.object();
    const QString direct = SingBoxConfigStrip::directOutbound;

    QJsonArray tags;
    for (const auto& file : files)
        tags.append(file.tag);

    QJsonArray outbounds = objectList(root.value(QStringLiteral("outbounds")));
    bool found = false;
    for (const auto& outbound : outbounds) {
        const QJsonValue tag = outbound.toObject().value(QStringLiteral("tag"));
        if (tag.isString() && tag.toString() == direct) {
            // The new rule refers to the outbound by tag alone. If another type already holds that
            // tag, the rule would send traffic there, so the merge stops.
            const QJsonValue type = outbound.toObject().value(QStringLiteral("type"));
            if (!type.isString() || type.toString() != direct)
                throw SingBoxConfigMergeError::directTagConflict();
            found = true;
            break;
        }
    }
    if (!found) {
        outbounds.append(QJsonObject{{QStringLiteral("type"), direct}, {QStringLiteral("tag"), direct}});
        root.insert(QStringLiteral("outbounds"), outbounds);
    }

    QJsonObject route = root.value(QStringLiteral("route")).toObject();
    QJsonArray ruleSets = objectList(route.value(QStringLiteral("rule_set")));
    // Searches the growing list, so two files with one tag yield one entry. An entry already in
    // the configuration under that tag is kept as it stands.
    for (const auto& file : files) {
        bool present = false;
        for (const auto& entry : ruleSets) {
            const QJsonValue tag = entry.toObject().value(QStringLiteral("tag"));
            present = present || (tag.isString() && tag.toString() == file.tag);
        }
        if (!present) {
            ruleSets.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("local")},
                                        {QStringLiteral("tag"), file.tag},
                                        {QStringLiteral("format"), QStringLiteral("binary")},
                                        {QStringLiteral("path"), file.path}});
        }
    }
    // Qt's JSON objects are values, so route is a copy. Edits reach the output only when each
    // level is inserted back, inner before outer.
    route.insert(QStringLiteral("rule_set"), ruleSets);

    QJsonArray rules = objectList(route.value(QStringLiteral("rules")));
    bool hasRule = false;
    for (const auto& value : rules) {
        const QJsonObject rule = value.toObject();
        // The arrays are compared whole, so the same tags in another order count as a different
        // rule.
        hasRule = hasRule
               || (rule.value(QStringLiteral("action")) == QJsonValue(QStringLiteral("route"))
                   && rule.value(QStringLiteral("outbound")) == QJsonValue(direct)
                   && rule.value(QStringLiteral("rule_set")) == QJsonValue(tags));
    }
    if (!hasRule) {
        rules.append(QJsonObject{{QStringLiteral("rule_set"), tags},
                                 {QStringLiteral("action"), QStringLiteral("route")},
                                 {QStringLiteral("outbound"), direct}});
    }
    route.insert(QStringLiteral("rules"), rules);
    root.insert(QStringLiteral("route"), route);

    QJsonObject experimental = root.value(QStringLiteral("experimental")).toObject();
    QJsonObject cacheFile = experimental.value(QStringLiteral("cache_file")).toObject();
    // Other members of cache_file are kept, while these two are overwritten whatever they held.
    cacheFile.insert(QStringLiteral("enabled"), true);
    cacheFile.insert(QStringLiteral("path"), cachePath);
    experimental.insert(QStringLiteral("cache_file"), cacheFile);
    root.insert(QStringLiteral("experimental"), experimental);

    const QByteArray out = QJsonDocument(root).toJson(QJsonDocument::Compact);
    if (out.isEmpty())
        throw SingBoxConfigMergeError::serializationFailed();
    return out;
}

} // namespace halvo::SmartRouting
