/*
 * Turns the device list's JSON into Device values, and a single Device back into compact JSON. The
 * list reader parses the body and hands each object in "devices" to Device::decode, whose
 * DecodingError costs only that entry, while errors about the body itself reach the caller. A
 * missing string becomes "" in Device::decode, so it is the list reader that insists on an id.
 */
#include "models/device.h"

#include "models/json_reading.h"

#include <QJsonArray>

namespace halvo {

namespace {

// An optional string: absent or null gives "", another type fails the device.
QString lenientString(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isString())
        throw DecodingError(QStringLiteral("%1 is not a string").arg(key));
    return value.toString();
}

} // namespace

Device Device::decode(const QJsonObject& object)
{
    Device device;
    device.id = lenientString(object, QLatin1StringView("id"));
    device.label = lenientString(object, QLatin1StringView("label"));
    device.platform = lenientString(object, QLatin1StringView("platform"));
    device.status = lenientString(object, QLatin1StringView("status"));
    device.createdAt = lenientString(object, QLatin1StringView("created_at"));
    device.lastSeenAt = lenientString(object, QLatin1StringView("last_seen_at"));
    // Missing or null keeps the field's default of false; a value such as 1 or "true" throws.
    const QJsonValue current = object.value(QLatin1StringView("is_current"));
    if (!current.isUndefined() && !current.isNull()) {
        if (!current.isBool())
            throw DecodingError(QStringLiteral("is_current is not a boolean"));
        device.isCurrent = current.toBool();
    }
    // When no boolean can be read the device counts toward the limit, which matches the field's
    // default.
    device.countsTowardLimit = Json::boolean(object.value(QLatin1StringView("counts_toward_limit"))).value_or(true);
    return device;
}

QByteArray Device::encode() const
{
    return Json::ObjectWriter()
        .add(QLatin1StringView("id"), id)
        .add(QLatin1StringView("label"), label)
        .add(QLatin1StringView("platform"), platform)
        .add(QLatin1StringView("status"), status)
        .add(QLatin1StringView("created_at"), createdAt)
        .add(QLatin1StringView("last_seen_at"), lastSeenAt)
        .add(QLatin1StringView("is_current"), isCurrent)
        .add(QLatin1StringView("counts_toward_limit"), countsTowardLimit)
        .finish();
}

DevicesListResponse DevicesListResponse::decode(const QByteArray& body)
{
    const QJsonObject object = Json::parseObject(body);
    DevicesListResponse response;
    // The limit is optional: without an integer it stays empty and the list is still read.
    response.deviceLimit = Json::integer(object.value(QLatin1StringView("device_limit")));
    const QJsonArray devices = Json::requireArray(object, QLatin1StringView("devices"));
    response.devices.reserve(devices.size());
    // From [{"id":"a"}, 5, {"id":7}, {}] only "a" is kept: 5 is no object, 7 throws, and {}
    // decodes with an empty id.
    for (const QJsonValue& element : devices) {
        if (!element.isObject())
            continue;
        try {
            Device device = Device::decode(element.toObject());
            if (!device.id.isEmpty())
                response.devices.append(std::move(device));
        } catch (const DecodingError&) {
            // A bad entry is dropped; the others stay.
        }
    }
    return response;
}

} // namespace halvo
