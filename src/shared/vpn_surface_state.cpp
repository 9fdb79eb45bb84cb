/*
 * Keeps one snapshot of the VPN's status as a JSON file in a shared folder or in one the caller
 * names. Writing encodes the snapshot and replaces the file; reading decodes it and gives nothing
 * when the folder, the file or a valid content is lacking. Updating joins the two, so a change to
 * one member keeps the others. Without a folder, writing and removing quietly do nothing.
 */
#include "shared/vpn_surface_state.h"

#include "shared/json_validity.h"
#include "shared/json_values.h"
#include "shared/shared_file.h"
#include "shared/tunnel_diagnostics.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>


namespace halvo {

namespace {

// A present value of the wrong type fails the whole decode; null counts as absent.
struct Reader {
    // Held by reference, so the object has to outlive the reader.
    const QJsonObject& object;
    bool ok = true;

    // The return type is spelled out because std::nullopt and the result of read have different
    // types, from which auto alone could not deduce one.
    template<typename Read>
    auto optional(const char* key, Read read) -> decltype(read(QJsonValue()))
    {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        auto result = read(v);
        // Once false, ok stays false, so many reads can be judged by one test at the end. Absent
        // and null values have returned already and leave it as it was.
        ok = ok && result.has_value();
        return result;
    }

    std::optional<std::int64_t> integer(const char* key)
    {
        return optional(key, [](const QJsonValue& v) { return Json::integer(v); });
    }
    std::optional<QString> string(const char* key)
    {
        return optional(key, [](const QJsonValue& v) { return Json::string(v); });
    }
    std::optional<SecondsDate> date(const char* key)
    {
        return optional(key, [](const QJsonValue& v) { return Json::date(v); });
    }
};

} // namespace

std::optional<VPNSurfaceStatus> vpnSurfaceStatus(std::int64_t raw)
{
    // The cast below does no checking, so the bounds have to match the first and last values of
    // the enum.
    if (raw < 0 || raw > 5)
        return std::nullopt;
    return static_cast<VPNSurfaceStatus>(raw);
}

VPNSurfaceState VPNSurfaceState::empty()
{
    VPNSurfaceState state;
    // The platform's distant past: 0001-01-01T00:00:00Z.
    state.capturedAt = SecondsDate::fromReferenceSeconds(-63114076800.0);
    return state;
}

QByteArray VPNSurfaceState::encode() const
{
    QJsonObject object{{QStringLiteral("status"), static_cast<int>(status)}};
    if (connectedSince)
        object.insert(QStringLiteral("connectedSince"), connectedSince->referenceSeconds());
    if (nodeId)
        object.insert(QStringLiteral("nodeId"), static_cast<qint64>(*nodeId));
    if (nodeName)
        object.insert(QStringLiteral("nodeName"), *nodeName);
    if (country)
        object.insert(QStringLiteral("country"), *country);
    if (countryCode)
        object.insert(QStringLiteral("countryCode"), *countryCode);
    if (pingMilliseconds)
        object.insert(QStringLiteral("pingMilliseconds"), static_cast<qint64>(*pingMilliseconds));
    object.insert(QStringLiteral("capturedAt"), capturedAt.referenceSeconds());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<VPNSurfaceState> VPNSurfaceState::decode(const QByteArray& json)
{
    if (!JsonValidity::isObjectDocument(json))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    Reader reader{object};
    const auto status = reader.integer("status");
    const auto captured = reader.date("capturedAt");
    // These two members are required: absent or null fails here, and so does a status outside the
    // enum, such as 6.
    if (!status || !captured || !vpnSurfaceStatus(*status))
        return std::nullopt;
    VPNSurfaceState state;
    state.status = *vpnSurfaceStatus(*status);
    state.capturedAt = *captured;
    state.connectedSince = reader.date("connectedSince");
    state.nodeId = reader.integer("nodeId");
    state.nodeName = reader.string("nodeName");
    state.country = reader.string("country");
    state.countryCode = reader.string("countryCode");
    state.pingMilliseconds = reader.integer("pingMilliseconds");
    // Has to come after the last read, since ok covers only the members read so far.
    if (!reader.ok)
        return std::nullopt;
    return state;
}

namespace {

// The folder the tunnel service shares with this user's application, unless one is given.
std::optional<QString> resolveShared(const ContainerDir& container)
{
    return container ? container : AppGroup::tunnelSharedContainer();
}

} // namespace

void VPNSurfaceState::write(const VPNSurfaceState& state, const ContainerDir& container)
{
    const auto dir = resolveShared(container);
    if (!dir)
        return;
    SharedFile::replace(QDir(*dir).filePath(fileName), state.encode());
}

std::optional<VPNSurfaceState> VPNSurfaceState::read(const ContainerDir& container)
{
    const auto dir = resolveShared(container);
    if (!dir)
        return std::nullopt;
    const auto bytes = SharedFile::read(QDir(*dir).filePath(fileName));
    if (!bytes)
        return std::nullopt;
    return decode(*bytes);
}

void VPNSurfaceState::update(const ContainerDir& container, const std::function<void(VPNSurfaceState&)>& change)
{
    // A missing or undecodable file counts as empty(), so the write below replaces it with a fresh
    // snapshot. The capture time is not stamped here: unless change sets it, the earlier time or
    // the distant past is written back.
    VPNSurfaceState state = read(container).value_or(empty());
    change(state);
    write(state, container);
}

void VPNSurfaceState::remove(const ContainerDir& container)
{
    const auto dir = resolveShared(container);
    if (!dir)
        return;
    // The next update() then starts from empty(), with no members carried over.
    QFile::remove(QDir(*dir).filePath(fileName));
}

} // namespace halvo
