/*
 * Runs a tunnel control listener and its callers in one process, each on its own session-bus
 * connection, and compares replies, the record on disk, the start counter, the reported events and
 * the log. A call travels from a client over the bus to the listener, which asks the identity
 * look-up who sent it, checks that process's executable and only then serves the request. serve()
 * copies the current identity into the listener, so a test that wants another look-up has to
 * assign it first. The listener answers on the test's own thread: a test must wait by running the
 * event loop, because a blocking wait for an answer from the listener would stop the listener as
 * well.
 */
#include "platform/tunnel_control_channel.h"

#include <QCoroDBusPendingCall>
#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QDBusVirtualObject>

#include "shared/cancellation.h"
#include "shared/halvo_log.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <map>

using namespace halvo;
namespace Cache = halvo::TunnelConfigCache;

namespace {

// std::get throws when the look-up holds something other than a path, so a failed look-up ends the
// test instead of supplying an empty path to compare with.
QString selfExecutable()
{
    return std::get<QString>(LocalChannel::executableOf(static_cast<std::uint32_t>(QCoreApplication::applicationPid())));
}

// A service and two callers on a private session bus, in one process; the callers' user ids are
// played by the identity the service is given.
class TunnelControlChannelTest : public ::testing::Test {
protected:
    // Each test gets a new directory, so no record is held until a test puts one.
    QTemporaryDir tmp;
    QDBusConnection serviceBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("service"));
    // Look-ups have a connection of their own. When serviceBus stops reading because it holds too
    // many unanswered bytes, as in the flood test below, the credentials of waiting callers can
    // still arrive here.
    QDBusConnection lookupBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("service-lookup"));
    QDBusConnection busA = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("caller-a"));
    QDBusConnection busB = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("caller-b"));
    // Keyed by unique bus name. The initializer reads busA and busB, so this member has to stay
    // declared after them.
    std::map<QString, std::uint32_t> uids{{busA.baseService(), 1000}, {busB.baseService(), 1001}};
    // The listener keeps this counter's address, so the counter must outlive it.
    TunnelControl::StartCounter starts;
    std::vector<TunnelControl::Event> events;
    // Runs parallel to events: entry i is the user id that came with event i.
    std::vector<std::uint32_t> callers; // the user id each event came with
    std::unique_ptr<TunnelControlListener> listener;

    void TearDown() override
    {
        // The listener goes first because its callbacks use this fixture and its calls arrive on
        // serviceBus. The names are then released, since connectToBus() hands back an existing
        // connection when the name is already in use and the next test would inherit this one's.
        listener.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("service-lookup"));
        QDBusConnection::disconnectFromBus(QStringLiteral("caller-a"));
        QDBusConnection::disconnectFromBus(QStringLiteral("caller-b"));
    }

    // The listener's clock in tests that call serve(). It stands still unless a test moves it, so
    // time limits are checked without sleeping.
    std::chrono::steady_clock::time_point now{};
    // The bus's answer, with the user id the test gives each caller.
    LocalChannel::CredentialsLookup identity =
        [this, lookup = LocalChannel::credentialsLookup(lookupBus)](const QString& sender, LocalChannel::CredentialsAnswer answer) {
            lookup(sender, [this, sender, answer](std::optional<LocalChannel::PeerCredentials> peer) {
                // Only the user id is replaced. The process id stays the bus's own answer, so the
                // executable check still looks at a real process. A sender missing from uids keeps
                // its real id, and an empty answer passes through as it is.
                if (peer && uids.count(sender))
                    peer->uid = uids.at(sender);
                answer(peer);
            });
        };

    // With the default argument, callers in this process pass the executable check; any other path
    // makes the listener refuse them. The ASSERT at the end leaves only this function, so after a
    // failed resume() the test body still runs on.
    void serve(const QString& allowedExecutable = selfExecutable())
    {
        TunnelControlListener::Options options;
        options.container = tmp.path();
        // Both vectors grow in the same call, which keeps their indexes aligned for servedBy().
        options.report = [this](const TunnelControl::Event& e, std::uint32_t caller) {
            events.push_back(e);
            callers.push_back(caller);
        };
        options.peerCheck = executableRequirement(allowedExecutable);
        options.starts = &starts;
        options.callerIdentity = identity;
        options.now = [this] { return now; };
        listener = std::make_unique<TunnelControlListener>(serviceBus, std::move(options));
        ASSERT_TRUE(listener->resume());
    }

    // The client checks the service's executable too. The service lives in this process, so the
    // expected path is again our own.
    TunnelControlConnection client(const QDBusConnection& bus) const { return TunnelControlConnection(bus, selfExecutable()); }

    // Events other than acceptances, in order.
    std::vector<TunnelControl::Event> served() const
    {
        std::vector<TunnelControl::Event> out;
        for (const auto& e : events)
            if (!std::holds_alternative<TunnelControl::Events::Accepted>(e))
                out.push_back(e);
        return out;
    }

    // The user ids that came with the events other than acceptances, in order.
    std::vector<std::uint32_t> servedBy() const
    {
        std::vector<std::uint32_t> out;
        // Walks by index because the filter looks at events while the value comes from callers.
        for (std::size_t i = 0; i < events.size(); ++i)
            if (!std::holds_alternative<TunnelControl::Events::Accepted>(events[i]))
                out.push_back(callers[i]);
        return out;
    }

    // Reads the file itself rather than asking the listener, so a test sees what was really
    // stored. The result is empty when the file cannot be opened and also when Cache::read makes
    // no record of it; tests that must show nothing was written check for the file instead.
    std::optional<Cache::Record> record() const
    {
        QFile f(Cache::recordURL(tmp.path()));
        return f.open(QIODevice::ReadOnly) ? Cache::read(f.readAll()) : std::nullopt;
    }
};

