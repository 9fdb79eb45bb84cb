#pragma once

#include <QString>

namespace halvo {

// The shown text of a key of the install window and the permissions screen, in the current
// locale (the English default when there is no translation).
QString macSetupText(const QString& key);

} // namespace halvo
