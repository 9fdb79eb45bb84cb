import QtQuick
import Halvo.Features.Settings

// Ctrl+, opens the settings window from any window of the application.
Shortcut {
    required property SettingsOpener opener
    sequences: ["Ctrl+,"]
    context: Qt.ApplicationShortcut
    onActivated: opener.open()
}