const QByteArray accountA = TunnelControl::accountHash(QStringLiteral("account-a"));
const QByteArray config = R"({"inbounds":[]})";

// Runs the task to its end and returns its result. An exception from the task comes out here,
// which failure() depends on.
template<typename T>
T wait(QCoro::Task<T>&& task)
{
    return test::run(std::move(task));
}

// The connection and the message are taken by value so that the coroutine frame owns them across
// the suspension; references to a caller's temporaries could dangle by then.
QCoro::Task<QDBusMessage> send(QDBusConnection bus, QDBusMessage message)
{
    QDBusPendingCall call = bus.asyncCall(message);
    co_return co_await call;
}

// Returns the error case a call ended with. A call that succeeds is recorded as a test failure
// before the fallback is returned, so a test that expects `failed` cannot pass by accident.
// Exceptions of other types are not caught.
LocalChannelError::Case failure(QCoro::Task<std::int64_t>&& task)
{
    try {
        wait(std::move(task));
    } catch (const LocalChannelError& e) {
        return e.value;
    }
    ADD_FAILURE() << "the call did not fail";
    return LocalChannelError::Case::failed;
}

} // namespace

TEST_F(TunnelControlChannelTest, ServesTheFourRequestsPerCallingUser)
{
    serve();
    auto a = client(busA);
    auto b = client(busB);
    using namespace TunnelControl::Events;

    EXPECT_EQ(wait(a.state()), TunnelControl::State{});
    // The codes belong to the method: 1 means nothing to remove for revoke, nothing held for the
    // kill switch and a malformed request for put. The event list at the end tells these apart.
    EXPECT_EQ(wait(a.revoke()), 1);
    EXPECT_EQ(wait(a.setKillSwitch(true)), 1);
    // The hash is cut to 31 bytes, which makes the request malformed. The counter stays at 0 here
    // and after the next put, whose configuration is an array rather than an object; only the
    // accepted put raises it to 1.
    EXPECT_EQ(wait(a.put(config, false, accountA.left(31))), 1);
    EXPECT_EQ(starts.value(), 0);
    EXPECT_EQ(wait(a.put("[]", false, accountA)), 2);
    EXPECT_EQ(wait(a.put(config, false, accountA)), 0);
    EXPECT_EQ(starts.value(), 1);

    // B may not remove what A put: the answer is 2 and the record stays as it was.
    EXPECT_EQ(wait(b.revoke()), 2);
    EXPECT_EQ(record(), (Cache::Record{config, false, accountA, 1000}));
    // B learns that a record is held but gets no account hash. A, who put it, gets the hash back.
    EXPECT_EQ(wait(b.state()), (TunnelControl::State{true, std::nullopt, false}));
    EXPECT_EQ(wait(a.state()), (TunnelControl::State{true, accountA, true}));

    // The kill switch, unlike revoke, may be changed by another user. After B sets it to false and
    // then true, the flag in the record is true while the putter is still 1000.
    EXPECT_EQ(wait(b.setKillSwitch(false)), 0);
    EXPECT_EQ(wait(b.setKillSwitch(true)), 0);
    EXPECT_EQ(record(), (Cache::Record{config, true, accountA, 1000}));
    EXPECT_EQ(wait(a.revoke()), 0);
    EXPECT_FALSE(record());

    EXPECT_EQ(served(), (std::vector<TunnelControl::Event>{
                            StateQuery{false},
                            Revoke{Cache::NothingToRemove{}},
                            KillSwitch{true, Cache::NothingHeld{}},
                            Put{Cache::PutRefused{Cache::PutRefusal::malformed, {}}},
                            Put{Cache::PutRefused{Cache::PutRefusal::invalidConfig, {}}},
                            Put{Cache::Cached{}},
                            Revoke{Cache::KeptAnotherUsers{}},
                            StateQuery{true},
                            StateQuery{true},
                            KillSwitch{false, Cache::Set{}},
                            KillSwitch{true, Cache::Set{}},
                            Revoke{Cache::Removed{}},
                        }));
    // Twelve ids for twelve requests: six from A, then B's revoke and state, A's state, B's two
    // switches and A's final revoke.
    EXPECT_EQ(servedBy(), (std::vector<std::uint32_t>{1000, 1000, 1000, 1000, 1000, 1000, 1001, 1001, 1000, 1001, 1001, 1000}));
    // Every request was accepted first.
    EXPECT_EQ(events.size(), 2 * served().size());
}

