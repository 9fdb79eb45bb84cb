/*
 * Reads one rule-set entry from JSON and throws at the first bad key, so a caller gets a complete
 * descriptor or none.
 */
#include "models/fetched_tunnel_config.h"

#include "models/json_reading.h"

namespace halvo {

DomesticRuleSetDescriptor DomesticRuleSetDescriptor::decode(const QJsonValue& value)
{
    if (!value.isObject())
        throw DecodingError(QStringLiteral("a rule set entry is not an object"));
    const QJsonObject object = value.toObject();
    DomesticRuleSetDescriptor descriptor;
    // Read in this order, so an entry lacking both "url" and "tag" fails with an error that names
    // "url".
    descriptor.country = Json::requireString(object, QLatin1StringView("country"));
    descriptor.url = Json::requireString(object, QLatin1StringView("url"));
    descriptor.sha256 = Json::requireString(object, QLatin1StringView("sha256"));
    descriptor.version = Json::requireInteger(object, QLatin1StringView("version"));
    descriptor.tag = Json::requireString(object, QLatin1StringView("tag"));
    return descriptor;
}

} // namespace halvo
