/*
 * Rewrites sing-box JSON configurations: one rewrite sets the network stack of tun inbounds, the
 * other takes out managed rule sets, the direct rules that use them and a matching cache-file
 * block. Both parse the bytes into an object, edit copies of its nested values, put those copies
 * back and serialize only if something changed. Matching is strict: an entry with an unexpected
 * key or value type is left in place. Malformed input throws the Failure type of the rewrite that
 * was called.
 */
#include "shared/sing_box_config.h"

#include "shared/app_group.h"
#include "shared/json_validity.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <unistd.h>

namespace halvo {

namespace {

// The template parameter lets each rewrite throw its own Failure type from the same code. Input
// must pass the validator and then Qt's parser; a valid document whose top level is an array is
// refused as malformed too.
template<typename Failure>
QJsonObject parseObject(const QByteArray& bytes)
{
    if (!JsonValidity::isObjectDocument(bytes))
        throw Failure(SingBoxRewriteFailure::Case::malformedConfig);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw Failure(SingBoxRewriteFailure::Case::malformedConfig);
    return doc.object();
}

template<typename Failure>
QByteArray serialize(const QJsonObject& root)
{
    QByteArray out = QJsonDocument(root).toJson(QJsonDocument::Compact);
    if (out.isEmpty())
        throw Failure(SingBoxRewriteFailure::Case::serializationFailed);
    return out;
}

// The value as an array whose every element is an object, else empty.
QJsonArray objectArray(const QJsonValue& value)
{
    // One element that is not an object makes the whole array count as empty. Callers then find
    // nothing to edit and leave the original value as it is, so no odd element is lost in a
    // rewrite.
    if (!value.isArray())
        return {};
    const QJsonArray array = value.toArray();
    for (const auto& element : array)
        if (!element.isObject())
            return {};
    return array;
}

// Equal size plus the presence of every key proves that there are no others, provided `keys` lists
// no key twice.
bool hasExactKeys(const QJsonObject& object, std::initializer_list<const char*> keys)
{
    if (object.size() != static_cast<qsizetype>(keys.size()))
        return false;
    for (const char* key : keys)
        if (!object.contains(QLatin1String(key)))
            return false;
    return true;
}

// Says nothing about the types of "tag" and "path"; callers must check those before using them as
// strings.
bool isManagedRuleSet(const QJsonObject& entry)
{
    return hasExactKeys(entry, {"type", "tag", "format", "path"})
        && entry.value(QLatin1String("type")) == QJsonValue(QStringLiteral("local"))
        && entry.value(QLatin1String("format")) == QJsonValue(QStringLiteral("binary"));
}

// The rule's tags when it is a removable direct rule, else none.
std::optional<QStringList> directRuleTags(const QJsonObject& rule)
{
    if (!hasExactKeys(rule, {"rule_set", "action", "outbound"}))
        return std::nullopt;
    if (rule.value(QLatin1String("action")) != QJsonValue(QStringLiteral("route"))
        || rule.value(QLatin1String("outbound")) != QJsonValue(SingBoxConfigStrip::directOutbound))
        return std::nullopt;
    const QJsonValue sets = rule.value(QLatin1String("rule_set"));
    // An empty list is refused because the caller's test that every tag is managed would hold for
    // it without any tag. A "rule_set" given as a single string is not matched either.
    if (!sets.isArray() || sets.toArray().isEmpty())
        return std::nullopt;
    QStringList tags;
    for (const auto& tag : sets.toArray()) {
        // One tag that is not a string disqualifies the whole rule, so a partial list is never
        // returned.
        if (!tag.isString())
            return std::nullopt;
        tags << tag.toString();
    }
    return tags;
}

} // namespace

QByteArray SingBoxGVisorStack::forceGVisor(const QByteArray& bytes)
{
    QJsonObject root = parseObject<Failure>(bytes);
    QJsonArray inbounds = objectArray(root.value(QLatin1String("inbounds")));
    bool changed = false;
    for (qsizetype i = 0; i < inbounds.size(); ++i) {
        // Qt's JSON values are copies, so the edited inbound has to be put back into the array,
        // and the array into the root, to take effect.
        QJsonObject inbound = inbounds.at(i).toObject();
        if (inbound.value(QLatin1String("type")) != QJsonValue(QStringLiteral("tun")))
            continue;
        // A missing "stack" compares unequal and is filled in; an inbound already set correctly
        // does not count as a change.
        if (inbound.value(QLatin1String("stack")) == QJsonValue(stackName))
            continue;
        inbound.insert(QLatin1String("stack"), stackName);
        inbounds.replace(i, inbound);
        changed = true;
    }
    // Serializing would drop the original whitespace and key order, so an unchanged configuration
    // returns its own bytes.
    if (!changed)
        return bytes;
    root.insert(QLatin1String("inbounds"), inbounds);
    return serialize<Failure>(root);
}

void SingBoxGVisorStack::check(const QByteArray& bytes)
{
    // Writing a parsed object back cannot fail, so parsing decides; the validator decides as the parser
    // would without building the document.
    if (!JsonValidity::isObjectDocument(bytes))
        throw Failure(SingBoxRewriteFailure::Case::malformedConfig);
}

SingBoxConfig SingBoxGVisorStack::apply(const SingBoxConfig& config)
{
    return SingBoxConfig{forceGVisor(config.raw)};
}

// With `when` false the bytes are not even parsed, so a malformed configuration passes through
// without an exception.
SingBoxConfig SingBoxGVisorStack::apply(const SingBoxConfig& config, bool when)
{
    return when ? apply(config) : config;
}

// Yields a plain file path, for the real user id of this process.
QString SingBoxConfigStrip::cacheFileURL()
{
    return cacheFileURL(static_cast<std::uint32_t>(::getuid()));
}

QString SingBoxConfigStrip::cacheFileURL(std::uint32_t owner)
{
    // The application and the service must name the same file, so both take the owner's
    // container by the one rule, whatever the environment of either process says.
    const auto container = AppGroup::ownerContainer(owner);
    return container ? QDir(*container).filePath(QStringLiteral("cache.db")) : QString();
}

// Works in two independent parts, the route and then the cache block, and either alone is enough
// to give a result. It only reports the paths of removed rule sets; the files themselves are not
// touched here.
std::optional<SingBoxConfigStrip::Stripped> SingBoxConfigStrip::apply(const SingBoxConfig& config, const QString& expectedCachePath)
{
    QJsonObject root = parseObject<Failure>(config.raw);
    bool changed = false;
    QStringList paths;

    if (root.value(QLatin1String("route")).isObject()) {
        QJsonObject route = root.value(QLatin1String("route")).toObject();
        const QJsonArray ruleSets = objectArray(route.value(QLatin1String("rule_set")));
        // The managed tags must be complete before the rules are judged, and the removed tags
        // before the sets are filtered, hence three passes.
        QSet<QString> managedTags;
        for (const auto& entry : ruleSets) {
            const QJsonObject object = entry.toObject();
            if (isManagedRuleSet(object) && object.value(QLatin1String("tag")).isString())
                managedTags.insert(object.value(QLatin1String("tag")).toString());
        }
        const QJsonArray rules = objectArray(route.value(QLatin1String("rules")));
        QJsonArray keptRules;
        QSet<QString> removedTags;
        for (const auto& rule : rules) {
            const auto tags = directRuleTags(rule.toObject());
            bool removable = tags.has_value();
            // Every tag must be managed: a rule for ["a", "b"] stays when only "a" is.
            if (tags)
                for (const auto& tag : *tags)
                    removable = removable && managedTags.contains(tag);
            if (removable) {
                for (const auto& tag : *tags)
                    removedTags.insert(tag);
            } else {
                keptRules.append(rule);
            }
        }
        // Without a removed rule the route is not written back at all, so managed sets that no
        // direct rule uses stay, and so do arrays that objectArray turned down.
        if (!removedTags.isEmpty()) {
            changed = true;
            QJsonArray keptSets;
            for (const auto& entry : ruleSets) {
                const QJsonObject object = entry.toObject();
                const QJsonValue tag = object.value(QLatin1String("tag"));
                if (isManagedRuleSet(object) && removedTags.contains(tag.isString() ? tag.toString() : QString())) {
                    if (object.value(QLatin1String("path")).isString())
                        paths << object.value(QLatin1String("path")).toString();
                } else {
                    keptSets.append(entry);
                }
            }
            // Emptied containers are dropped instead of being left as [] or {}. A route holding
            // just one managed set "a" and one direct rule for ["a"] loses both lists, and then
            // "route" itself leaves the root.
            if (keptRules.isEmpty())
                route.remove(QLatin1String("rules"));
            else
                route.insert(QLatin1String("rules"), keptRules);
            if (keptSets.isEmpty())
                route.remove(QLatin1String("rule_set"));
            else
                route.insert(QLatin1String("rule_set"), keptSets);
            if (route.isEmpty())
                root.remove(QLatin1String("route"));
            else
                root.insert(QLatin1String("route"), route);
        }
    }

    if (root.value(QLatin1String("experimental")).isObject()) {
        QJsonObject experimental = root.value(QLatin1String("experimental")).toObject();
        const QJsonValue cacheFile = experimental.value(QLatin1String("cache_file"));
        if (cacheFile.isObject()) {
            const QJsonObject block = cacheFile.toObject();
            // The block goes only if it holds these two keys, "enabled" is the boolean true and
            // the path equals the expected one exactly. An extra setting or another path keeps it.
            if (hasExactKeys(block, {"enabled", "path"}) && block.value(QLatin1String("enabled")) == QJsonValue(true)
                && block.value(QLatin1String("path")) == QJsonValue(expectedCachePath)) {
                changed = true;
                experimental.remove(QLatin1String("cache_file"));
                // Other experimental settings survive; the key disappears only when the cache
                // block was its sole content.
                if (experimental.isEmpty())
                    root.remove(QLatin1String("experimental"));
                else
                    root.insert(QLatin1String("experimental"), experimental);
            }
        }
    }

    if (!changed)
        return std::nullopt;
    // The path list is empty when only the cache block was removed.
    return Stripped{SingBoxConfig{serialize<Failure>(root)}, paths};
}

} // namespace halvo