TEST_F(TunnelControlChannelTest, ConcurrentPutsAreServedOneAfterTheOtherAndCountedTwice)
{
    serve();
    auto a = client(busA);
    auto b = client(busB);
    // A QCoro task starts running when it is created, so both puts are under way before the first
    // wait.
    auto first = a.put(config, false, accountA);
    auto second = b.put("{}", true, TunnelControl::accountHash(QStringLiteral("account-b")));
    EXPECT_EQ(wait(std::move(first)), 0);
    EXPECT_EQ(wait(std::move(second)), 0);
    // The second put replaces a record that another user holds, and it still answers 0 and counts
    // as a start.
    EXPECT_EQ(starts.value(), 2);
    // The record is that of whichever put the service ran second.
    const auto held = record();
    ASSERT_TRUE(held);
    // The bus promises no order between two connections, so the stored putter decides which
    // configuration to expect: "{}" for 1001, otherwise config.
    const bool bLast = held->putter == 1001;
    EXPECT_EQ(held->config, bLast ? QByteArray("{}") : config);
}

namespace {

// A put whose configuration is exactly `size` bytes of a JSON object.
QByteArray configOfSize(qsizetype size)
{
    // The text around the padding takes 10 bytes, 8 before it and 2 after. A size of 12 therefore
    // gives {"pad":"xx"}. The size must be at least 10.
    return R"({"pad":")" + QByteArray(size - 10, 'x') + R"("})";
}

// The process id and path are the same for each caller because they all live in this process; only
// the user id tells the lines apart. The path and suffix go into one arg() call so that a percent
// sign in the path is not taken for a placeholder.
QString refusedLine(std::uint32_t uid, const QString& suffix = {})
{
    return QStringLiteral("tunnel-control: caller refused — uid=%1 pid=%2 exe=%3%4")
        .arg(uid)
        .arg(QCoreApplication::applicationPid())
        .arg(selfExecutable(), suffix);
}

// The start is escaped because it is plain text, not a pattern, and the anchor keeps out lines
// that merely contain it further on.
QStringList linesStarting(const LogCapture& capture, const QString& start)
{
    return capture.messages(QStringLiteral("vpn")).filter(QRegularExpression(u'^' + QRegularExpression::escape(start)));
}

} // namespace

