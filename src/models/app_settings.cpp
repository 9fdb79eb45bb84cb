#include "models/app_settings.h"

#include "models/json_reading.h"
#include "shared/build_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace halvo {

std::optional<qint64> DefaultServerSelection::nodeId() const
{
    if (const auto* node = std::get_if<Node>(&value_))
        return node->id;
    return std::nullopt;
}

QJsonObject DefaultServerSelection::toJson() const
{
    if (const auto id = nodeId())
        return QJsonObject{{QStringLiteral("node"), QJsonObject{{QStringLiteral("id"), *id}}}};
    return QJsonObject{{QStringLiteral("fastest"), true}};
}

namespace {

std::optional<DefaultServerSelection> selectionFrom(const QJsonObject& object)
{
    // Any "fastest" member, whatever it holds, wins over "node".
    if (object.contains(QLatin1StringView("fastest")))
        return DefaultServerSelection::fastest();
    const QJsonValue node = object.value(QLatin1StringView("node"));
    if (!node.isObject())
        return std::nullopt;
    const auto id = Json::integer(node.toObject().value(QLatin1StringView("id")));
    if (!id)
        return std::nullopt;
    return DefaultServerSelection::node(*id);
}

} // namespace

std::optional<DefaultServerSelection> DefaultServerSelection::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    return selectionFrom(value.toObject());
}

AppSettings AppSettings::decode(const QByteArray& document)
{
    return decode(Json::parseObject(document));
}

AppSettings AppSettings::decode(const QJsonObject& object)
{
    const auto member = [&object](const char* key) { return object.value(QLatin1StringView(key)); };
    AppSettings settings;
    // Each key falls back on its own.
    settings.autoConnect = decodeEnum<AutoConnectMode>(member("autoConnect")).value_or(AutoConnectMode::off);
    settings.chartBars = decodeEnum<ChartBars>(member("chartBars")).value_or(ChartBars::traffic);
    const QJsonValue defaultServer = member("defaultServer");
    std::optional<DefaultServerSelection> selection;
    if (defaultServer.isObject())
        selection = selectionFrom(defaultServer.toObject());
    settings.defaultServer = selection.value_or(DefaultServerSelection::fastest());
    settings.developerMode = Json::boolean(member("developerMode")).value_or(false);
    settings.dnsPreset = decodeEnum<DNSPreset>(member("dnsPreset")).value_or(DNSPreset::default_);
    settings.haptics = Json::boolean(member("haptics")).value_or(true);
    settings.killSwitch = Json::boolean(member("killSwitch")).value_or(false);
    settings.onboardingIntroSeen = Json::boolean(member("onboardingIntroSeen")).value_or(false);
    settings.routingMode = decodeEnum<RoutingMode>(member("routingMode")).value_or(RoutingMode::default_);
    settings.savedServerResetDone = Json::boolean(member("savedServerResetDone")).value_or(false);
    return settings;
}

QByteArray AppSettings::encode() const
{
    return Json::ObjectWriter()
        .add(QLatin1StringView("autoConnect"), rawValue(autoConnect))
        .add(QLatin1StringView("defaultServer"), defaultServer.toJson())
        .add(QLatin1StringView("killSwitch"), killSwitch)
        .add(QLatin1StringView("dnsPreset"), rawValue(dnsPreset))
        .add(QLatin1StringView("developerMode"), developerMode)
        .add(QLatin1StringView("haptics"), haptics)
        .add(QLatin1StringView("onboardingIntroSeen"), onboardingIntroSeen)
        .add(QLatin1StringView("routingMode"), rawValue(routingMode))
        .add(QLatin1StringView("savedServerResetDone"), savedServerResetDone)
        .add(QLatin1StringView("chartBars"), rawValue(chartBars))
        .finish();
}

QString AppSettings::bundleIdentifier()
{
    static const QString identifier = BuildSettings::live().bundleIdentifier;
    return identifier;
}

QString AppSettings::fileURL(const QString& applicationSupportDirectory)
{
    return QDir(applicationSupportDirectory).filePath(bundleIdentifier() + QLatin1Char('/') + QLatin1StringView(fileName));
}

QString AppSettings::legacyFileURL(const QString& applicationSupportDirectory)
{
    return QDir(applicationSupportDirectory).filePath(QLatin1StringView(fileName));
}

namespace {

// The legacy place is a folder every program of the user shares; only a file that reads as this
// application's settings is taken from there.
bool looksLikeSettings(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    try {
        const QJsonObject object = Json::parseObject(file.readAll());
        for (const char* key : {"autoConnect", "defaultServer", "killSwitch", "dnsPreset", "developerMode", "haptics",
                                "onboardingIntroSeen", "routingMode", "savedServerResetDone", "chartBars"}) {
            if (object.contains(QLatin1StringView(key)))
                return true;
        }
    } catch (const DecodingError&) {
    }
    return false;
}

} // namespace

bool AppSettings::migrateLegacyFile(const QString& legacyFileURL, const QString& fileURL)
{
    QDir().mkpath(QFileInfo(fileURL).absolutePath());
    if (QFileInfo::exists(fileURL))
        return false;
    if (!QFileInfo(legacyFileURL).isFile())
        return false;
    if (!looksLikeSettings(legacyFileURL))
        return false;
    return QFile::rename(legacyFileURL, fileURL);
}

} // namespace halvo
