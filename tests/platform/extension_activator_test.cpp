// Turning the tunnel service on against a stand-in of systemd on the test's own session bus: a
// refusal carries the bus error's name, the step that failed and the error's own message.
#include "platform/extension_activator.h"
#include "support/test_support.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

#include <optional>

using namespace halvo;

namespace {

const QString systemdPath = QStringLiteral("/org/freedesktop/systemd1");

// Answers every call, or refuses the methods listed with an error name and message.
class FakeSystemd : public QDBusVirtualObject {
public:
    // Method names in order of arrival, for one run at a time, as submit() clears them.
    QStringList calls;
    // From method name to the error's name and message. An entry applies to each later call until
    // the test clears it.
    QMap<QString, std::pair<QString, QString>> refusals;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Recorded before the refusal is looked up, so a refused call is listed too.
        calls << message.member();
        if (const auto refusal = refusals.find(message.member()); refusal != refusals.end())
            connection.send(message.createErrorReply(refusal->first, refusal->second));
        else
            connection.send(message.createReply());
        // True tells Qt the message was handled; false would make it send an error reply of its
        // own.
        return true;
    }
};

// How one run ended. Both members empty means that neither callback came in time.
struct Outcome {
    std::optional<std::int64_t> finished;
    std::optional<ExtensionActivator::Failure> failure;
};

} // namespace

TEST(ExtensionActivator, ARefusedStepReportsTheBusErrorsMessage)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    FakeSystemd systemd;
    // The object is registered before the name is taken, so whoever finds the name also finds
    // something answering at the path.
    ASSERT_TRUE(bus.registerVirtualObject(systemdPath, &systemd));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.systemd1")));
    // The session bus stands in for the system bus; the tunnel's name is nowhere to be had.
    const ExtensionActivator activator = ExtensionActivator::over(bus, bus, QStringLiteral("app.halvo.Test.tunnel"),
                                                                  QStringLiteral("halvo-tunnel.service"));
    // Runs one activation to its end. The callbacks write into the local outcome by reference, so
    // the events are drained here, before it is returned.
    const auto submit = [&] {
        Outcome outcome;
        systemd.calls.clear();
        activator.submit(QStringLiteral("app.halvo.Test.tunnel"),
                         {.finished = [&](std::int64_t result) { outcome.finished = result; },
                          .failed = [&](const ExtensionActivator::Failure& f) { outcome.failure = f; },
                          .replacing = {},
                          .needsApproval = {}});
        // The replies need the event loop to turn. The limit of 200 turns makes a callback that
        // does not come fail the checks below and not hang the test.
        for (int i = 0; i < 200 && !outcome.finished && !outcome.failure; ++i)
            test::drainEvents();
        return outcome;
    };

    // The first step is refused. The failure's domain is the bus error's name and its code tells
    // the step, 1 for enabling and 2 for starting. The list of calls shows that StartUnit is not
    // tried after a refused enabling.
    systemd.refusals[QStringLiteral("EnableUnitFiles")] = {QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                                                           QStringLiteral("Unit halvo-tunnel.service not found.")};
    Outcome outcome = submit();
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->domain, QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"));
    EXPECT_EQ(outcome.failure->code, 1);
    EXPECT_EQ(outcome.failure->description, QStringLiteral("Unit halvo-tunnel.service not found."));
    EXPECT_EQ(systemd.calls, QStringList{QStringLiteral("EnableUnitFiles")});

    // With the earlier refusal cleared, enabling succeeds and the failure comes from the second
    // step.
    systemd.refusals.clear();
    systemd.refusals[QStringLiteral("StartUnit")] = {QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"),
                                                     QStringLiteral("Interactive authentication required.")};
    outcome = submit();
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->domain, QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"));
    EXPECT_EQ(outcome.failure->code, 2);
    EXPECT_EQ(outcome.failure->description, QStringLiteral("Interactive authentication required."));

    // With nothing refused, both calls are made, enabling before starting, and the result is 0.
    systemd.refusals.clear();
    outcome = submit();
    EXPECT_EQ(outcome.finished, 0);
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(systemd.calls, (QStringList{QStringLiteral("EnableUnitFiles"), QStringLiteral("StartUnit")}));

    bus.unregisterService(QStringLiteral("org.freedesktop.systemd1"));
    bus.unregisterObject(systemdPath);
}
