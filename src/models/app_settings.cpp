#include "models/app_settings.h"

#include "models/json_reading.h"
#include "shared/build_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>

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

namespace {

// The settings' keys in the order Qt keeps them (sorted), the order Json::Members finds fastest.
struct SettingsKeys {
    Json::Key autoConnect{QLatin1StringView("autoConnect")};
    Json::Key chartBars{QLatin1StringView("chartBars")};
    Json::Key defaultServer{QLatin1StringView("defaultServer")};
    Json::Key developerMode{QLatin1StringView("developerMode")};
    Json::Key dnsPreset{QLatin1StringView("dnsPreset")};
    Json::Key haptics{QLatin1StringView("haptics")};
    Json::Key killSwitch{QLatin1StringView("killSwitch")};
    Json::Key onboardingIntroSeen{QLatin1StringView("onboardingIntroSeen")};
    Json::Key routingMode{QLatin1StringView("routingMode")};
    Json::Key savedServerResetDone{QLatin1StringView("savedServerResetDone")};
};

const SettingsKeys& settingsKeys()
{
    static const SettingsKeys keys;
    return keys;
}

// JSON decoding of a plain enumeration: a string that is no raw value gives the first case; a value
// that is not a string gives nothing (the key's own fallback). The raw values are compared as
// stored, so no text is copied out of the document.
template<typename E>
std::optional<E> decodeStoredEnum(const std::optional<Json::Member>& member)
{
    if (!member || !member->json().isString())
        return std::nullopt;
    constexpr auto& cases = EnumCases<E>::all;
    static const auto raws = [&cases] {
        std::array<QCborValue, cases.size()> values;
        for (std::size_t i = 0; i < cases.size(); ++i)
            values[i] = QCborValue(QLatin1StringView(cases[i].second));
        return values;
    }();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (member->equals(raws[i]))
            return cases[i].first;
    }
    return cases[0].first;
}

} // namespace

AppSettings AppSettings::decode(const QJsonObject& object)
{
    const SettingsKeys& keys = settingsKeys();
    Json::Members members(object);
    AppSettings settings;
    // Each key falls back on its own; asked in the keys' order.
    settings.autoConnect = decodeStoredEnum<AutoConnectMode>(members.find(keys.autoConnect)).value_or(AutoConnectMode::off);
    settings.chartBars = decodeStoredEnum<ChartBars>(members.find(keys.chartBars)).value_or(ChartBars::traffic);
    const auto defaultServer = members.find(keys.defaultServer);
    std::optional<DefaultServerSelection> selection;
    if (defaultServer && defaultServer->json().isObject())
        selection = selectionFrom(defaultServer->json().toObject());
    settings.defaultServer = selection.value_or(DefaultServerSelection::fastest());
    settings.developerMode = Json::boolean(members.find(keys.developerMode)).value_or(false);
    settings.dnsPreset = decodeStoredEnum<DNSPreset>(members.find(keys.dnsPreset)).value_or(DNSPreset::default_);
    settings.haptics = Json::boolean(members.find(keys.haptics)).value_or(true);
    settings.killSwitch = Json::boolean(members.find(keys.killSwitch)).value_or(false);
    settings.onboardingIntroSeen = Json::boolean(members.find(keys.onboardingIntroSeen)).value_or(false);
    settings.routingMode = decodeStoredEnum<RoutingMode>(members.find(keys.routingMode)).value_or(RoutingMode::default_);
    settings.savedServerResetDone = Json::boolean(members.find(keys.savedServerResetDone)).value_or(false);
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