TEST_F(TunnelControlChannelTest, ACallerThatIsNotTheApplicationIsRefusedAndLoggedOncePerConnection)
{
    // The callers run this test's executable, so requiring another path turns them away.
    serve(QStringLiteral("/usr/bin/halvo-not-this-one"));
    LogCapture capture;
    auto a = client(busA);
    auto b = client(busB);
    EXPECT_EQ(failure(a.put(config, false, accountA)), LocalChannelError::Case::accessDenied);
    // The caller is checked before the size of what it sends.
    EXPECT_EQ(failure(a.put(configOfSize(TunnelControlListener::maxConfigBytes + 1), false, accountA)),
              LocalChannelError::Case::accessDenied);
    EXPECT_EQ(failure(a.revoke()), LocalChannelError::Case::accessDenied);
    EXPECT_EQ(failure(b.revoke()), LocalChannelError::Case::accessDenied);
    // events also holds acceptances, so its being empty shows that a refused caller is turned away
    // before the request counts as accepted.
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(QFileInfo::exists(Cache::recordURL(tmp.path())));
    // Three refused calls from A and one from B leave two lines, one for each connection.
    EXPECT_EQ(linesStarting(capture, QStringLiteral("tunnel-control: caller refused")),
              (QStringList{refusedLine(1000), refusedLine(1001)}));
}

TEST_F(TunnelControlChannelTest, RefusalsAreLoggedAtMostTenTimesAMinute)
{
    serve(QStringLiteral("/usr/bin/halvo-not-this-one"));
    LogCapture capture;
    // A new connection has a new unique name, so the rule of one line per connection does not hide
    // these refusals and only the limit per minute is left to act.
    const auto refuseFreshConnection = [&](int n) {
        const QString name = QStringLiteral("refused-%1").arg(n);
        {
            QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
            // Must be set before the call, because the identity look-up reads it when the call
            // arrives. The id also marks which refusal a line belongs to.
            uids[bus.baseService()] = 2000 + n;
            EXPECT_EQ(failure(client(bus).revoke()), LocalChannelError::Case::accessDenied);
        }
        // Qt closes a connection only when no handle to it is left, hence the inner scope around
        // bus.
        QDBusConnection::disconnectFromBus(name);
    };
    for (int n = 0; n < 12; ++n)
        refuseFreshConnection(n);
    QStringList expected;
    // Of the twelve refusals, 2000 to 2009 are logged. 2010 and 2011 are only counted, and that
    // count of 2 is appended to the first line of the next minute.
    for (int n = 0; n < 10; ++n)
        expected << refusedLine(2000 + n);
    EXPECT_EQ(linesStarting(capture, QStringLiteral("tunnel-control: caller refused")), expected);

    now += std::chrono::minutes(1);
    refuseFreshConnection(12);
    expected << refusedLine(2012, QStringLiteral(" (2 more not logged)"));
    EXPECT_EQ(linesStarting(capture, QStringLiteral("tunnel-control: caller refused")), expected);
}

TEST_F(TunnelControlChannelTest, ACallerWhoseCredentialsCannotBeLookedUpFailsAndIsNotRefused)
{
    // An empty answer means that nothing is known about the caller. The call then fails with
    // `failed` rather than `accessDenied`, and the log names the connection instead of a user id.
    identity = [](const QString&, LocalChannel::CredentialsAnswer answer) { answer(std::nullopt); };
    serve();
    LogCapture capture;
    auto a = client(busA);
    EXPECT_EQ(failure(a.put(config, false, accountA)), LocalChannelError::Case::failed);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(record());
    EXPECT_TRUE(capture.contains(QStringLiteral("tunnel-control: the caller's credentials could not be looked up — ")
                                 + busA.baseService()));
    EXPECT_TRUE(linesStarting(capture, QStringLiteral("tunnel-control: caller refused")).isEmpty());

    // The bus's own look-up answers none for a connection that is gone.
    std::optional<std::optional<LocalChannel::PeerCredentials>> answered;
    LocalChannel::credentialsLookup(lookupBus)(QStringLiteral(":1.999999"), [&](auto peer) { answered = peer; });
    while (!answered)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(*answered, std::nullopt);
}

