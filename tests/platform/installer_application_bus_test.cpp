// The installer's calls to an installed copy on the session bus (bring it forward, ask it to
// quit) against a stand-in copy on a connection of its own: each waits for the answer without
// holding the main thread, and a quit nobody answers falls back to SIGTERM.
#include "platform/application_bus_name.h"
#include "platform/installer.h"
#include "support/file_helpers.h"
#include "support/test_support.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;

namespace {

const QString bundleId = QStringLiteral("app.halvo.Halvo");

// A running copy's org.freedesktop.Application: records each call and answers only when told.
class FakeCopy : public QDBusVirtualObject {
public:
    QStringList calls;
    std::vector<QDBusMessage> waiting;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        const QVariantList arguments = message.arguments();
        const bool named = !arguments.isEmpty() && arguments.constFirst().typeId() == QMetaType::QString;
        calls << message.interface() + u'.' + message.member() + (named ? u' ' + arguments.constFirst().toString() : QString());
        waiting.push_back(message);
        return true;
    }
    void answer(QDBusConnection connection)
    {
        for (const QDBusMessage& m : waiting)
            connection.send(m.createReply());
        waiting.clear();
    }
};

template<class Done>
void drainUntil(Done done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        test::drainEvents();
}

QCoro::Task<void> flagged(QCoro::Task<void> call, bool* done)
{
    co_await std::move(call);
    *done = true;
}

} // namespace

TEST(InstallerApplicationBus, CallsWaitForTheCopyWithoutHoldingTheMainThread)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The installed copy: a program that only waits, standing in as its executable.
    const QString bundle = folder.path() + QStringLiteral("/Halvo");
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/bin")));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), InstallerFiles::executable(bundle)));
    const QString name = ApplicationBusName::of(bundleId, InstallerFiles::executable(bundle));

    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnection copyBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-copy"));
    ASSERT_TRUE(copyBus.isConnected());
    FakeCopy copy;
    ASSERT_TRUE(copyBus.registerVirtualObject(ApplicationBusName::objectPath(name), &copy));
    ASSERT_TRUE(copyBus.registerService(name));
    const Installer installer = Installer::over(bus, bus, bundleId);

    QProcess process;
    process.start(InstallerFiles::executable(bundle), {QStringLiteral("60")});
    ASSERT_TRUE(process.waitForStarted());
    std::optional<RunningCopy> running;
    drainUntil([&] { return (running = installer.runningCopy(bundle)).has_value(); });
    ASSERT_TRUE(running);
    EXPECT_EQ(running->pid, process.processId());

    // Brought forward: the answer is awaited while the main thread serves the copy.
    bool done = false;
    auto activate = flagged(installer.activate(bundle), &done);
    drainUntil([&] { return !copy.calls.isEmpty(); });
    EXPECT_EQ(copy.calls, QStringList{QStringLiteral("org.freedesktop.Application.Activate")});
    EXPECT_FALSE(done) << "waits for the copy's answer";
    copy.answer(copyBus);
    drainUntil([&] { return done; });
    EXPECT_TRUE(done);

    // Asked to quit, and answering: no signal.
    copy.calls.clear();
    done = false;
    auto quit = flagged(installer.askToQuit(bundle, *running), &done);
    drainUntil([&] { return !copy.calls.isEmpty(); });
    EXPECT_EQ(copy.calls, QStringList{QStringLiteral("org.freedesktop.Application.ActivateAction quit")});
    EXPECT_FALSE(done);
    copy.answer(copyBus);
    drainUntil([&] { return done; });
    EXPECT_TRUE(done);
    test::drainEvents();
    EXPECT_EQ(process.state(), QProcess::Running) << "an answered quit sends no signal";

    // Nobody answers on the bus: the ordinary quit is SIGTERM.
    copyBus.unregisterService(name);
    copyBus.unregisterObject(ApplicationBusName::objectPath(name));
    done = false;
    auto unanswered = flagged(installer.askToQuit(bundle, *running), &done);
    drainUntil([&] { return done; });
    EXPECT_TRUE(done);
    // The loop that turned for the call may have reaped the copy already.
    if (process.state() != QProcess::NotRunning) {
        ASSERT_TRUE(process.waitForFinished(10000));
    }
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(process.exitCode(), SIGTERM);

    QDBusConnection::disconnectFromBus(QStringLiteral("fake-copy"));
}
