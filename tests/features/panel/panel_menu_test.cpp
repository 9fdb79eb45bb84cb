// Pop-up menus through real QMenus, and the panel view model's hooks and menus.
#include "features/panel/control_centre.h"
#include "design/mac_menu.h"
#include "features/panel/panel_view_model.h"
#include "platform/updater.h"
#include "support/test_support.h"

#include <QAction>
#include <QMenu>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace halvo;

namespace {

// A control in a shown window, for menus to open under.
struct Anchor {
    // The item's bottom-left corner lies at (10, 64) in the window. The window is shown at once
    // because a menu needs an anchor that sits in a window.
    Anchor()
    {
        window.resize(200, 100);
        item.setParentItem(window.contentItem());
        item.setSize(QSizeF(54, 54));
        item.setPosition(QPointF(10, 10));
        window.show();
    }
    // Declared before the item, so it is destroyed after it: the item leaves the scene while its
    // window still exists.
    QQuickWindow window;
    QQuickItem item;
};

// An index past the end gives null, since QList::value returns a default-constructed element
// there, so callers check the size or know the menu's rows.
QAction* actionAt(QMenu* menu, int index)
{
    return menu->actions().value(index);
}

} // namespace

TEST(MacMenu, RowsSeparatorsAndActions)
{
    Anchor anchor;
    int first = 0;
    int second = 0;
    int disabled = 0;
    // QPointer turns null when the menu is destroyed, which is how the end of the test can tell
    // that a closed menu is gone.
    QPointer<QMenu> menu = MacMenu::popUp(
        {
            MacMenuEntry::row(QStringLiteral("First"), QString(), true, true, [&] { ++first; }),
            MacMenuEntry::separator(),
            MacMenuEntry::row(QStringLiteral("Off"), QString(), false, false, [&] { ++disabled; }),
            MacMenuEntry::row(QStringLiteral("Quit"), QStringLiteral("q"), false, true, [&] { ++second; }),
        },
        &anchor.item);
    ASSERT_TRUE(menu);
    // The separator is an action too, so an entry's index in the list is also its index in the
    // menu.
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_TRUE(actionAt(menu, 0)->isChecked());
    EXPECT_TRUE(actionAt(menu, 1)->isSeparator());
    EXPECT_FALSE(actionAt(menu, 2)->isEnabled());
    EXPECT_FALSE(actionAt(menu, 3)->isChecked());
    // The key is given as a lone lowercase "q"; building the menu adds the modifier.
    EXPECT_EQ(actionAt(menu, 3)->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    // Its top-left corner 4 px under the control's bottom-left corner.
    EXPECT_EQ(menu->pos(), anchor.item.mapToGlobal(QPointF(0, 58)).toPoint());

    // Triggering the action runs its handler without a mouse, and the three counters show that no
    // other row's handler ran with it.
    actionAt(menu, 3)->trigger();
    EXPECT_EQ(second, 1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(disabled, 0);
    menu->close();
    // The menu is not expected to be gone right after close(), so pending events are run before
    // the pointer is checked.
    test::drainEvents();
    EXPECT_FALSE(menu) << "a closed menu goes";
    // Four entries less the separator make three: the disabled row's handler is stored as well.
    EXPECT_EQ(MacMenu::handlers().size(), 3u) << "its handlers stay until the next menu";
}

// The lifetime of a captured shared_ptr shows when a handler is destroyed. The weak_ptr watches it
// without keeping it alive.
TEST(MacMenu, ASecondMenuReleasesTheFirstsHandlers)
{
    Anchor anchor;
    auto counter = std::make_shared<int>(0);
    std::weak_ptr<int> firstsCapture = counter;
    QPointer<QMenu> first = MacMenu::popUp(
        {MacMenuEntry::row(QStringLiteral("A"), QString(), false, true, [counter] { ++*counter; })}, &anchor.item);
    // Drops the test's own reference, so the copy inside the stored handler is what keeps the
    // counter alive from here on.
    counter.reset();
    EXPECT_FALSE(firstsCapture.expired());
    int chosen = 0;
    QPointer<QMenu> second = MacMenu::popUp({MacMenuEntry::row(QStringLiteral("B"), QString(), false, true, [&] { ++chosen; })},
                                            &anchor.item);
    EXPECT_TRUE(firstsCapture.expired()) << "the first menu's handlers are released";
    // The pointer is tested first because opening the second menu may already have closed and
    // destroyed this one.
    if (first)
        actionAt(first, 0)->trigger(); // still open, but its handler is gone: nothing runs
    actionAt(second, 0)->trigger();
    EXPECT_EQ(chosen, 1);
    // If a menu is already gone its QPointer is null, and deleting null does nothing.
    delete first;
    delete second;
}

TEST(MacMenu, WithoutAnAnchorNothingOpens)
{
    // Leaves exactly one handler in the list, a known count for the two refused calls below to be
    // measured against.
    MacMenu::popUp({MacMenuEntry::row(QStringLiteral("Kept"), QString(), false, true, [] {})}, nullptr);
    ASSERT_EQ(MacMenu::handlers().size(), 1u);
    QQuickItem loose; // in no window
    EXPECT_EQ(MacMenu::popUp({}, nullptr), nullptr);
    EXPECT_EQ(MacMenu::popUp({}, &loose), nullptr);
    EXPECT_EQ(MacMenu::handlers().size(), 1u) << "the handler list is left as it was";
    // build() needs no anchor and opens nothing. The menu it returns belongs to the caller, hence
    // the delete below.
    QMenu* empty = MacMenu::build({});
    EXPECT_TRUE(empty->actions().isEmpty()) << "an empty list still builds a menu";
    delete empty;
}

// The same four rows are opened in two ways. Entries passed straight to MacMenu::popUp keep the
// enabled flag they were built with, while popUpMoreMenu keeps its update row in step with the
// updater.
TEST(ControlCentreMenus, GearMenuFreezesTheUpdateRowTheMoreMenuFollowsIt)
{
    Anchor anchor;
    int checks = 0;
    int settings = 0;
    int quits = 0;
    // Starts with checking not allowed, so the update row begins disabled. The callback counts the
    // checks that get through.
    Updater updater(false, [&] { ++checks; });
    const ControlCentre::Commands commands{[&] { ++settings; }, [&] { ++quits; }};

    QPointer<QMenu> gear = MacMenu::popUp(ControlCentre::moreEntries(updater, commands), &anchor.item);
    ASSERT_EQ(gear->actions().size(), 4);
    EXPECT_EQ(actionAt(gear, 0)->text(), QStringLiteral("Settings…"));
    EXPECT_EQ(actionAt(gear, 0)->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_EQ(actionAt(gear, 1)->text(), QStringLiteral("Check for Updates…"));
    EXPECT_TRUE(actionAt(gear, 2)->isSeparator());
    EXPECT_EQ(actionAt(gear, 3)->text(), QStringLiteral("Quit Halvo"));
    EXPECT_FALSE(actionAt(gear, 1)->isEnabled());
    updater.setCanCheckForUpdates(true);
    EXPECT_FALSE(actionAt(gear, 1)->isEnabled()) << "the flag as it was when the menu was built";
    delete gear;

    // Back to false, so that the second menu also starts disabled and its change to enabled can be
    // seen.
    updater.setCanCheckForUpdates(false);
    QPointer<QMenu> more = ControlCentre::popUpMoreMenu(updater, commands, &anchor.item);
    EXPECT_FALSE(actionAt(more, 1)->isEnabled());
    updater.setCanCheckForUpdates(true);
    EXPECT_TRUE(actionAt(more, 1)->isEnabled()) << "the headers' menu follows the updater while open";
    // The update row can run now that it is enabled. One counter per command shows that no row is
    // wired to another's command.
    actionAt(more, 1)->trigger();
    actionAt(more, 0)->trigger();
    actionAt(more, 3)->trigger();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(quits, 1);
    delete more;
}

TEST(Updater, TheLiveOneNeverChecks)
{
    Updater live;
    EXPECT_FALSE(live.canCheckForUpdates());
    live.checkForUpdates(); // nothing happens
    // The view model takes its flag from the updater it is given, so it starts out false here as
    // well.
    CheckForUpdatesViewModel mirror(live);
    EXPECT_FALSE(mirror.canCheckForUpdates());
}

namespace {

// What the panel sent, kept by kind so that a test can check both the number of calls and their
// arguments.
struct Sent {
    std::vector<PanelBack> backs;
    std::vector<PanelSkip> skips;
    std::vector<MacNotice::Action> notices;
    int dismissConfiguration = 0;
    int settingsDismissed = 0;
    // An input, not a record: the answer that the settingsWindowIsOpen hook gives the view model.
    bool settingsWindowOpen = false;
    QStringList window; // bringForward, openSettings, close, quit in the order they ran
    int connects = 0;
};

// The hooks hold a reference to the record, so it must outlive the model. The tests declare it
// first for that reason.
PanelActions actionsInto(Sent& s)
{
    PanelActions a;
    a.back = [&s](PanelBack b) { s.backs.push_back(b); };
    a.skip = [&s](PanelSkip k) { s.skips.push_back(k); };
    a.notice = [&s](MacNotice::Action n) { s.notices.push_back(n); };
    a.dismissNetworkConfiguration = [&s] { ++s.dismissConfiguration; };
    a.settingsDismissed = [&s] { ++s.settingsDismissed; };
    a.settingsWindowIsOpen = [&s] { return s.settingsWindowOpen; };
    a.bringForward = [&s] { s.window << QStringLiteral("forward"); };
    a.openSettings = [&s] { s.window << QStringLiteral("settings"); };
    a.closeWindow = [&s] { s.window << QStringLiteral("close"); };
    a.quit = [&s] { s.window << QStringLiteral("quit"); };
    a.connect = [&s] { ++s.connects; };
    return a;
}

// Settings sign-in is the one screen treated apart; another value gives the plain home content,
// which is the control centre. The root stays at home either way, as this sign-in belongs to
// Home's settings.
PanelContent contentAt(PanelScreen screen)
{
    PanelRoot root{PanelDestination::home, {}};
    PanelHome home;
    if (screen == PanelScreen::settingsSignIn) {
        home.hasSettings = true;
        home.settingsLogin = PanelSignIn{WelcomeMode::loginGate};
    }
    return panelContent(root, home, false);
}

} // namespace

TEST(PanelViewModel, EntranceReplaysHiddenNowShownNextTurn)
{
    Sent sent;
    Updater updater;
    PanelViewModel model(updater, actionsInto(sent));
    // Hides the tiles now and leaves showing them to the event loop, so the hidden state is really
    // seen before the tiles come in.
    model.appeared();
    EXPECT_FALSE(model.tilesShown());
    test::drainEvents();
    EXPECT_TRUE(model.tilesShown());

    model.setPanelVisible(true);
    EXPECT_FALSE(model.tilesShown()) << "turning visible resets the tiles at once";
    test::drainEvents();
    EXPECT_TRUE(model.tilesShown());

    // The third argument turns the entrance off; left out, as above, it is on.
    PanelViewModel still(updater, actionsInto(sent), false);
    still.appeared();
    test::drainEvents();
    EXPECT_FALSE(still.tilesShown()) << "without the entrance nothing writes the flag";
}

TEST(PanelViewModel, LeavingClosesTheNetworkConfigurationOnce)
{
    Sent sent;
    Updater updater;
    PanelViewModel model(updater, actionsInto(sent));
    model.setPanelVisible(true);
    model.setPanelVisible(false);
    EXPECT_EQ(sent.dismissConfiguration, 1);
    model.setPanelVisible(false);
    EXPECT_EQ(sent.dismissConfiguration, 1) << "no second dismissal without a change";
    // Disappearing sends a dismissal even though the panel was already hidden, unlike a repeated
    // setPanelVisible(false).
    model.disappeared();
    EXPECT_EQ(sent.dismissConfiguration, 2);
    // Turning visible queued an entrance; it runs here, while the model still exists.
    test::drainEvents();
}

TEST(PanelViewModel, SettingsSignInClosingReleasesTheSettingsOnlyWithoutTheirWindow)
{
    for (bool windowOpen : {false, true}) {
        SCOPED_TRACE(windowOpen ? "Settings window open" : "no Settings window");
        Sent sent;
        sent.settingsWindowOpen = windowOpen;
        Updater updater;
        PanelViewModel model(updater, actionsInto(sent));
        model.setContent(contentAt(PanelScreen::controlCentre), false, true);
        EXPECT_EQ(sent.settingsDismissed, 0) << "a change to true, or none, sends nothing";
        model.setContent(contentAt(PanelScreen::settingsSignIn), true, true);
        EXPECT_EQ(sent.settingsDismissed, 0);
        // The second argument falls from true to false here, the change that releases the
        // settings. With their window open they are still in use, so nothing is sent.
        model.setContent(contentAt(PanelScreen::controlCentre), false, true);
        EXPECT_EQ(sent.settingsDismissed, windowOpen ? 0 : 1);
        model.setContent(contentAt(PanelScreen::controlCentre), false, true);
        EXPECT_EQ(sent.settingsDismissed, windowOpen ? 0 : 1) << "once";
    }
}

TEST(PanelViewModel, KeysHeaderAndBanner)
{
    Sent sent;
    Updater updater;
    PanelViewModel model(updater, actionsInto(sent));

    model.exitCommand();
    EXPECT_EQ(sent.window, QStringList{QStringLiteral("close")}) << "Esc closes";
    sent.window.clear();
    // The order matters and is checked: the app comes forward, the settings open, and the panel
    // closes last.
    model.openSettingsFromPanel();
    EXPECT_EQ(sent.window, (QStringList{QStringLiteral("forward"), QStringLiteral("settings"), QStringLiteral("close")}));

    // The header sends what the content says, and nothing without a back or Skip.
    model.back();
    model.skip();
    EXPECT_TRUE(sent.backs.empty());
    EXPECT_TRUE(sent.skips.empty());
    // Same model, new content: a welcome screen whose back button dismisses the login view.
    model.setContent(panelContent({PanelDestination::welcome, PanelSignIn{WelcomeMode::firstRun, false, true}}, {}, false), false,
                     false);
    model.back();
    EXPECT_EQ(sent.backs, std::vector<PanelBack>{PanelBack::loginViewDismissed});

    // The banner shows only where the content allows it.
    model.setNotice(MacNotice::connectionNotice(QStringLiteral("No connection"), QStringLiteral("lock.fill"), true));
    EXPECT_FALSE(model.hasNotice()) << "never over a sign-in screen";
    // The notice set above was kept while hidden, so it appears with the new content without being
    // set again.
    model.setContent(contentAt(PanelScreen::controlCentre), false, false);
    EXPECT_TRUE(model.hasNotice());
    EXPECT_FALSE(model.noticeDismissible());
    model.dismissNotice();
    EXPECT_TRUE(sent.notices.empty()) << "a lockout cannot be dismissed";
    // The lockout's button still works where dismissing does not, and it sends the kill switch's
    // own action.
    model.noticeButton();
    EXPECT_EQ(sent.notices, std::vector<MacNotice::Action>{MacNotice::Action::killSwitchEscape});
    model.setNotice(MacNotice::connectionNotice(QStringLiteral("Server unavailable"), QStringLiteral("xmark"), false));
    model.dismissNotice();
    EXPECT_EQ(sent.notices.back(), MacNotice::Action::clearConnectionError);

    // Without a transparent window the control centre keeps the painted look.
    EXPECT_FALSE(model.backed());
    EXPECT_EQ(model.radius(), 0);
    model.setTranslucentWindow(false);
    EXPECT_TRUE(model.backed());
    EXPECT_EQ(model.radius(), 12);
}
