#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <array>
#include <optional>
#include <utility>
#include <variant>

namespace halvo {

// The plain preference enumerations. Each raw value is the case name; `default_` is written
// "default" (the case name is a C++ keyword).
enum class AutoConnectMode { off, onLaunch, onUntrustedWifi };
enum class DNSPreset { default_, adblock, malware, family };
enum class RoutingMode { default_, smart, manual };
enum class ChartBars { traffic, time };

template<typename E>
struct EnumCases;

template<>
struct EnumCases<AutoConnectMode> {
    static constexpr std::array<std::pair<AutoConnectMode, const char*>, 3> all{{
        {AutoConnectMode::off, "off"},
        {AutoConnectMode::onLaunch, "onLaunch"},
        {AutoConnectMode::onUntrustedWifi, "onUntrustedWifi"},
    }};
};

template<>
struct EnumCases<DNSPreset> {
    static constexpr std::array<std::pair<DNSPreset, const char*>, 4> all{{
        {DNSPreset::default_, "default"},
        {DNSPreset::adblock, "adblock"},
        {DNSPreset::malware, "malware"},
        {DNSPreset::family, "family"},
    }};
};

template<>
struct EnumCases<RoutingMode> {
    static constexpr std::array<std::pair<RoutingMode, const char*>, 3> all{{
        {RoutingMode::default_, "default"},
        {RoutingMode::smart, "smart"},
        {RoutingMode::manual, "manual"},
    }};
};

template<>
struct EnumCases<ChartBars> {
    static constexpr std::array<std::pair<ChartBars, const char*>, 2> all{{
        {ChartBars::traffic, "traffic"},
        {ChartBars::time, "time"},
    }};
};

// Every case, in declaration order.
template<typename E>
constexpr auto allCases()
{
    std::array<E, EnumCases<E>::all.size()> cases{};
    for (size_t i = 0; i < cases.size(); ++i)
        cases[i] = EnumCases<E>::all[i].first;
    return cases;
}

template<typename E>
QString rawValue(E value)
{
    for (const auto& [c, raw] : EnumCases<E>::all) {
        if (c == value)
            return QString::fromLatin1(raw);
    }
    return {};
}

// The case whose raw value is exactly `raw` (case-sensitive), or nothing.
template<typename E>
std::optional<E> fromRawValue(QStringView raw)
{
    for (const auto& [c, name] : EnumCases<E>::all) {
        if (raw == QLatin1StringView(name))
            return c;
    }
    return std::nullopt;
}

// The server the home screen selects while disconnected: `fastest` (automatic selection) or a node.
class DefaultServerSelection {
public:
    struct Fastest {
        friend bool operator==(Fastest, Fastest) = default;
    };
    struct Node {
        qint64 id = 0;
        friend bool operator==(Node, Node) = default;
    };

    DefaultServerSelection() = default;
    static DefaultServerSelection fastest() { return {}; }
    static DefaultServerSelection node(qint64 id) { return DefaultServerSelection(Node{id}); }

    bool isFastest() const { return std::holds_alternative<Fastest>(value_); }
    std::optional<qint64> nodeId() const;
    const std::variant<Fastest, Node>& value() const { return value_; }

    // {"fastest": true} or {"node": {"id": 12}}.
    QJsonObject toJson() const;
    // Nothing when the value has the wrong shape.
    static std::optional<DefaultServerSelection> fromJson(const QJsonValue& value);

    friend bool operator==(const DefaultServerSelection&, const DefaultServerSelection&) = default;

private:
    explicit DefaultServerSelection(Node node) : value_(node) {}
    std::variant<Fastest, Node> value_;
};

// The user's persisted preferences, the content of "app-settings.json".
struct AppSettings {
    AutoConnectMode autoConnect = AutoConnectMode::off;
    DefaultServerSelection defaultServer;
    bool killSwitch = false;
    DNSPreset dnsPreset = DNSPreset::default_;
    bool developerMode = false;
    bool haptics = true;
    bool onboardingIntroSeen = false;
    RoutingMode routingMode = RoutingMode::default_;
    // Fresh settings start with true; a stored file without the key reads as false.
    bool savedServerResetDone = true;
    ChartBars chartBars = ChartBars::traffic;

    // Each key on its own: a missing, null or unreadable value gives its fallback. Throws
    // DecodingError only when the document is not a JSON object.
    static AppSettings decode(const QByteArray& document);
    static AppSettings decode(const QJsonObject& object);
    // All ten keys, always, in field order, compact.
    QByteArray encode() const;

    static constexpr const char* fileName = "app-settings.json";
    // The folder name under Application Support (and Caches): the application's bundle identifier.
    static QString bundleIdentifier();
    // "<Application Support>/<bundle identifier>/app-settings.json".
    static QString fileURL(const QString& applicationSupportDirectory);
    // "<Application Support>/app-settings.json", where older versions kept the file.
    static QString legacyFileURL(const QString& applicationSupportDirectory);
    // Moves a file left at the legacy place to the new one when nothing is there yet; creates the
    // new folder. Returns whether it moved a file.
    static bool migrateLegacyFile(const QString& legacyFileURL, const QString& fileURL);

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

} // namespace halvo
