/*
 * Asks the kernel's generic netlink controller for the thermal family's number and event group,
 * joins that group and calls back for zone and trip point events. The number and group are
 * assigned at run time, so resolving them has to come first. A Watch owns the socket and its
 * notifier: available() opens one just to probe, while watch() keeps one alive behind the handle
 * it returns. The parsing functions work on plain bytes and need no socket.
 */
#include "platform/thermal_netlink.h"

#include <QSocketNotifier>

#include <cstring>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/thermal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace halvo::ThermalNetlink {

namespace {

// Rounds up to netlink's 4-byte boundary: 9 becomes 12, and 12 stays 12.
constexpr int align(int n)
{
    return NLA_ALIGN(n);
}

// Each attribute in [data, data + size): its type (nesting and byte-order flags removed) and payload.
template<class Visit>
void forEachAttribute(const char* data, int size, Visit visit)
{
    // The cast to int matters: `size` can drop below zero, and an unsigned comparison would then
    // keep the loop running.
    while (size >= int(sizeof(nlattr))) {
        nlattr attr;
        // Copied out because the bytes need not be aligned for the struct.
        std::memcpy(&attr, data, sizeof attr);
        // A length below the header size might never move the loop forward, and one above `size`
        // would read past the end, so either stops the walk.
        if (attr.nla_len < sizeof(nlattr) || attr.nla_len > size)
            return;
        visit(attr.nla_type & NLA_TYPE_MASK, data + NLA_HDRLEN, int(attr.nla_len) - NLA_HDRLEN);
        // The stored length leaves out the padding. A last attribute of 10 bytes without padding
        // gives a step of 12 and a size of -2, which ends the loop.
        const int step = align(attr.nla_len);
        data += step;
        size -= step;
    }
}

// Each netlink message of a datagram: its header and the bytes after it.
template<class Visit>
void forEachMessage(const QByteArray& datagram, Visit visit)
{
    const char* data = datagram.constData();
    int size = int(datagram.size());
    while (size >= int(sizeof(nlmsghdr))) {
        nlmsghdr header;
        std::memcpy(&header, data, sizeof header);
        // The same two checks as for attributes, here against the bytes left in the datagram.
        if (header.nlmsg_len < sizeof(nlmsghdr) || int(header.nlmsg_len) > size)
            return;
        visit(header, data + NLMSG_HDRLEN, int(header.nlmsg_len) - NLMSG_HDRLEN);
        const int step = int(NLMSG_ALIGN(header.nlmsg_len));
        data += step;
        size -= step;
    }
}

// Picks the events that can change the thermal reading: zones coming, going or being switched, and
// trip points crossed or edited. Others, such as cooling device updates, are ignored.
bool isStateEvent(int command)
{
    switch (command) {
    case THERMAL_GENL_EVENT_TZ_CREATE:
    case THERMAL_GENL_EVENT_TZ_DELETE:
    case THERMAL_GENL_EVENT_TZ_DISABLE:
    case THERMAL_GENL_EVENT_TZ_ENABLE:
    case THERMAL_GENL_EVENT_TZ_TRIP_UP:
    case THERMAL_GENL_EVENT_TZ_TRIP_DOWN:
    case THERMAL_GENL_EVENT_TZ_TRIP_CHANGE:
    case THERMAL_GENL_EVENT_TZ_TRIP_ADD:
    case THERMAL_GENL_EVENT_TZ_TRIP_DELETE: return true;
    default: return false;
    }
}

// Builds the question to the controller: netlink header, generic header, then one attribute with
// the family name. For "thermal", 8 bytes with its terminating zero, the attribute is 4 + 8 = 12
// bytes and the message 16 + 4 + 12 = 32.
QByteArray familyRequest()
{
    const char name[] = THERMAL_GENL_FAMILY_NAME;
    const int attrLength = NLA_HDRLEN + int(sizeof name);
    QByteArray message(NLMSG_HDRLEN + GENL_HDRLEN + align(attrLength), '\0');
    nlmsghdr header{};
    header.nlmsg_len = quint32(message.size());
    header.nlmsg_type = GENL_ID_CTRL;
    header.nlmsg_flags = NLM_F_REQUEST;
    header.nlmsg_seq = 1;
    genlmsghdr genl{};
    genl.cmd = CTRL_CMD_GETFAMILY;
    genl.version = 1;
    nlattr attr{};
    // The attribute length excludes padding, while the message length above includes it; the zero
    // fill covers any gap.
    attr.nla_len = quint16(attrLength);
    attr.nla_type = CTRL_ATTR_FAMILY_NAME;
    char* out = message.data();
    std::memcpy(out, &header, sizeof header);
    std::memcpy(out + NLMSG_HDRLEN, &genl, sizeof genl);
    std::memcpy(out + NLMSG_HDRLEN + GENL_HDRLEN, &attr, sizeof attr);
    std::memcpy(out + NLMSG_HDRLEN + GENL_HDRLEN + NLA_HDRLEN, name, sizeof name);
    return message;
}

struct Watch {
    int fd = -1;
    quint16 family = 0;
    QSocketNotifier* notifier = nullptr;
    ~Watch()
    {
        // The notifier goes before the descriptor is closed, so it never watches a closed or
        // reused number. Deleting it also drops the connected callback.
        delete notifier;
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

// Collects id, name and event group first and judges them at the end of the message, so the order
// of the attributes does not matter. The result is empty unless all three were found.
std::optional<Family> familyFromReply(const QByteArray& reply)
{
    std::optional<Family> found;
    forEachMessage(reply, [&](const nlmsghdr& header, const char* body, int size) {
        // An error reply has another message type, so it is skipped and leaves the result empty.
        if (header.nlmsg_type != GENL_ID_CTRL || size < int(GENL_HDRLEN))
            return;
        std::optional<quint16> id;
        std::optional<quint32> group;
        bool named = false;
        forEachAttribute(body + GENL_HDRLEN, size - int(GENL_HDRLEN), [&](int type, const char* data, int length) {
            if (type == CTRL_ATTR_FAMILY_ID && length >= 2) {
                quint16 value;
                std::memcpy(&value, data, 2);
                id = value;
            } else if (type == CTRL_ATTR_FAMILY_NAME) {
                // sizeof counts the terminating zero, which the kernel sends as part of the name.
                named = QByteArray(data, length) == QByteArray(THERMAL_GENL_FAMILY_NAME, sizeof THERMAL_GENL_FAMILY_NAME);
            } else if (type == CTRL_ATTR_MCAST_GROUPS) {
                // The groups are a nested list: the outer type is only a position and is ignored,
                // and the fields sit one level deeper.
                forEachAttribute(data, length, [&](int, const char* groupData, int groupLength) {
                    std::optional<quint32> groupId;
                    bool isEvent = false;
                    forEachAttribute(groupData, groupLength, [&](int field, const char* value, int valueLength) {
                        if (field == CTRL_ATTR_MCAST_GRP_ID && valueLength >= 4) {
                            quint32 v;
                            std::memcpy(&v, value, 4);
                            groupId = v;
                        } else if (field == CTRL_ATTR_MCAST_GRP_NAME) {
                            isEvent = QByteArray(value, valueLength)
                                   == QByteArray(THERMAL_GENL_EVENT_GROUP_NAME, sizeof THERMAL_GENL_EVENT_GROUP_NAME);
                        }
                    });
                    // Checked after both fields have been visited, since either may come first.
                    if (isEvent && groupId)
                        group = groupId;
                });
            }
        });
        if (named && id && group)
            found = Family{*id, *group};
    });
    return found;
}

// One datagram can hold several messages, so this returns a count and not a yes or no. Messages of
// other families are passed over.
int stateEventsIn(const QByteArray& datagram, quint16 familyId)
{
    int count = 0;
    forEachMessage(datagram, [&](const nlmsghdr& header, const char* body, int size) {
        if (header.nlmsg_type != familyId || size < int(GENL_HDRLEN))
            return;
        genlmsghdr genl;
        std::memcpy(&genl, body, sizeof genl);
        if (isStateEvent(genl.cmd))
            ++count;
    });
    return count;
}

namespace {

// A netlink socket that asked the controller for the thermal family; none when it has none.
std::optional<Family> openAndResolve(Watch& w)
{
    // The descriptor goes straight into the Watch, so the early returns below leave closing it to
    // the destructor.
    w.fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC);
    if (w.fd < 0)
        return std::nullopt;
    // The port number stays zero, which lets the kernel pick a free one for each socket.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(w.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return std::nullopt;
    // The controller answers at once; the wait is bounded all the same.
    timeval timeout{1, 0};
    ::setsockopt(w.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const QByteArray request = familyRequest();
    if (::send(w.fd, request.constData(), size_t(request.size()), 0) != request.size())
        return std::nullopt;
    QByteArray reply(16384, '\0');
    const ssize_t got = ::recv(w.fd, reply.data(), size_t(reply.size()), 0);
    if (got <= 0)
        return std::nullopt;
    // Cuts off the unused part of the buffer, so that the parser sees only received bytes.
    reply.truncate(int(got));
    return familyFromReply(reply);
}

} // namespace

bool available()
{
    // Probed on the first call and kept for the life of the process; the probe's socket is closed
    // before the answer is stored.
    static const bool known = [] {
        Watch probe;
        return openAndResolve(probe).has_value();
    }();
    return known;
}

// Returns null when the family cannot be resolved or the group cannot be joined; the half-built
// Watch then closes its socket. The group is joined only after the reply was read, so events
// cannot mix with it.
std::shared_ptr<void> watch(std::function<void()> onEvent)
{
    auto w = std::make_shared<Watch>();
    const auto family = openAndResolve(*w);
    if (!family)
        return nullptr;
    const int group = int(family->eventGroup);
    if (::setsockopt(w->fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0)
        return nullptr;
    w->family = family->id;
    w->notifier = new QSocketNotifier(w->fd, QSocketNotifier::Read);
    // A raw pointer, because a shared one inside the notifier's callback would form a cycle and
    // the Watch would never be destroyed.
    Watch* raw = w.get();
    QObject::connect(w->notifier, &QSocketNotifier::activated, w->notifier, [raw, onEvent = std::move(onEvent)] {
        QByteArray datagram(65536, '\0');
        int events = 0;
        for (;;) {
            // Reads until the queue is empty. Without MSG_DONTWAIT the last pass would block until
            // the one-second receive timeout set while resolving.
            const ssize_t n = ::recv(raw->fd, datagram.data(), size_t(datagram.size()), MSG_DONTWAIT);
            if (n <= 0)
                break;
            // Wraps the buffer without copying, which holds because the count is finished before
            // the next read overwrites it.
            events += stateEventsIn(QByteArray::fromRawData(datagram.constData(), int(n)), raw->family);
        }
        // Three trip points crossed within one wake-up give three calls, made after all reading is
        // done.
        for (int i = 0; i < events; ++i)
            onEvent();
    });
    return w;
}

} // namespace halvo::ThermalNetlink
