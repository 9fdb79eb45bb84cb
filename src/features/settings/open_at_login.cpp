// The General pane's "Open at login" switch, over the autostart entry.
#include "features/settings/settings_window_model.h"

namespace halvo {

void SettingsWindowModel::generalPaneShown()
{
    loginError_.reset();
    loginStatus_ = environment_.loginItem.status();
    emit loginItemChanged();
}

void SettingsWindowModel::generalPaneHidden()
{
    loginError_.reset();
    loginStatus_ = LoginItem::Status::notEnabled;
    emit loginItemChanged();
}

void SettingsWindowModel::setOpensAtLogin(bool on)
{
    try {
        if (on)
            environment_.loginItem.registerItem();
        else
            environment_.loginItem.unregisterItem();
        loginError_.reset();
    } catch (const LoginItem::Error& e) {
        loginError_ = e.description;
    }
    // The switch follows what is on disk, whatever the outcome.
    loginStatus_ = environment_.loginItem.status();
    emit loginItemChanged();
}

void SettingsWindowModel::openLoginItems()
{
    if (environment_.openLoginItems)
        environment_.openLoginItems();
}

} // namespace halvo
