/*
 * Checks how the device list is read and how a single device is written. A response needs a
 * devices array, but inside it each entry stands alone: bad ones disappear and the rest keep their
 * order. Encoding is compared as exact text and then decoded again.
 */
#include "models/device.h"
#include "models/json_reading.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace halvo;

TEST(DevicesListResponse, KeepsGoodEntriesInOrderAndDropsBadOnes)
{
    // Only a, c and d survive. A missing or empty id, a label that is a number, or an is_current
    // that is no boolean drops the entry, whereas a null label and a textual counts_toward_limit
    // are tolerated.
    const auto response = DevicesListResponse::decode(R"({
        "devices": [
            {"id": "a"},
            {"label": "no id"},
            {"id": "", "label": "empty id"},
            {"id": "b", "is_current": "yes"},
            {"id": "c", "label": "Laptop", "platform": "macos", "status": "active", "created_at": "2024-01-01",
             "last_seen_at": "2024-02-01", "is_current": true, "counts_toward_limit": false},
            {"id": "d", "counts_toward_limit": "no", "label": null},
            {"id": "e", "label": 5},
            "not an object"
        ],
        "device_limit": "5"})");
    ASSERT_EQ(response.devices.size(), 3);
    // With just an id, the device is not current and does count toward the limit.
    EXPECT_EQ(response.devices[0], (Device{QStringLiteral("a"), {}, {}, {}, {}, {}, false, true}));
    EXPECT_EQ(response.devices[1],
              (Device{QStringLiteral("c"), QStringLiteral("Laptop"), QStringLiteral("macos"), QStringLiteral("active"),
                      QStringLiteral("2024-01-01"), QStringLiteral("2024-02-01"), true, false}));
    EXPECT_EQ(response.devices[2].id, QStringLiteral("d"));
    EXPECT_TRUE(response.devices[2].countsTowardLimit);
    // A limit given as text reads as absent without failing the response.
    EXPECT_EQ(response.deviceLimit, std::nullopt);
}

TEST(DevicesListResponse, NeedsADevicesArray)
{
    const auto empty = DevicesListResponse::decode(R"({"devices": []})");
    EXPECT_TRUE(empty.devices.isEmpty());
    EXPECT_EQ(empty.deviceLimit, std::nullopt);
    EXPECT_EQ(DevicesListResponse::decode(R"({"devices": [], "device_limit": 3})").deviceLimit, 3);
    // Here the container itself is wrong, so the whole response throws instead of coming back
    // empty.
    for (const char* body : {R"({})", R"({"devices": null})", R"({"devices": {}})", R"([])"})
        EXPECT_THROW(DevicesListResponse::decode(body), DecodingError) << body;
}

TEST(Device, EncodesAllEightKeysInFieldOrder)
{
    // All strings differ and so do the two flags, so values written under swapped keys would be
    // noticed.
    const Device device{QStringLiteral("a"),
                        QStringLiteral("L"),
                        QStringLiteral("p"),
                        QStringLiteral("s"),
                        QStringLiteral("c"),
                        QStringLiteral("l"),
                        true,
                        false};
    const QByteArray json = device.encode();
    // Compares bytes, since parsing first would hide the order of the keys.
    EXPECT_EQ(json, QByteArray(R"({"id":"a","label":"L","platform":"p","status":"s","created_at":"c",)"
                               R"("last_seen_at":"l","is_current":true,"counts_toward_limit":false})"));
    EXPECT_EQ(Device::decode(QJsonDocument::fromJson(json).object()), device);
}
