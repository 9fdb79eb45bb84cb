#pragma once

#include "design/mac_menu.h"
#include "services/metrics/analytics_snapshot.h"

#include <QObject>

#include <functional>
#include <vector>

class QMenu;
class QQuickItem;

namespace halvo {

class Updater;

// The control centre's decisions: which cards show, what the connect tile does, the gear menu.
namespace ControlCentre {

// Nothing recorded yet: no traffic counter, no protected time, no successful connection and no
// kill-switch block. Failed attempts alone leave it empty.
bool isSnapshotEmpty(const AnalyticsSnapshot& snapshot);

enum class ConnectChoice { tapButton, openSettings };
// Connecting or connected: the tap stops. Disconnected with Home's sign-in or settings open:
// Settings, where that sign-in is finished, instead of connecting.
ConnectChoice connectChoice(bool isDisconnected, bool hasLogin, bool hasSettings);

struct Commands {
    std::function<void()> openSettings;
    std::function<void()> quit;
};

// Settings…, Check for Updates… (enabled by the flag as it is now), a separator, Quit Halvo.
std::vector<MacMenuEntry> moreEntries(Updater& updater, const Commands& commands);
// The menu of the panel headers' "More" button: the same rows, the update row following the
// updater's flag while the menu is open.
QMenu* popUpMoreMenu(Updater& updater, const Commands& commands, QQuickItem* anchor);

QString settingsTitle();
QString checkForUpdatesTitle();
QString quitTitle();

} // namespace ControlCentre

// Mirrors the updater's may-check flag: its value at once, then every change.
class CheckForUpdatesViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    explicit CheckForUpdatesViewModel(Updater& updater, QObject* parent = nullptr);
    bool canCheckForUpdates() const { return canCheck_; }

signals:
    void canCheckForUpdatesChanged();

private:
    bool canCheck_ = false;
};

} // namespace halvo
