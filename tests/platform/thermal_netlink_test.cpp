// The kernel's thermal events, read from netlink bytes laid out as the kernel sends them.
#include "platform/thermal_netlink.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstring>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/thermal.h>

using namespace halvo;

namespace {

// Netlink attributes and messages, padded as the kernel pads them.
QByteArray attribute(quint16 type, const QByteArray& payload)
{
    // The length covers header and payload but not the padding. A two-byte payload gives 4 + 2 =
    // 6, and the attribute is then filled up to 8 bytes so the next one starts on a multiple of
    // four.
    nlattr header{};
    header.nla_len = quint16(NLA_HDRLEN + payload.size());
    header.nla_type = type;
    QByteArray out(reinterpret_cast<const char*>(&header), sizeof header);
    out += payload;
    out.append(NLA_ALIGN(out.size()) - out.size(), '\0');
    return out;
}

template<class T>
QByteArray bytes(T value)
{
    // Copies the value in the machine's own byte order, which is what netlink uses for these
    // fields.
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

QByteArray text(const char* s)
{
    // The terminating zero is part of the payload, so "event" takes 6 bytes.
    return QByteArray(s, qsizetype(std::strlen(s) + 1));
}

QByteArray message(quint16 type, quint8 command, const QByteArray& attributes, int lengthAdjust = 0)
{
    genlmsghdr genl{};
    genl.cmd = command;
    genl.version = 1;
    const QByteArray body = bytes(genl) + attributes;
    nlmsghdr header{};
    // lengthAdjust makes the header claim more than is there. A message with one four-byte
    // attribute has 16 + 4 + 8 = 28 bytes; with 400 added it claims 428.
    header.nlmsg_len = quint32(NLMSG_HDRLEN + body.size() + lengthAdjust);
    header.nlmsg_type = type;
    QByteArray out = bytes(header) + body;
    out.append(NLMSG_ALIGN(out.size()) - out.size(), '\0');
    return out;
}

QByteArray group(const char* name, quint32 id)
{
    return attribute(CTRL_ATTR_MCAST_GRP_NAME, text(name)) + attribute(CTRL_ATTR_MCAST_GRP_ID, bytes(id));
}

QByteArray controllerReply(const char* family, bool withEventGroup = true)
{
    // Each group is nested in an attribute numbered by its position. "sampling" comes first, so
    // the reader has to choose by name and can't just take the first id.
    QByteArray groups = attribute(1, group("sampling", 7));
    if (withEventGroup)
        groups += attribute(2, group("event", 8));
    return message(GENL_ID_CTRL, CTRL_CMD_NEWFAMILY,
                   attribute(CTRL_ATTR_FAMILY_ID, bytes(quint16(30))) + attribute(CTRL_ATTR_FAMILY_NAME, text(family))
                       + attribute(CTRL_ATTR_MCAST_GROUPS | NLA_F_NESTED, groups));
}

} // namespace

TEST(ThermalNetlink, FamilyFromTheControllersReply)
{
    EXPECT_EQ(ThermalNetlink::familyFromReply(controllerReply("thermal")), (ThermalNetlink::Family{30, 8}));

    // The kernel's refusal: an error message instead of a family, with -2 for "no such entry".
    nlmsgerr error{};
    error.error = -2;
    const QByteArray refused = bytes(nlmsghdr{quint32(NLMSG_HDRLEN + sizeof error), NLMSG_ERROR, 0, 1, 0}) + bytes(error);
    // The reply cut at 40 bytes ends right after the family name: 16 + 4 for the headers, 8 for
    // the id, 12 for the name. Id and name are intact, but the groups are missing and the header
    // claims more than arrived.
    const struct {
        const char* name;
        QByteArray reply;
    } none[] = {
        {"no such family", refused},
        {"another family", controllerReply("acpi_event")},
        {"no event group", controllerReply("thermal", false)},
        {"cut short", controllerReply("thermal").left(40)},
        {"empty", QByteArray()},
    };
    for (const auto& c : none)
        EXPECT_FALSE(ThermalNetlink::familyFromReply(c.reply)) << c.name;
}

TEST(ThermalNetlink, OnlyStateEventsOfTheFamilyCount)
{
    const QByteArray zone = attribute(THERMAL_GENL_ATTR_TZ_ID, bytes(quint32(1)));
    // Four messages in one datagram. Trip up and trip down of family 30 count, which gives 2; the
    // cooling device update is no state event, and the third message belongs to family 31.
    const QByteArray datagram = message(30, THERMAL_GENL_EVENT_TZ_TRIP_UP, zone)
                              + message(30, THERMAL_GENL_EVENT_CDEV_STATE_UPDATE, zone)
                              + message(31, THERMAL_GENL_EVENT_TZ_TRIP_UP, zone)
                              + message(30, THERMAL_GENL_EVENT_TZ_TRIP_DOWN, zone);
    EXPECT_EQ(ThermalNetlink::stateEventsIn(datagram, 30), 2);
    // A message claiming more bytes than arrived ends the reading.
    EXPECT_EQ(ThermalNetlink::stateEventsIn(
                  message(30, THERMAL_GENL_EVENT_TZ_TRIP_UP, zone) + message(30, THERMAL_GENL_EVENT_TZ_TRIP_UP, zone, 400), 30),
              1);
}
