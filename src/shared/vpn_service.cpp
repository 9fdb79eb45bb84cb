/*
 * Converts VPN profiles and their connection status to JSON and back, and builds the D-Bus names
 * of the interface and its errors. encodeProfiles() wraps each profile's toJson() with its status
 * and connection time, and decodeProfiles() undoes this through fromJson(). Decoding is all or
 * nothing: one bad member or entry empties the whole result, so a partial list is never returned.
 * The keys are literals on both sides, so a renamed key has to change in both.
 */
#include "shared/vpn_service.h"

#include "shared/build_settings.h"
#include "shared/json_values.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace halvo {

namespace {

QString interfaceText(VpnProfile::Interface value)
{
    return value == VpnProfile::Interface::wifi ? QStringLiteral("wifi") : QStringLiteral("any");
}

} // namespace

QJsonObject VpnProfile::toJson() const
{
    QJsonArray rules;
    for (const auto& rule : onDemandRules)
        rules.append(QJsonObject{{QStringLiteral("interfaceTypeMatch"), interfaceText(rule.interfaceTypeMatch)}});
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("localizedDescription"), localizedDescription},
        {QStringLiteral("providerBundleIdentifier"), providerBundleIdentifier},
        {QStringLiteral("serverAddress"), serverAddress},
        {QStringLiteral("providerConfiguration"), providerConfiguration},
        {QStringLiteral("includeAllNetworks"), includeAllNetworks},
        {QStringLiteral("excludeLocalNetworks"), excludeLocalNetworks},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("onDemandEnabled"), onDemandEnabled},
        {QStringLiteral("onDemandRules"), rules},
    };
}

std::optional<VpnProfile> VpnProfile::fromJson(const QJsonObject& o)
{
    VpnProfile p;
    const auto text = [&o](const char* key) { return Json::string(o.value(QLatin1StringView(key))); };
    const auto flag = [&o](const char* key) { return Json::boolean(o.value(QLatin1StringView(key))); };
    const auto id = text("id");
    const auto description = text("localizedDescription");
    const auto provider = text("providerBundleIdentifier");
    const auto server = text("serverAddress");
    const auto all = flag("includeAllNetworks");
    const auto local = flag("excludeLocalNetworks");
    const auto enabled = flag("enabled");
    const auto onDemand = flag("onDemandEnabled");
    const QJsonValue configuration = o.value(QStringLiteral("providerConfiguration"));
    const QJsonValue rules = o.value(QStringLiteral("onDemandRules"));
    // The optionals are dereferenced below without another check, so a new required member has to
    // join this test. The configuration only has to be an object; its contents are not looked at.
    if (!id || !description || !provider || !server || !all || !local || !enabled || !onDemand || !configuration.isObject()
        || !rules.isArray())
        return std::nullopt;
    for (const auto& value : rules.toArray()) {
        // toObject() gives an empty object for any other kind of value, so this lookup can come
        // before the isObject() test. An unknown interface name fails the whole profile, not just
        // its rule.
        const auto match = Json::string(value.toObject().value(QStringLiteral("interfaceTypeMatch")));
        if (!value.isObject() || !match || (*match != QStringLiteral("any") && *match != QStringLiteral("wifi")))
            return std::nullopt;
        p.onDemandRules.push_back({*match == QStringLiteral("wifi") ? Interface::wifi : Interface::any});
    }
    p.id = *id;
    p.localizedDescription = *description;
    p.providerBundleIdentifier = *provider;
    p.serverAddress = *server;
    p.providerConfiguration = configuration.toObject();
    p.includeAllNetworks = *all;
    p.excludeLocalNetworks = *local;
    p.enabled = *enabled;
    p.onDemandEnabled = *onDemand;
    return p;
}

namespace VpnService {

QString interfaceName()
{
    return BuildSettings::live().bundleIdentifier + QStringLiteral(".VpnService");
}

QString errorNamePrefix()
{
    // With the code added, refusal 2 has a name ending in ".VpnService.Error.VPNError2".
    return interfaceName() + QStringLiteral(".Error.VPNError");
}

QByteArray encodeProfiles(const std::vector<VpnProfileStatus>& profiles)
{
    QJsonArray list;
    for (const auto& entry : profiles) {
        // A profile without a connection time gets an explicit null, because decodeProfiles() does
        // not accept a missing key.
        list.append(QJsonObject{
            {QStringLiteral("profile"), entry.profile.toJson()},
            {QStringLiteral("status"), static_cast<qint64>(entry.status)},
            {QStringLiteral("connectedSince"),
             entry.connectedSince ? QJsonValue(entry.connectedSince->referenceSeconds()) : QJsonValue(QJsonValue::Null)},
        });
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

std::optional<std::vector<VpnProfileStatus>> decodeProfiles(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // Text that does not parse gives a null document and ends here. An empty array passes and
    // gives an empty list, so callers can tell "no profiles" from bad input.
    if (!document.isArray())
        return std::nullopt;
    std::vector<VpnProfileStatus> result;
    for (const auto& value : document.array()) {
        const QJsonObject entry = value.toObject();
        const auto profile = VpnProfile::fromJson(entry.value(QStringLiteral("profile")).toObject());
        const auto status = Json::integer(entry.value(QStringLiteral("status")));
        const QJsonValue since = entry.value(QStringLiteral("connectedSince"));
        const auto date = Json::date(since);
        // A connectedSince that is left out is undefined, not null, so it fails for want of a
        // date. The status has no range check: 9 would come through as 9.
        if (!profile || !status || (!since.isNull() && !date))
            return std::nullopt;
        result.push_back({*profile, *status, date});
    }
    return result;
}

} // namespace VpnService

} // namespace halvo
