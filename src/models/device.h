#pragma once

#include "shared/error_base.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace halvo {

// One installation signed in to the account, as the device list carries it.
struct Device {
    QString id;
    QString label;
    QString platform;
    QString status;
    QString createdAt;
    QString lastSeenAt;
    bool isCurrent = false;
    bool countsTowardLimit = true;

    // Throws DecodingError when a string or "is_current" holds another JSON type.
    static Device decode(const QJsonObject& object);
    // All eight keys, in field order.
    QByteArray encode() const;

    friend bool operator==(const Device&, const Device&) = default;
};

struct DevicesListResponse {
    QList<Device> devices;
    std::optional<qint64> deviceLimit;

    // Fails only when the body is not an object or "devices" is not an array; bad entries and
    // entries without an id are dropped.
    static DevicesListResponse decode(const QByteArray& body);
};

enum class DevicesErrorCase { transport, decode, labelRejected };

class DevicesError : public ErrorBase<DevicesError, DevicesErrorCase> {
public:
    using ErrorBase::ErrorBase;
    static constexpr const char* typeName = "DevicesError";
    static constexpr CaseName<Case> caseNames[] = {
        {Case::transport, "transport"}, {Case::decode, "decode"}, {Case::labelRejected, "labelRejected"}};
    static DevicesError transport() { return DevicesError(Case::transport); }
    static DevicesError decode() { return DevicesError(Case::decode); }
    static DevicesError labelRejected() { return DevicesError(Case::labelRejected); }
};

} // namespace halvo
