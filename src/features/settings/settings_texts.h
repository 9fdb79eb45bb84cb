#pragma once

#include <QStringList>

namespace halvo {

// Every text the settings window's QML shows by key (a test checks each resolves).
QStringList settingsWindowTexts();

} // namespace halvo
