#include "design/shared_texts.h"

namespace halvo::SharedTexts {

QString cancel()
{
    //: Cancel button of a confirmation alert; dismisses it and changes nothing. Use the platform's standard word.
    //% "Cancel"
    return qtTrId("common.cancel");
}

QString back()
{
    //: Spoken only: the name of the chevron button at the top left of the menu-bar panel that goes back one screen. The platform's standard wording.
    //% "Back"
    return qtTrId("mac_ui.panel.back_a11y_label");
}

QString copied()
{
    //: A copy button's title for a few seconds after it was tapped: the value is now on the clipboard.
    //% "Copied"
    return qtTrId("common.copied");
}

QString connect()
{
    //: Main Home button while the VPN is off; starts the VPN. Also its screen-reader name. Short: fits a pill beside the status text.
    //% "Connect"
    return qtTrId("button.connect");
}

} // namespace halvo::SharedTexts
