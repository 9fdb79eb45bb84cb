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

    // The grid and the configuration module replace one another: 0 shows the grid, 1 the module.
    // The module grows from 0.85 at its bottom trailing corner as it fades in and the grid fades
    // out, and the other way back; on the 0.3 / 0.85 spring when a tap asked for it (the tile or
    // the module's back button), at once otherwise (the panel closing it, reduced motion).
    property real swap: 0
    property bool swapAnimates: false
    readonly property var swapCurve: Design.spring(0.3, 0.85)
    readonly property bool trailingIsLeft: root.LayoutMirroring.enabled

    function settleSwap(animated) {
        swapAnimation.stop()
        const target = configurationShown ? 1 : 0
        if (animated && root.Liveness.live && !MotionPreference.reduceMotion) {
            swapAnimation.to = target
            swapAnimation.restart()
        } else {
            swap = target
        }
    }
    // Sends `send` as an animated change, like a tap inside an animation block: the store answers
    // at once, so the swap it causes starts while the flag is up.
    function animating(send) {
        swapAnimates = true
        send()
        swapAnimates = false
    }
    onConfigurationShownChanged: settleSwap(swapAnimates)
    Component.onCompleted: settleSwap(false)
    // Nothing runs while the panel is hidden: a swap under way lands where it was going.
    Liveness.onLiveChanged: if (!Liveness.live && swapAnimation.running)
        settleSwap(false)

    NumberAnimation {
        id: swapAnimation
        target: root
        property: "swap"
        duration: root.swapCurve.duration
        easing.type: root.swapCurve.easing
        easing.overshoot: root.swapCurve.overshoot
    }

    implicitWidth: columnWidth
    // While one replaces the other, room for both.
    implicitHeight: swapAnimation.running ? Math.max(module.implicitHeight, grid.implicitHeight)
                    : configurationShown ? module.implicitHeight : grid.implicitHeight

    Loader {
        id: module
        objectName: "configurationModule"
        // Kept while it leaves.
        active: root.configuration !== null && (root.configurationShown || root.swap > 0)
        enabled: root.configurationShown
        // The one coming in is drawn over the one going.
        z: root.configurationShown ? 1 : 0
        width: root.columnWidth
        opacity: Math.min(1, Math.max(0, root.swap))
        scale: Tokens.panelEntranceScale + (1 - Tokens.panelEntranceScale) * root.swap
        transformOrigin: root.trailingIsLeft ? Item.BottomLeft : Item.BottomRight
        sourceComponent: MacConfigModule {
            width: root.columnWidth
            viewModel: root.configuration
            onClose: root.animating(() => root.panel.configurationClosed())
        }
    }

    ColumnLayout {
        id: grid
        objectName: "tileGrid"
        visible: root.swap < 1
        enabled: !root.configurationShown
        opacity: Math.min(1, Math.max(0, 1 - root.swap))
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
                    objectName: "connectTile"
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
                    objectName: "gearButton"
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
                    objectName: "serverTile"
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
                    objectName: "configTile"
                    width: parent.width
                    changedCount: root.panel.changedCount
                    countText: PanelTexts.count(root.panel.changedCount)
                    title: PanelTexts.configTitle
                    subtitleText: PanelTexts.configSelected
                    spokenLabel: PanelTexts.configSpokenLabel
                    onClicked: root.animating(() => root.panel.configurationTapped())
                }
            }
        }
        TileEntrance {
            visible: root.panel.showsFinishSetup
            shown: root.panel.tilesShown
            delay: 4 * Tokens.panelEntranceDelay
            Layout.fillWidth: true
            MacFinishSetupTile {
                objectName: "finishSetupTile"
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
