#pragma once

#include <QString>

namespace halvo {

// Texts that several screens show, each defined here once with its translator comment.
namespace SharedTexts {

// "Cancel": the cancel button of every confirmation.
QString cancel();
// "Back": the spoken name of a panel's back chevron.
QString back();
// "Copied": a copy button's title for a few seconds after it was tapped.
QString copied();
// "Connect": Home's button while the VPN is off, also named where set-up ends.
QString connect();

} // namespace SharedTexts

} // namespace halvo
