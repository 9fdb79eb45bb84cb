// The bundle started outside its installed place, on a private display and session bus: it shows
// only the install window (here with the failed copy's message), and once the user closes that
// window, a second start brings it back.
#include "x_application.h"

#include "support/private_display.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo::test;

TEST(HalvoInstallWindow, ASecondStartShowsTheClosedInstallWindowAgain)
{
    PrivateDisplay display;
    ASSERT_TRUE(display.isValid()) << "Xvfb did not start";
    QTemporaryDir home;
    // A file where the applications folder should be: the copy fails and the window stays, as it
    // does whenever the user has something to read or decide there.
    QFile blocker(home.filePath(QStringLiteral("Applications")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QStringList arguments{QStringLiteral("-HalvoInstallDirectory"), blocker.fileName()};
    const auto start = [&](QProcess& process) {
        process.setProcessEnvironment(xApplicationEnvironment(home));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(qEnvironmentVariable("HALVO_BUNDLE_EXECUTABLE"), arguments);
    };
    const auto installWindow = [] { return viewableWindow(QStringLiteral("Halvo")); };

    QProcess first;
    start(first);
    ASSERT_TRUE(waitUntil([&] { return installWindow() != 0; })) << "no install window\n" << windows().toStdString();
    askToClose(installWindow());
    ASSERT_TRUE(waitUntil([&] { return installWindow() == 0; })) << "the window stayed";
    EXPECT_EQ(first.state(), QProcess::Running) << "closing the window leaves the application running";

    QProcess second;
    start(second);
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return installWindow() != 0; }, 20000)) << "the first copy's install window came back";

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0);
}
