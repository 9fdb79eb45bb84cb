// Animated controls cost nothing while their window is hidden or they are invisible: no animation
// ticks, no timer runs, and everything resumes when they show again.
#include "design/design_system.h"
#include "design/motion.h"

#include "support/test_support.h"
#include "virtual_animation_driver.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace halvo;

namespace {

// Every control that animates on its own, in one scene.
constexpr const char* everyAnimatingControl = R"(
import QtQuick
import Halvo.Design
Column {
    LoaderView { objectName: "loader" }
    ScrambleText { objectName: "scramble"; realText: "Oslo"; isScrambling: true }
    HalvoSlideToConfirm { objectName: "slide"; width: 320; label: "Slide to confirm" }
    HalvoButton { label: "Connect"; buttonState: HalvoButton.State.Loading }
    DestructiveCapsule { width: 320; title: "Deleting"; isInProgress: true }
}
)";

// Loads the scene into a window that is not yet shown and replaces the animation clock with a
// virtual one. Time then moves only by advanceBy, so an unchanged value means that nothing ticked,
// not that the machine was slow.
class Liveness : public ::testing::Test {
protected:
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QObject> root;
    test::VirtualAnimationDriver driver;

    void SetUp() override
    {
        DesignSystem::install(engine);
        MotionPreference::instance().setReduceMotion(false);
        // Installed before the scene is created, so that its animations start on the virtual
        // clock.
        driver.install();
        QQmlComponent component(&engine);
        component.setData(everyAnimatingControl, QUrl(QStringLiteral("qrc:/liveness_test.qml")));
        root.reset(component.create());
        ASSERT_TRUE(root) << component.errorString().toStdString();
        // This sets the visual parent only; root keeps ownership, and TearDown destroys the scene
        // before the window goes.
        qobject_cast<QQuickItem*>(root.get())->setParentItem(window.contentItem());
        window.resize(400, 400);
    }
    void TearDown() override
    {
        // The scene goes first, while the driver its animations run on is still installed.
        root.reset();
        driver.uninstall();
    }

    void show()
    {
        window.show();
        // Grabbing renders a frame at once, and draining then delivers the events that showing has
        // queued, so callers see the settled state.
        window.grabWindow();
        test::drainEvents();
    }
    // Animations and timers of the scene that are running.
    QStringList running() const
    {
        QStringList names;
        for (QObject* o : root->findChildren<QObject*>()) {
            // Matched by class name, as these are private Qt types. A name that no longer matched
            // would leave the list empty, which the checks for a non-empty list after show() would
            // catch.
            const bool clockwork = o->inherits("QQuickAbstractAnimation") || o->inherits("QQmlTimer")
                                || o->inherits("QQuickFrameAnimation");
            if (clockwork && o->property("running").toBool()) {
                names << QString::fromLatin1(o->metaObject()->className()) + QLatin1Char('@')
                             + (o->parent() ? o->parent()->objectName() : QString());
            }
        }
        return names;
    }
    // What moves on animation ticks: the loaders' frame counts and the slide label's sweep.
    QVariantList moving() const
    {
        QVariantList values;
        for (QObject* o : root->findChildren<QObject*>()) {
            if (o->inherits("QQuickFrameAnimation")) {
                values << o->property("currentFrame");
            }
        }
        values << QQmlProperty::read(root->findChild<QObject*>(QStringLiteral("slide")), QStringLiteral("sweep"));
        return values;
    }
};

TEST_F(Liveness, NothingTicksInAWindowNeverShown)
{
    test::drainEvents();
    EXPECT_EQ(running(), QStringList());
    const QVariantList before = moving();
    driver.advanceBy(500);
    test::drainEvents();
    EXPECT_EQ(moving(), before);
}

TEST_F(Liveness, HidingTheWindowStopsEveryAnimationAndShowingResumesThem)
{
    show();
    // Without this check, the empty list after hiding could just mean that nothing had ever run.
    EXPECT_NE(running(), QStringList());
    QVariantList before = moving();
    driver.advanceBy(100);
    EXPECT_NE(moving(), before) << "shown, the controls move";

    window.hide();
    test::drainEvents();
    EXPECT_EQ(running(), QStringList());
    // Taken again after the hide has settled, so that movement from before it is not counted.
    before = moving();
    driver.advanceBy(1000);
    test::drainEvents();
    EXPECT_EQ(moving(), before);

    show();
    EXPECT_NE(running(), QStringList());
}

TEST_F(Liveness, AnInvisibleItemInAShownWindowStopsToo)
{
    show();
    // Hiding the root makes its children invisible too while the window stays shown, so this
    // covers item visibility apart from window visibility.
    qobject_cast<QQuickItem*>(root.get())->setVisible(false);
    test::drainEvents();
    EXPECT_EQ(running(), QStringList());
    const QVariantList before = moving();
    driver.advanceBy(200);
    test::drainEvents();
    EXPECT_EQ(moving(), before);
}

} // namespace
