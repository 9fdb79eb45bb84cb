#pragma once

#include <QString>

namespace halvo {

// Texts that several screens show, each defined here once with its translator comment.
namespace SharedTexts {

// "Cancel": the cancel button of every confirmation.
QString cancel();
// "Back": the spoken name of a panel's back chevron.
QString back();

} // namespace SharedTexts

} // namespace halvo
