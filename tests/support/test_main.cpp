#include "support/test_support.h"

#include "shared/halvo_log.h"
#include "shared/localization.h"

#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if defined(HALVO_X11_TEST)
#include "support/private_display.h"

#include <cstdio>
#endif

#if defined(HALVO_WIDGETS_TEST)
#include <QApplication>
using TestApplication = QApplication;
#elif defined(HALVO_GUI_TEST)
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace {

// A cancelled wait ends on a posted wake-up. Run those after each test, so that work a test
// cancelled by tearing its store down finishes instead of staying parked until exit.
class DrainPostedWork : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
#if defined(HALVO_X11_TEST)
    // The display first: the application connects to it as it starts.
    halvo::test::PrivateDisplay display;
    if (!display.isValid()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
#endif
#if defined(HALVO_TEST_DEFAULT_ENVIRONMENT)
    // Run by hand, the program renders and finds its files as CTest runs it; what is set stays.
    for (const char* entry : {HALVO_TEST_DEFAULT_ENVIRONMENT}) {
        const QByteArray setting(entry);
        const qsizetype equals = setting.indexOf('=');
        const QByteArray name = setting.left(equals);
        if (!qEnvironmentVariableIsSet(name.constData()))
            qputenv(name.constData(), setting.mid(equals + 1));
    }
#endif
    TestApplication app(argc, argv);
    // Nothing a test does reaches the user's own shared container.
    QTemporaryDir sharedContainer;
    if (!qEnvironmentVariableIsSet("HALVO_APP_GROUP_DIR"))
        qputenv("HALVO_APP_GROUP_DIR", QFile::encodeName(sharedContainer.path()));
    halvo::LogStore::install();
    // Log lines are asserted through LogCapture; echo them only when asked.
    halvo::LogStore::setEchoToStderr(qEnvironmentVariableIsSet("HALVO_TEST_LOG"));
    halvo::Localization::install();
    ::testing::InitGoogleMock(&argc, argv);
    halvo::test::installTestHooks();
    ::testing::UnitTest::GetInstance()->listeners().Append(new DrainPostedWork);
    return RUN_ALL_TESTS();
}
