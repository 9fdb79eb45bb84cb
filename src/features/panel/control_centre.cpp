/*
 * Chooses what the panel's connect control does, builds the panel menu and keeps its update row in
 * step with the updater. popUpMoreMenu shows the rows from moreEntries and attaches a
 * CheckForUpdatesViewModel to the menu, whose signal enables or disables that row while the menu
 * exists.
 */
#include "control_centre.h"

#include "platform/updater.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace halvo::ControlCentre {

// One success or one kill switch block is enough to make the snapshot count as filled.
bool isSnapshotEmpty(const AnalyticsSnapshot& s)
{
    return !s.trafficBytes && s.protectedSeconds <= 0 && s.succeeded <= 0 && s.killSwitchBlocks <= 0;
}

// Either flag leads to the settings, but only while disconnected; in other states the tap goes
// through whatever the flags say.
ConnectChoice connectChoice(bool isDisconnected, bool hasLogin, bool hasSettings)
{
    if (isDisconnected && (hasLogin || hasSettings))
        return ConnectChoice::openSettings;
    return ConnectChoice::tapButton;
}

QString settingsTitle()
{
    //: Panel menu: opens the Settings window.
    //% "Settings…"
    return qtTrId("mac_ui.panel.settings");
}

QString checkForUpdatesTitle()
{
    //: Panel menu: starts a check for a newer version of the application.
    //% "Check for Updates…"
    return qtTrId("menu_bar.check_for_updates");
}

QString quitTitle()
{
    //: Panel menu: quits the application.
    //% "Quit Halvo"
    return qtTrId("menu_bar.quit");
}

std::vector<MacMenuEntry> moreEntries(Updater& updater, const Commands& commands)
{
    // The row can be chosen after the updater is gone; the guarded pointer then makes it do
    // nothing.
    QPointer<Updater> target(&updater);
    return {
        MacMenuEntry::row(settingsTitle(), QStringLiteral(","), false, true, commands.openSettings),
        MacMenuEntry::row(checkForUpdatesTitle(), QString(), false, updater.canCheckForUpdates(),
                          [target] {
                              if (target)
                                  target->checkForUpdates();
                          }),
        MacMenuEntry::separator(),
        MacMenuEntry::row(quitTitle(), QStringLiteral("q"), false, true, commands.quit),
    };
}

QMenu* popUpMoreMenu(Updater& updater, const Commands& commands, QQuickItem* anchor)
{
    QMenu* menu = MacMenu::popUp(moreEntries(updater, commands), anchor);
    if (!menu)
        return nullptr;
    // The menu is the parent, so the follower is deleted along with it.
    auto* follower = new CheckForUpdatesViewModel(updater, menu);
    // Index 1 is the update row's place in moreEntries; a new order there needs a new number here.
    QAction* row = menu->actions().value(1);
    QObject::connect(follower, &CheckForUpdatesViewModel::canCheckForUpdatesChanged, row,
                     [row, follower] { row->setEnabled(follower->canCheckForUpdates()); });
    return menu;
}

} // namespace halvo::ControlCentre

namespace halvo {

// Starts from the updater's current value, since the signal tells only of later changes.
CheckForUpdatesViewModel::CheckForUpdatesViewModel(Updater& updater, QObject* parent)
    : QObject(parent), canCheck_(updater.canCheckForUpdates())
{
    connect(&updater, &Updater::canCheckForUpdatesChanged, this, [this](bool value) {
        if (canCheck_ == value)
            return;
        // Stored before the signal, because the listener in popUpMoreMenu reads the value back.
        canCheck_ = value;
        emit canCheckForUpdatesChanged();
    });
}

} // namespace halvo