TEST_F(TunnelControlChannelTest, APutOverEightMebibytesIsRefusedAsInvalid)
{
    serve();
    auto a = client(busA);
    using namespace TunnelControl::Events;
    // One byte over the cap gets the same answer as an unusable configuration and starts nothing;
    // a put of exactly the cap is taken, so the limit is inclusive.
    EXPECT_EQ(wait(a.put(configOfSize(TunnelControlListener::maxConfigBytes + 1), false, accountA)), 2);
    EXPECT_FALSE(record());
    EXPECT_EQ(starts.value(), 0);
    const QByteArray atTheCap = configOfSize(TunnelControlListener::maxConfigBytes);
    EXPECT_EQ(wait(a.put(atTheCap, false, accountA)), 0);
    EXPECT_EQ(record()->config, atTheCap);
    EXPECT_EQ(served(), (std::vector<TunnelControl::Event>{Put{Cache::PutRefused{Cache::PutRefusal::invalidConfig, {}}},
                                                           Put{Cache::Cached{}}}));
}

TEST_F(TunnelControlChannelTest, TheApplicationTalksOnlyToTheExpectedService)
{
    serve();
    // The client expects a path that is not this process's, so it rejects the owner of the name.
    // Since events holds no acceptance either, the listener took no request from it.
    TunnelControlConnection impostor(busA, QStringLiteral("/usr/libexec/halvo-tunnel-elsewhere"));
    EXPECT_EQ(failure(impostor.put(config, false, accountA)), LocalChannelError::Case::peerRejected);
    EXPECT_TRUE(events.empty());
}

TEST_F(TunnelControlChannelTest, NoServiceIsUnreachable)
{
    // serve() is not called here, so nothing owns the service's name on the bus.
    auto a = client(busA);
    EXPECT_EQ(failure(a.revoke()), LocalChannelError::Case::unreachable);
}

// Owns the service's name and takes calls without answering; the test drops its connection.
class SilentOwner : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override
    {
        // Returning true claims the message, so QtDBus sends no error reply of its own. The
        // disconnect waits for the next turn of the event loop so that the connection is not torn
        // down inside its own message handler.
        QTimer::singleShot(0, [] { QDBusConnection::disconnectFromBus(QStringLiteral("silent")); });
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};

TEST_F(TunnelControlChannelTest, AnOwnerLeavingBeforeTheReplyIsAnInterruption)
{
    SilentOwner owner;
    {
        // The handle lives only in this scope. If it were kept, disconnectFromBus() would leave
        // the connection open and the caller would go on waiting.
        QDBusConnection silent = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("silent"));
        ASSERT_TRUE(silent.registerService(TunnelControl::machServiceName()));
        ASSERT_TRUE(silent.registerVirtualObject(TunnelControl::objectPath, &owner));
    }
    auto a = client(busA);
    // The owner runs in this process and so passes the client's executable check. The failure
    // comes from losing the owner after the call was sent, which is kept apart from having no
    // owner at all.
    EXPECT_EQ(failure(a.revoke()), LocalChannelError::Case::interrupted);
}

