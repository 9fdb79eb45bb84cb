// The status panel on a real X display (a private Xvfb without window manager): what focus moving
// to another window does to it, and the tiles' entrance when it really opens.
#include "app/x_application.h"
#include "design/motion.h"
#include "design/virtual_animation_driver.h"
#include "features/app/status_panel_fixture.h"
#include "features/panel/status_panel.h"

#include <QMenu>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;

namespace {

QQuickItem* firstOfType(QQuickItem* item, const char* type)
{
    if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String(type)))
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = firstOfType(child, type))
            return found;
    }
    return nullptr;
}

} // namespace

class PanelOnX : public StatusPanelFixture {
protected:
    // Shows the panel as a click on the item does, until it is on screen with the focus.
    static void open(StatusPanel& panel)
    {
        panel.show();
        ASSERT_TRUE(waitUntil([&] { return panel.window()->isExposed() && panel.window()->isActive(); }))
            << "the panel never came up with the focus";
    }
};

// Focus that leaves the panel closes it, unless it went to a pop-up menu opened from it or to a
// window of the panel's own: the settings window, like any other, closes it.
TEST_F(PanelOnX, FocusElsewhereClosesThePanelExceptForItsMenusAndWindows)
{
    HalvoAppModel model(deps());
    StatusPanel panel(model, std::make_unique<FakeTrayIcon>(true), engine, clock.clock());
    drainEvents();
    ASSERT_NO_FATAL_FAILURE(open(panel));

    QMenu menu;
    menu.addAction(QStringLiteral("Settings…"));
    menu.popup(panel.window()->geometry().center());
    ASSERT_TRUE(waitUntil([&] { return menu.windowHandle() && menu.windowHandle()->isExposed(); }));
    drainEvents();
    EXPECT_TRUE(panel.isPanelVisible()) << "a menu of the panel's";
    menu.close();
    drainEvents();

    QWindow own;
    own.setTransientParent(panel.window());
    own.resize(120, 80);
    own.show();
    own.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return own.isActive(); }));
    EXPECT_TRUE(panel.isPanelVisible()) << "a window of the panel's own";
    own.hide();
    ASSERT_NO_FATAL_FAILURE(open(panel));

    QWindow settings;
    settings.setTitle(QStringLiteral("Settings"));
    settings.resize(300, 200);
    settings.show();
    settings.requestActivate();
    EXPECT_TRUE(waitUntil([&] { return !panel.isPanelVisible(); })) << "another window of the application";
}

// Each real opening of the panel plays the tiles' entrance: they wait at 0.85 and transparent
// until the animation runs, rather than landing before the window is on screen.
TEST_F(PanelOnX, TheTilesSpringInEachTimeThePanelOpens)
{
    MotionPreference::instance().setReduceMotion(false);
    VirtualAnimationDriver driver;
    driver.install();
    {
        HalvoAppModel model(deps(Start::home));
        StatusPanel panel(model, std::make_unique<FakeTrayIcon>(true), engine, clock.clock());
        drainEvents();
        ASSERT_EQ(panel.binding().viewModel().screen(), QStringLiteral("controlCentre"));
        for (int opening = 1; opening <= 2; ++opening) {
            SCOPED_TRACE(opening);
            ASSERT_NO_FATAL_FAILURE(open(panel));
            drainEvents();
            QQuickItem* tile = firstOfType(panel.window()->contentItem(), "TileEntrance");
            ASSERT_TRUE(tile);
            EXPECT_TRUE(panel.binding().viewModel().tilesShown());
            EXPECT_DOUBLE_EQ(tile->scale(), 0.85) << "the entrance waits for its frames";
            EXPECT_DOUBLE_EQ(tile->opacity(), 0);
            driver.advanceBy(1000);
            EXPECT_DOUBLE_EQ(tile->scale(), 1);
            EXPECT_DOUBLE_EQ(tile->opacity(), 1);
            panel.close();
            drainEvents();
        }
    }
    driver.uninstall();
}

// Home appearing in the open panel (the welcome's Skip) is drawn whole in its first frames: its
// tiles do not wait transparent for an entrance. The next opening plays the entrance again.
TEST_F(PanelOnX, HomeAppearingInTheOpenPanelDrawsItsTilesAtOnce)
{
    MotionPreference::instance().setReduceMotion(false);
    VirtualAnimationDriver driver;
    driver.install();
    {
        HalvoAppModel model(deps(Start::welcome));
        StatusPanel panel(model, std::make_unique<FakeTrayIcon>(true), engine, clock.clock());
        drainEvents();
        ASSERT_NO_FATAL_FAILURE(open(panel));
        PanelViewModel& view = panel.binding().viewModel();
        // The intro's Skip, then the welcome's.
        for (int skip = 0; skip < 2 && view.screen() != QLatin1String("controlCentre"); ++skip) {
            view.skip();
            drainEvents();
        }
        ASSERT_EQ(view.screen(), QStringLiteral("controlCentre"));
        QQuickItem* tile = firstOfType(panel.window()->contentItem(), "TileEntrance");
        ASSERT_TRUE(tile);
        EXPECT_DOUBLE_EQ(tile->opacity(), 1) << "drawn before any animation frame";
        EXPECT_DOUBLE_EQ(tile->scale(), 1);

        panel.close();
        drainEvents();
        ASSERT_NO_FATAL_FAILURE(open(panel));
        drainEvents();
        EXPECT_DOUBLE_EQ(tile->opacity(), 0) << "a later opening plays the entrance";
        driver.advanceBy(1000);
        EXPECT_DOUBLE_EQ(tile->opacity(), 1);
    }
    driver.uninstall();
}
