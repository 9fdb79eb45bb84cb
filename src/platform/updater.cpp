/*
 * Keeps a flag that signals only real changes, and a check callback that runs whatever the flag
 * says, if one is set.
 */
#include "platform/updater.h"

namespace halvo {

Updater::Updater(bool canCheck, std::function<void()> check, QObject* parent)
    : QObject(parent), canCheck_(canCheck), check_(std::move(check))
{
}

void Updater::setCanCheckForUpdates(bool value)
{
    if (canCheck_ == value)
        return;
    canCheck_ = value;
    emit canCheckForUpdatesChanged(value);
}

void Updater::checkForUpdates()
{
    if (check_)
        check_();
}

} // namespace halvo