TEST_F(TunnelControlChannelTest, ArgumentsOfTheWrongShapeAreRefused)
{
    serve();
    // Built by hand because the typed client cannot send a wrong type. The string travels as a
    // D-Bus string where Put takes a byte array; the other two arguments are as they should be.
    QDBusMessage call = QDBusMessage::createMethodCall(TunnelControl::machServiceName(), TunnelControl::objectPath,
                                                       TunnelControl::interfaceName(), QStringLiteral("Put"));
    call.setArguments({QStringLiteral("not bytes"), true, accountA});
    // Asynchronous: the service answers on this same thread.
    const QDBusMessage reply = wait(send(busA, call));
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_FALSE(QFileInfo::exists(Cache::recordURL(tmp.path())));

    // Introspection reaches the same object path under another interface, and it has to describe
    // the control methods rather than fail as an unknown call.
    QDBusMessage introspect = QDBusMessage::createMethodCall(TunnelControl::machServiceName(), TunnelControl::objectPath,
                                                             QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                             QStringLiteral("Introspect"));
    const QDBusMessage xml = wait(send(busA, introspect));
    ASSERT_EQ(xml.type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(xml.arguments().value(0).toString().contains(QStringLiteral("name=\"SetKillSwitch\"")));
}

TEST_F(TunnelControlChannelTest, AStoppedCallEndsWithCancellation)
{
    serve();
    auto a = client(busA);

    // Stopped before it starts: nothing reaches the service.
    std::stop_source before;
    before.request_stop();
    EXPECT_THROW(wait(a.put(config, false, accountA, before.get_token())), CancellationError);
    // Gives a message that was sent in spite of the stop the chance to arrive; without this the
    // checks below could pass too early.
    test::drainEvents();
    EXPECT_FALSE(record());
    EXPECT_TRUE(served().empty());

    // Stopped while waiting for the bus: the call ends without its answer. What was already sent
    // may still be served.
    std::stop_source during;
    auto pending = a.state(during.get_token());
    during.request_stop();
    EXPECT_THROW(wait(std::move(pending)), CancellationError);
    test::drainEvents();
    for (const auto& e : served())
        EXPECT_TRUE(std::holds_alternative<TunnelControl::Events::StateQuery>(e));
    // The channel still serves later calls.
    EXPECT_EQ(wait(a.state()), TunnelControl::State{});
}

TEST_F(TunnelControlChannelTest, AFloodOfLargePutsHoldsUpNoOtherCaller)
{
    // B's credentials are looked up before the flood and answered at once, so its call is ready
    // the moment it arrives rather than after a bus round trip a busy machine can make longer
    // than serving every put.
    std::optional<LocalChannel::PeerCredentials> knownB;
    QEventLoop lookedUp;
    identity(busB.baseService(), [&](std::optional<LocalChannel::PeerCredentials> peer) {
        knownB = peer;
        lookedUp.quit();
    });
    // The look-up may answer before it returns. quit() has no effect on a loop that is not running
    // yet, so calling exec() after that would never end.
    if (!knownB)
        lookedUp.exec();
    ASSERT_TRUE(knownB);
    // throughBus copies the old look-up before identity is overwritten. Calling identity from
    // inside the lambda would call the lambda itself.
    identity = [this, throughBus = identity, knownB](const QString& sender, LocalChannel::CredentialsAnswer answer) {
        if (sender == busB.baseService())
            answer(knownB);
        else
            throughBus(sender, std::move(answer));
    };
    serve();
    const auto call = [&](const QString& member, const QVariantList& arguments) {
        // Addressed to the service's unique name and sent raw, so the order on the bus is that of
        // these calls alone, without the client's own checks in between.
        QDBusMessage message = QDBusMessage::createMethodCall(serviceBus.baseService(), TunnelControl::objectPath,
                                                              TunnelControl::interfaceName(), member);
        message.setArguments(arguments);
        return message;
    };
    // No answer is timed: the test waits for every one.
    constexpr int patient = 24 * 60 * 60 * 1000;
    // 7 MiB is under the cap for one put, so each is accepted, while twelve of them make 84 MiB,
    // more than the 63 MiB the connection may hold.
    const QByteArray large = configOfSize(7 * 1024 * 1024);
    std::vector<QDBusPendingCall> puts;
    for (int i = 0; i < 12; ++i)
        puts.push_back(busA.asyncCall(call(QStringLiteral("Put"), {large, false, accountA}), patient));
    // This thread waits without serving, so the service's connection takes in all it may hold
    // unanswered (63 MiB) and stops reading. The bus handles one sender's messages in order: once
    // B has A's ping, every put is on its way, ahead of B's State call.
    QDBusPendingCall ping = busA.asyncCall(QDBusMessage::createMethodCall(busB.baseService(), QStringLiteral("/"),
                                                                          QStringLiteral("org.freedesktop.DBus.Peer"),
                                                                          QStringLiteral("Ping")),
                                           patient);
    // Blocks without running the event loop, so the listener cannot serve a put meanwhile. The
    // ping still gets its answer because the D-Bus library handles the Peer interface itself.
    ping.waitForFinished();
    ASSERT_FALSE(ping.isError());
    QDBusPendingCall state = busB.asyncCall(call(QStringLiteral("State"), {}), patient);

    QStringList answered;
    QEventLoop loop;
    // Watchers are attached before the event loop runs, and the listener answers only from that
    // loop, so answered records the true order of the replies. The loop owns the watchers.
    const auto watch = [&](const QDBusPendingCall& pending, const QString& name) {
        auto* watcher = new QDBusPendingCallWatcher(pending, &loop);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &loop, [&, name] {
            answered << name;
            // Twelve puts and one State call.
            if (answered.size() == 13)
                loop.quit();
        });
    };
    for (const auto& put : puts)
        watch(put, QStringLiteral("put"));
    watch(state, QStringLiteral("state"));
    loop.exec();

    // State was answered before the flood had been served, and every put was taken.
    EXPECT_LT(answered.indexOf(QStringLiteral("state")), 12) << answered.join(u' ').toStdString();
    EXPECT_EQ(state.reply().signature(), QStringLiteral("bayb"));
    // An error reply has no integer as its first argument, so it fails the comparison and its
    // message is printed.
    for (const auto& put : puts)
        EXPECT_EQ(put.reply().arguments().value(0), QVariant::fromValue(qlonglong(0))) << put.error().message().toStdString();
    EXPECT_EQ(starts.value(), 12);
}

