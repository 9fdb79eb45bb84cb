// qmllint disable unqualified
import QtQuick
import QtQuick.Layouts
import Halvo.Design
import Halvo.Features.Panel
import Halvo.Features.NetworkConfiguration

// The signed-in panel: a 276-point column of glass tiles and cards, or the network-configuration
// module in their place. The tiles spring in one after another each time the panel opens.
Item {
    id: root

    required property PanelViewModel panel
    // Home's state as its view model shows it.
    required property var home
    property ServerTileViewModel server: null
    property NetworkConfigurationViewModel configuration: null
    // The analytics cards, built with the snapshot; an empty slot until they exist.
    property Component chartCard: null
    property Component sessionsCard: null

    readonly property real columnWidth: Tokens.ui32_276
    readonly property real gap: Tokens.ui33_12
    readonly property real halfWidth: (columnWidth - gap) / 2
    readonly property bool configurationShown: panel.configurationOpen && configuration !== null

    implicitWidth: columnWidth
    implicitHeight: configurationShown ? module.implicitHeight : grid.implicitHeight

    Loader {
        id: module
        active: root.configurationShown
        width: root.columnWidth
        sourceComponent: MacConfigModule {
            width: root.columnWidth
            viewModel: root.configuration
            onClose: root.panel.configurationClosed()
        }
    }

    ColumnLayout {
        id: grid
        visible: !root.configurationShown
        width: root.columnWidth
        spacing: root.gap

        RowLayout {
            spacing: root.gap
            Layout.fillWidth: true
            TileEntrance {
                shown: root.panel.tilesShown
                delay: 0
                Layout.fillWidth: true
                MacConnectTile {
                    width: parent.width
                    enabled: !root.panel.endingSession
                    elapsedTitle: PanelTexts.connectTitle(root.home.networkStatus, root.home.elapsedSeconds)
                    glyph: PanelTexts.glyph(root.home.vpnState)
                    glyphColor: root.panel.endingSession ? Colors.textTertiary
                                : root.home.vpnState !== 0 ? Colors.accentTertiary : Colors.textPrimary
                    pulsing: root.home.vpnState === 1
                    statusLabel: PanelTexts.statusLabel(root.home.networkStatus)
                    showsAddress: PanelTexts.showsAddress(root.home.networkStatus)
                    address: PanelTexts.address(root.home.displayIP)
                    addressRolls: PanelTexts.addressRolls(root.home.displayIP)
                    spokenLabel: PanelTexts.spokenLabel(root.home.vpnState)
                    spokenValue: PanelTexts.spokenValue(root.home.vpnState, root.home.networkStatus, root.home.displayIP)
                    onConnectRequested: root.panel.connectTapped()
                }
            }
            TileEntrance {
                shown: root.panel.tilesShown
                delay: Tokens.panelEntranceDelay
                MacGearButton {
                    spokenLabel: root.panel.moreLabel
                    onMenuRequested: anchor => root.panel.showGearMenu(anchor)
                }
            }
        }
        RowLayout {
            spacing: root.gap
            Layout.fillWidth: true
            TileEntrance {
                shown: root.panel.tilesShown
                delay: 2 * Tokens.panelEntranceDelay
                Layout.preferredWidth: root.halfWidth
                MacServerTile {
                    width: parent.width
                    enabled: !root.home.isServerSelectorDisabled
                    title: root.server ? root.server.title : ""
                    label: root.server ? root.server.label : ""
                    onMenuRequested: anchor => {
                        if (root.server)
                            root.server.showMenu(anchor)
                    }
                }
            }
            TileEntrance {
                shown: root.panel.tilesShown
                delay: 3 * Tokens.panelEntranceDelay
                Layout.preferredWidth: root.halfWidth
                MacConfigTile {
                    width: parent.width
                    changedCount: root.panel.changedCount
                    countText: PanelTexts.count(root.panel.changedCount)
                    title: PanelTexts.configTitle
                    subtitleText: PanelTexts.configSelected
                    spokenLabel: PanelTexts.configSpokenLabel
                    onClicked: root.panel.configurationTapped()
                }
            }
        }
        TileEntrance {
            visible: root.panel.showsFinishSetup
            shown: root.panel.tilesShown
            delay: 4 * Tokens.panelEntranceDelay
            Layout.fillWidth: true
            MacFinishSetupTile {
                width: parent.width
                title: PanelTexts.finishSetup
                onClicked: root.panel.finishSetupTapped()
            }
        }
        TileEntrance {
            visible: root.panel.showsCards && root.chartCard !== null
            shown: root.panel.tilesShown
            delay: 5 * Tokens.panelEntranceDelay
            Layout.fillWidth: true
            Loader {
                width: parent.width
                sourceComponent: root.chartCard
            }
        }
        TileEntrance {
            visible: root.panel.showsCards && root.sessionsCard !== null
            shown: root.panel.tilesShown
            delay: 6 * Tokens.panelEntranceDelay
            Layout.fillWidth: true
            Loader {
                width: parent.width
                sourceComponent: root.sessionsCard
            }
        }
    }
}
