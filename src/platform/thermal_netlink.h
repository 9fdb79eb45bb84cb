#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace halvo::ThermalNetlink {

// The kernel's generic netlink family for thermal events, as its controller describes it.
struct Family {
    quint16 id = 0;
    quint32 eventGroup = 0;
    bool operator==(const Family&) const = default;
};

// The family and its "event" group from the controller's answer to a family request; none for
// an error answer, another family, or bytes that do not hold both.
std::optional<Family> familyFromReply(const QByteArray& reply);

// How many of the messages in `datagram` are events of `familyId` that can change the thermal
// state: a trip point crossed, a zone or trip point added, removed, switched or changed.
// Cooling-device updates and anything else do not count.
int stateEventsIn(const QByteArray& datagram, quint16 familyId);

// Whether the kernel has the thermal family (asked once per process).
bool available();

// Joins the family's event group; `onEvent` then runs on the calling (main) thread once per
// such event. Null where the kernel sends none (no thermal family, or netlink refused);
// dropping the handle leaves the group.
std::shared_ptr<void> watch(std::function<void()> onEvent);

} // namespace halvo::ThermalNetlink
