// The status panel on a real X display (a private Xvfb without window manager): what focus moving
// to another window does to it, the settings window's sign-in card bringing it forward, and the
// tiles' entrance when it really opens.
#include "app/x_application.h"
#include "design/motion.h"
#include "design/virtual_animation_driver.h"
#include "features/app/status_panel_fixture.h"
#include "features/panel/status_panel.h"
#include "features/settings/halvo_settings_window.h"

#include <QMenu>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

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

// The display's top-level windows from the bottom of the stack to its top, and the one holding
// the input focus, as the X server itself has them.
struct XStack {
    std::vector<xcb_window_t> bottomToTop;
    xcb_window_t focus = 0;

    static XStack now()
    {
        XStack stack;
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c) == 0) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
                const xcb_window_t* children = xcb_query_tree_children(tree);
                stack.bottomToTop.assign(children, children + xcb_query_tree_children_length(tree));
                std::free(tree);
            }
            if (auto* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) {
                stack.focus = focus->focus;
                std::free(focus);
            }
        }
        xcb_disconnect(c);
        return stack;
    }
    // Whether `upper` lies above `lower`; false when either is not a top-level window.
    bool above(xcb_window_t upper, xcb_window_t lower) const
    {
        const auto u = std::find(bottomToTop.begin(), bottomToTop.end(), upper);
        const auto l = std::find(bottomToTop.begin(), bottomToTop.end(), lower);
        return u != bottomToTop.end() && l != bottomToTop.end() && u > l;
    }
};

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

// Without a tray host the panel is an ordinary window that stays open, and the settings window
// opened over it hides it. The settings' sign-in card shows its sign-in in the panel: the panel
// comes above the settings window and takes the focus, open as it was.
TEST_F(PanelOnX, TheSignInCardBringsThePanelAboveTheSettingsWindow)
{
    HalvoAppModel model(deps(Start::home));
    StatusPanel panel(model, std::make_unique<FakeTrayIcon>(false), engine, clock.clock());
    drainEvents();
    ASSERT_NO_FATAL_FAILURE(open(panel));
    const auto panelWindow = xcb_window_t(panel.window()->winId());
    // Open as the application knows it: once it has drawn a frame.
    ASSERT_TRUE(waitUntil(
        [&] {
            panel.window()->update();
            return model.isPanelVisible();
        },
        10000));

    model.openSettings();
    HalvoSettingsWindow* settings = model.settingsWindow();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(waitUntil([&] { return settings->view()->isExposed() && settings->view()->isActive(); }))
        << "the settings window never came up with the focus";
    const auto settingsWindow = xcb_window_t(settings->view()->winId());
    ASSERT_TRUE(XStack::now().above(settingsWindow, panelWindow));
    ASSERT_TRUE(model.isPanelVisible()) << "still open, behind the settings window";

    settings->windowModel().signInCardTapped();
    EXPECT_TRUE(waitUntil([&] { return panel.window()->isActive(); }, 10000)) << "the panel never took the focus";
    const XStack stack = XStack::now();
    EXPECT_TRUE(stack.above(panelWindow, settingsWindow));
    EXPECT_EQ(stack.focus, panelWindow);
    EXPECT_EQ(panel.binding().viewModel().screen(), QStringLiteral("settingsSignIn"));
    EXPECT_TRUE(settings->view()->isVisible()) << "the settings window stays open behind";
}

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