TEST_F(TunnelControlChannelTest, StateIsAnsweredAheadOfAPutWaitingOnEachOfAHundredConnections)
{
    // The look-ups are held until every call has arrived, so that all of them wait at once.
    std::vector<std::pair<QString, LocalChannel::CredentialsAnswer>> held;
    // Set up by hand instead of through serve(), because the look-up has to park its answers in
    // held. Events are not reported here.
    TunnelControlListener::Options options;
    options.container = tmp.path();
    options.peerCheck = executableRequirement(selfExecutable());
    options.starts = &starts;
    options.callerIdentity = [&held](const QString& sender, LocalChannel::CredentialsAnswer answer) {
        held.emplace_back(sender, std::move(answer));
    };
    listener = std::make_unique<TunnelControlListener>(serviceBus, std::move(options));
    ASSERT_TRUE(listener->resume());

    const auto call = [&](const QString& member, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(serviceBus.baseService(), TunnelControl::objectPath,
                                                              TunnelControl::interfaceName(), member);
        message.setArguments(arguments);
        return message;
    };
    constexpr int connections = 100;
    QStringList names;
    std::vector<QDBusPendingCall> calls;
    for (int i = 0; i < connections; ++i) {
        names << QStringLiteral("flood-%1").arg(i);
        // The handle goes at the end of each pass, but Qt keeps the connection open under its name
        // until disconnectFromBus(), which is why the names are collected.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, names.back());
        calls.push_back(bus.asyncCall(call(QStringLiteral("Put"), {config, false, accountA})));
    }
    QDBusConnection stateBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("state-caller"));
    calls.push_back(stateBus.asyncCall(call(QStringLiteral("State"), {})));

    // If a call never arrives, the loop gives up after 30 seconds and the ASSERT below reports it.
    QElapsedTimer guard;
    guard.start();
    while (held.size() < calls.size() && guard.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(held.size(), calls.size());
    // The event loop does not run between these answers, so the waiting calls are released
    // together. The process id is our own, which lets the executable check pass.
    for (auto& [sender, answer] : held)
        answer(LocalChannel::PeerCredentials{1000, static_cast<std::uint32_t>(QCoreApplication::applicationPid())});

    QStringList answered;
    QEventLoop loop;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        auto* watcher = new QDBusPendingCallWatcher(calls[i], &loop);
        // The State call was added last, at index 100 of 101.
        const QString name = i < connections ? QStringLiteral("put") : QStringLiteral("state");
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &loop, [&, name] {
            answered << name;
            if (answered.size() == static_cast<qsizetype>(calls.size()))
                loop.quit();
        });
    }
    loop.exec();

    // Behind at most a put or two, never behind one put of each connection.
    EXPECT_LT(answered.indexOf(QStringLiteral("state")), 10) << answered.join(u' ').toStdString();
    EXPECT_EQ(calls.back().reply().signature(), QStringLiteral("bayb"));
    EXPECT_EQ(starts.value(), connections);
    // The listener's look-up refers to the local held, so the listener goes before held does.
    listener.reset();
    for (const QString& name : names)
        QDBusConnection::disconnectFromBus(name);
    QDBusConnection::disconnectFromBus(QStringLiteral("state-caller"));
}
