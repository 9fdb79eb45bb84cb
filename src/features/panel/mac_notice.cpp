/*
 * Builds the banner for a connection error as a plain value: it names the action that a dismissal
 * or the button stands for, and sending it is left to the caller.
 */
#include "mac_notice.h"

#include "features/home/home_view_model.h"

namespace halvo {

std::optional<MacNotice> MacNotice::connectionNotice(const std::optional<QString>& connectionError,
                                                     const QString& connectionErrorIcon, bool isKillSwitchLockout)
{
    if (!connectionError)
        return std::nullopt;
    MacNotice notice;
    notice.text = *connectionError;
    notice.systemImage = connectionErrorIcon;
    if (isKillSwitchLockout) {
        notice.isDismissible = false;
        notice.button = Button{killSwitchTurnOffTitle(), true, Action::killSwitchEscape};
        // Should a dismissal still arrive, none sends nothing to the store.
        notice.onDismiss = Action::none;
    } else {
        notice.isDismissible = true;
        notice.onDismiss = Action::clearConnectionError;
    }
    return notice;
}

QString MacNotice::killSwitchTurnOffTitle()
{
    return HomeViewModel::killSwitchTurnOffTitle();
}

} // namespace halvo
