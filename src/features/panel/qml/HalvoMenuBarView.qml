// qmllint disable unqualified
import QtQuick
import QtQuick.Layouts
import Halvo.Design
import Halvo.Features.Panel
import Halvo.Features.Analytics
import Halvo.Features.App
import Halvo.Features.Announcements
import Halvo.Features.NetworkConfiguration
import Halvo.Features.Setup
import Halvo.Features.Welcome

// The whole panel: the connection banner over the screen the application is at (launching, a
// sign-in, the set-up steps or the control centre), dressed for it, with the announcements laid
// over everything.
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
    // The analytics cards draw the snapshot Home holds.
    property Component chartCard: Component {
        MacChartCard {
            snapshot: view.home?.analytics?.snapshot
        }
    }
    property Component sessionsCard: Component {
        MacSessionsCard {
            snapshot: view.home?.analytics?.snapshot
        }
    }

    readonly property string screen: panel.screen
    readonly property bool signingIn: screen === "welcome" || screen === "homeSignIn" || screen === "settingsSignIn"

    implicitWidth: panel.panelWidth
    implicitHeight: column.implicitHeight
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
            sourceComponent: {
                switch (view.panel.screen) {
                case "launching":
                    return launching
                case "setup":
                    return setup
                case "controlCentre":
                    return view.home !== null ? controlCentre : null
                default:
                    return view.signIn !== null ? signInScreen : null
                }
            }
        }
    }

    Component {
        id: launching
        ColumnLayout {
            spacing: 0
            BrandHeader {
                Layout.fillWidth: true
                Layout.margins: 16
                glyphPath: view.panel.wordmarkPath
                moreLabel: view.panel.moreLabel
                onMoreRequested: anchor => view.panel.showMoreMenu(anchor)
            }
            Item {
                Layout.fillWidth: true
                implicitHeight: logo.implicitHeight + 80
                Column {
                    id: logo
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: 40
                    spacing: 24
                    MacWordmark {
                        anchors.horizontalCenter: parent.horizontalCenter
                        glyphPath: view.panel.wordmarkPath
                        size: 48
                    }
                    LoaderView {
                        anchors.horizontalCenter: parent.horizontalCenter
                        tint: Colors.textPrimary
                        track: Colors.textTertiary
                        size: 20
                    }
                }
            }
        }
    }

    Component {
        id: signInScreen
        ColumnLayout {
            spacing: 0
            SignInHeader {
                id: signInHeader
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                hasBack: view.panel.hasBack
                backLabel: view.panel.backLabel
                skipTitle: view.panel.skipTitle
                moreLabel: view.panel.moreLabel
                // Back from the sign-in screen pops it off the stack, which tells the store.
                onBackTapped: {
                    if (!view.panel.backPopsSignIn || !stack.onboarding || !stack.onboarding.goBack())
                        view.panel.back()
                }
                onSkipTapped: view.panel.skip()
                onMoreRequested: anchor => view.panel.showMoreMenu(anchor)
            }
            HalvoBannerHost {
                Layout.fillWidth: true
                // The screens' fixed height, less on a screen too short for it: their text
                // scrolls and their buttons stay in sight. Less the header and its margins.
                Layout.preferredHeight: Math.max(0, Math.min(Tokens.panelHeight, view.maxHeight - signInHeader.implicitHeight - 2 * 8))
                clip: true
                WelcomeStack {
                    id: stack
                    anchors.fill: parent
                    viewModel: view.signIn
                }
            }
        }
    }

    Component {
        id: setup
        ColumnLayout {
            spacing: 0
            BrandHeader {
                id: setupHeader
                Layout.fillWidth: true
                Layout.margins: 16
                glyphPath: view.panel.wordmarkPath
                moreLabel: view.panel.moreLabel
                onMoreRequested: anchor => view.panel.showMoreMenu(anchor)
            }
            Loader {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                sourceComponent: view.setup !== null ? setupView : view.setupScreen
            }
            Component {
                id: setupView
                MacSetupView {
                    viewModel: view.setup
                    // Less the banner, the header with its margins and the bottom margin.
                    maxHeight: view.maxHeight - (banner.visible ? banner.implicitHeight : 0) - setupHeader.implicitHeight - 3 * 16
                }
            }
        }
    }

    Component {
        id: controlCentre
        Item {
            implicitHeight: centre.implicitHeight + 24
            ControlCentre {
                id: centre
                x: 12
                y: 12
                panel: view.panel
                home: view.home
                server: view.server
                configuration: view.configuration
                chartCard: view.chartCard
                sessionsCard: view.sessionsCard
            }
        }
    }

    Loader {
        anchors.fill: parent
        active: view.announcements !== null
        sourceComponent: AnnouncementToastOverlay {
            viewModel: view.announcements
        }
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
    Component.onCompleted: panel.appeared()
}
