/*
 * Drives a BiometricClient built over polkit's D-Bus interface against a scripted authority in the
 * same process. The client talks through the session bus connection while the authority answers on
 * a second connection, so requests and replies really cross the bus. For each table row the test
 * loads a probe answer and an interactive answer, asks for availability, then authenticates, and
 * compares both results and the two recorded calls. The authority joins the bus only after the
 * no-authority case has been checked. A separate test covers the placeholder client, which records
 * a test failure and answers false.
 */
#include "services/auth/biometric_client.h"
#include "support/test_support.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using namespace halvo;
using Availability = DeviceOwnerAuth::Availability;

namespace {

const QString authorityName = QStringLiteral("org.freedesktop.PolicyKit1");
const QString authorityPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString action = QStringLiteral("app.halvo.test.confirm-device-owner");

// A stand-in polkit authority on its own connection to the test's private bus: answers each
// CheckAuthorization as scripted (the interactive check and the probe apart) and records it.
class StandInAuthority : public QDBusVirtualObject {
public:
    struct Answer {
        bool authorized = false;
        bool challenge = false;
        QString errorName; // non-empty: an error reply
    };
    // Given to a call that has flag bit 0 set; the probe answer goes to a call without it.
    Answer interactive;
    Answer probe;
    struct Call {
        QString subjectKind;
        QVariantMap subject;
        QString action;
        uint flags = 0;
    };
    // In order of arrival. The test clears the list before each row, so index 0 is the
    // availability probe and index 1 the interactive check.
    QList<Call> calls;

    QString introspect(const QString&) const override { return {}; }
    // Returning false leaves the message unhandled, and Qt then answers the caller with an error
    // of its own. The call is recorded before its answer is chosen, so calls that get an error
    // reply are counted as well.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("CheckAuthorization") || message.arguments().size() != 5)
            return false;
        Call call;
        // The subject is a struct of a string and a variant map. It arrives as a raw
        // QDBusArgument, so its fields have to be extracted in wire order between beginStructure
        // and endStructure.
        const QDBusArgument subject = message.arguments().at(0).value<QDBusArgument>();
        subject.beginStructure();
        subject >> call.subjectKind >> call.subject;
        subject.endStructure();
        call.action = message.arguments().at(1).toString();
        call.flags = message.arguments().at(3).toUInt();
        calls.append(call);
        // Bit 0 is polkit's flag for allowing user interaction.
        const Answer& a = (call.flags & 1) ? interactive : probe;
        if (!a.errorName.isEmpty()) {
            connection.send(message.createErrorReply(a.errorName, QStringLiteral("refused")));
            return true;
        }
        // polkit replies with one struct: two booleans, then a string map of details. The order
        // and the types must match, or the client cannot demarshal the reply. The map stays empty
        // here.
        QDBusArgument verdict;
        verdict.beginStructure();
        verdict << a.authorized << a.challenge << QMap<QString, QString>();
        verdict.endStructure();
        connection.send(message.createReply(QVariant::fromValue(verdict)));
        return true;
    }
};

} // namespace

TEST(BiometricClient, AnswersTrueOnlyWhenTheAuthorityAuthorizes)
{
    QDBusConnection authorityBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("authority"));
    ASSERT_TRUE(authorityBus.isConnected());
    const QDBusConnection bus = QDBusConnection::sessionBus();
    const BiometricClient client = BiometricClient::over(DeviceOwnerAuth::polkit(bus, action));

    // Before any authority is on the bus.
    EXPECT_EQ(test::run(client.availability()), Availability::noAuthority);
    EXPECT_FALSE(test::run(client.authenticate(QStringLiteral("show the key"), {})));

    StandInAuthority authority;
    ASSERT_TRUE(authorityBus.registerVirtualObject(authorityPath, &authority));
    // The object is registered before the name, so the authority is never reachable under its name
    // without an object to answer.
    ASSERT_TRUE(authorityBus.registerService(authorityName));

    const QString unregistered = QStringLiteral("org.freedesktop.PolicyKit1.Error.Failed");
    // Availability follows the probe: {false, true} means a prompt could authorize and counts as
    // available, while {false, false} counts as not permitted. The answer is true only if the
    // interactive reply is authorized, so an interactive {false, true} still gives false.
    const struct {
        const char* name;
        StandInAuthority::Answer probe;
        StandInAuthority::Answer interactive;
        Availability availability;
        bool answer;
    } cases[] = {
        {"the password is confirmed", {false, true}, {true, false}, Availability::available, true},
        {"already authorized", {true, false}, {true, false}, Availability::available, true},
        {"the prompt is dismissed", {false, true}, {false, false}, Availability::available, false},
        {"the prompt is cancelled",
         {false, true},
         {false, false, QStringLiteral("org.freedesktop.PolicyKit1.Error.Cancelled")},
         Availability::available,
         false},
        {"no agent to ask", {false, true}, {false, true}, Availability::available, false},
        {"the action is not installed",
         {false, false, unregistered},
         {false, false, unregistered},
         Availability::actionNotInstalled,
         false},
        {"the action is refused outright", {false, false}, {false, false}, Availability::notPermitted, false},
    };
    for (const auto& c : cases) {
        authority.probe = c.probe;
        authority.interactive = c.interactive;
        authority.calls.clear();
        EXPECT_EQ(test::run(client.availability()), c.availability) << c.name;
        EXPECT_EQ(test::run(client.authenticate(QStringLiteral("show the key"), {})), c.answer) << c.name;
        // An assertion rather than an expectation, because the lines below index both calls.
        ASSERT_EQ(authority.calls.size(), 2) << c.name;
        EXPECT_EQ(authority.calls[0].flags, 0u) << c.name;
        EXPECT_EQ(authority.calls[1].flags, 1u) << c.name; // the user may be asked
        EXPECT_EQ(authority.calls[1].action, action);
        EXPECT_EQ(authority.calls[1].subjectKind, QStringLiteral("system-bus-name"));
        // The process asks about itself, named by the unique bus name of the connection the client
        // was built on.
        EXPECT_EQ(authority.calls[1].subject.value(QStringLiteral("name")).toString(), bus.baseService());
    }
    authorityBus.unregisterService(authorityName);
    authorityBus.unregisterObject(authorityPath);
    QDBusConnection::disconnectFromBus(QStringLiteral("authority"));
}

TEST(BiometricClient, ThePlaceholderFailsLoudlyAndAnswersFalse)
{
    const BiometricClient client = BiometricClient::placeholder();
    // Starts as true, so the check below can pass only if the placeholder's answer was really
    // assigned.
    bool answer = true;
    EXPECT_NONFATAL_FAILURE(answer = test::run(client.authenticate(QStringLiteral("r"), {})), "BiometricClient.authenticate");
    EXPECT_FALSE(answer);
    EXPECT_EQ(DeviceOwnerAuth::actionId(), QStringLiteral("app.halvo.halvo.confirm-device-owner"));
}
