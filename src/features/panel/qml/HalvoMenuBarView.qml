// qmllint disable unqualified
import QtQuick
import QtQuick.Layouts
import Halvo.Design
import Halvo.Features.Panel
import Halvo.Features.App
import Halvo.Features.Announcements
import Halvo.Features.NetworkConfiguration
import Halvo.Features.Setup
import Halvo.Features.Welcome

// The whole panel: the connection banner over the screen the application is at (launching, a
// sign-in, the set-up steps or the control centre), dressed for it, with the announcements laid
// over everything. Each screen is a file of its own, loaded when first shown, and the
// announcements load off the first frame: the first frame waits for no module it does not draw.
Item {
    id: view

    required property AppViewModel viewModel
    required property PanelViewModel panel
    // Home's state as its view model shows it, while the destination is home.
    property var home: null
    property ServerTileViewModel server: null
    property NetworkConfigurationViewModel configuration: null
    property AnnouncementsViewModel announcements: null
    // The welcome flow of the sign-in on screen (the root's, Home's or the settings').
    property OnboardingViewModel signIn: null
    // The set-up steps.
    property MacSetupViewModel setup: null
    // The tallest the panel may be on its screen; the set-up steps and the sign-in screens scroll
    // within it.
    property real maxHeight: Infinity
    // Screens other modules draw; an empty slot until they are given.
    property Component setupScreen: null
    // The analytics cards in place of those that draw the snapshot Home holds.
    property Component chartCard: null
    property Component sessionsCard: null

    readonly property string screen: panel.screen
    readonly property bool signingIn: screen === "welcome" || screen === "homeSignIn" || screen === "settingsSignIn"

    implicitWidth: panel.panelWidth
    // Never 0 px high: the render loop draws no such window, so it would never run the layout
    // that gives the panel its height, and the panel would stay empty.
    implicitHeight: Math.max(1, column.implicitHeight)
    width: implicitWidth
    height: implicitHeight
    LayoutMirroring.childrenInherit: true

    Rectangle {
        anchors.fill: parent
        visible: view.panel.backed
        color: Colors.bgPrimary
        radius: view.panel.radius
    }

    ColumnLayout {
        id: column
        width: view.panel.panelWidth
        spacing: 0

        HalvoBanner {
            id: banner
            Layout.fillWidth: true
            visible: view.panel.hasNotice
            text: view.panel.noticeText
            kind: HalvoBannerKind.Error
            systemImage: view.panel.noticeImage
            isDismissible: view.panel.noticeDismissible
            hasButton: view.panel.noticeHasButton
            buttonTitle: view.panel.noticeButtonTitle
            buttonDestructive: view.panel.noticeButtonDestructive
            onDismissed: view.panel.dismissNotice()
            onButtonTriggered: view.panel.noticeButton()
        }

        Loader {
            id: screenLoader
            Layout.fillWidth: true
            source: {
                switch (view.panel.screen) {
                case "launching":
                    return "PanelLaunchScreen.qml"
                case "setup":
                    return "PanelSetupScreen.qml"
                case "controlCentre":
                    return view.home !== null ? "PanelControlCentreScreen.qml" : ""
                default:
                    return view.signIn !== null ? "PanelSignInScreen.qml" : ""
                }
            }
        }
    }

    // Built off the first frame: a card shows once it is ready.
    Loader {
        id: announcementsLoader
        anchors.fill: parent
        asynchronous: true
    }
    Component.onCompleted: {
        if (announcements !== null)
            announcementsLoader.setSource("qrc:/qt/qml/Halvo/Features/Announcements/AnnouncementToastOverlay.qml",
                                          { viewModel: announcements })
        panel.appeared()
    }

    Shortcut {
        sequence: "Escape"
        onActivated: view.panel.exitCommand()
    }
    Shortcut {
        sequence: "Ctrl+,"
        onActivated: view.panel.openSettingsFromPanel()
    }
    // Another sign-in gets a stack of its own.
    onSignInChanged: if (screenLoader.active && signingIn) {
        screenLoader.active = false
        screenLoader.active = true
    }
}
