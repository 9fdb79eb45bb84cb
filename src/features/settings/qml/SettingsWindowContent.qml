import QtQuick
import QtQuick.Templates as T
import Halvo.Design
import Halvo.Features.Settings

// The settings window: a sidebar of panes beside the chosen pane, with the window's alerts drawn
// over both. It shows what the two models computed and sends what the user does; without a
// settings store (no one signed in at home) the panes that need one show a placeholder.
Rectangle {
    id: root

    required property SettingsWindowModel windowModel
    required property SettingsViewModel viewModel
    readonly property bool hasStore: windowModel.hasStore

    implicitWidth: Tokens.settingsWidth
    implicitHeight: Tokens.settingsHeight
    color: Colors.bgPrimary

    function paneTitle(pane: int): string {
        switch (pane) {
        case 1: return qsTrId("settings.account_security.title")
        case 2: return qsTrId("diagnostics.title")
        case 3: return qsTrId("settings.legal_licenses")
        default: return qsTrId("mac_ui.settings.general")
        }
    }

    component SectionHeader: HalvoText {
        token: Typography.system13Semibold
        color: Colors.textSecondary
        leftPadding: Tokens.s12
        topPadding: Tokens.s16
        bottomPadding: Tokens.s4
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    component SidebarRow: T.Button {
        id: row
        property string symbol
        property bool selected: false
        property string badge
        property string spokenValue
        width: parent ? parent.width : 0
        implicitHeight: Tokens.s28 + Tokens.s4
        Accessible.name: text
        Accessible.description: spokenValue
        background: Rectangle {
            radius: Tokens.r4 + Tokens.r2
            color: row.selected ? Colors.bgGhost2 : row.hovered ? Colors.bgGhost1 : "transparent"
        }
        // Laid out against the row itself: the badge keeps its width, the title takes the rest.
        contentItem: Item {
            HalvoSymbol {
                x: Tokens.s12
                anchors.verticalCenter: parent.verticalCenter
                systemImage: row.symbol
                token: Typography.system14Regular_2
                color: row.selected ? Colors.accentPrimary : Colors.textTertiary
            }
            HalvoText {
                x: Tokens.s36
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - x - Tokens.s12 - (row.badge === "" ? 0 : Tokens.s8 * (row.badge.length + 1))
                text: row.text
                token: Typography.system14Medium_2
                elide: Text.ElideRight
            }
            HalvoText {
                objectName: row.objectName + "Badge"
                anchors.right: parent.right
                anchors.rightMargin: Tokens.s12
                anchors.verticalCenter: parent.verticalCenter
                text: row.badge
                visible: row.badge !== ""
                token: Typography.system13Regular
                color: Colors.textSecondary
            }
        }
    }

    component Card: Rectangle {
        width: parent ? parent.width : 0
        radius: Tokens.r12
        color: Colors.bgGhost2
        border.color: Colors.borderSecondary
        border.width: Tokens.hairlineWidth
    }

    component Placeholder: HalvoText {
        objectName: "placeholder"
        width: parent ? parent.width : 0
        topPadding: Tokens.s24
        color: Colors.textSecondary
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
    }

    component LinkRow: T.Button {
        id: link
        width: parent ? parent.width : 0
        implicitHeight: Tokens.s40
        Accessible.name: text
        background: Item {}
        contentItem: Item {
            HalvoText {
                anchors.left: parent.left
                anchors.leftMargin: Tokens.s16
                anchors.verticalCenter: parent.verticalCenter
                text: link.text
                color: link.enabled ? Colors.textPrimary : Colors.textTertiary
            }
            HalvoSymbol {
                anchors.right: parent.right
                anchors.rightMargin: Tokens.s16
                anchors.verticalCenter: parent.verticalCenter
                systemImage: "arrow.up.right.square"
                token: Typography.system14Regular_2
                color: Colors.textSecondary
            }
        }
    }

    // Sidebar.
    Rectangle {
        id: sidebar
        width: Tokens.settingsSidebarWidth
        height: parent.height
        color: Colors.bgGhost1

        Flickable {
            anchors.fill: parent
            anchors.bottomMargin: resetButton.height
            contentHeight: sidebarColumn.implicitHeight
            clip: true

            Column {
                id: sidebarColumn
                width: sidebar.width - 2 * Tokens.s8
                x: Tokens.s8
                topPadding: Tokens.s12

                Rectangle {
                    objectName: "signInCard"
                    visible: !root.windowModel.isSignedIn
                    width: parent.width
                    height: visible ? cardColumn.implicitHeight + 2 * Tokens.s12 : 0
                    radius: Tokens.r12
                    color: Colors.bgGhost2

                    Column {
                        id: cardColumn
                        x: Tokens.s12
                        y: Tokens.s12
                        width: parent.width - 2 * Tokens.s12
                        spacing: Tokens.s16
                        Column {
                            width: parent.width
                            spacing: Tokens.s12
                            HalvoText {
                                width: parent.width
                                text: qsTrId("settings.sign_in_card.title")
                                token: Typography.display24Medium
                                wrapMode: Text.WordWrap
                                Accessible.role: Accessible.Heading
                                Accessible.name: text
                            }
                            HalvoText {
                                width: parent.width
                                text: qsTrId("settings.sign_in_card.message")
                                token: Typography.system11Regular_2
                                color: Colors.textSecondary
                                wrapMode: Text.WordWrap
                            }
                        }
                        MacSettingsButton {
                            objectName: "signInCardButton"
                            text: qsTrId("settings.sign_in_card.button")
                            onClicked: root.windowModel.signInCardTapped()
                        }
                    }
                }

                SectionHeader { text: qsTrId("mac_ui.settings.section.app") }
                SidebarRow {
                    objectName: "paneGeneral"
                    text: root.paneTitle(0)
                    symbol: "gearshape"
                    selected: root.windowModel.selection === 0
                    onClicked: root.windowModel.select(0)
                }
                SidebarRow {
                    objectName: "paneAccountSecurity"
                    visible: root.windowModel.isSignedIn
                    text: root.paneTitle(1)
                    symbol: "lock.shield.fill"
                    selected: root.windowModel.selection === 1
                    badge: root.windowModel.deviceUsageBadge
                    spokenValue: root.windowModel.deviceUsageText
                    onClicked: root.windowModel.select(1)
                }
                SectionHeader { text: qsTrId("mac_ui.settings.section.social") }
                SidebarRow {
                    objectName: "reportIssue"
                    text: qsTrId("settings.send_issue")
                    symbol: "exclamationmark.triangle.fill"
                    onClicked: root.windowModel.reportIssue()
                }
                SidebarRow {
                    objectName: "joinChat"
                    text: qsTrId("settings.join_telegram")
                    symbol: "link"
                    onClicked: root.windowModel.openChat()
                }
                SectionHeader { text: qsTrId("mac_ui.settings.section.resources") }
                SidebarRow {
                    objectName: "paneDiagnostics"
                    text: root.paneTitle(2)
                    symbol: "wrench.and.screwdriver.fill"
                    selected: root.windowModel.selection === 2
                    onClicked: root.windowModel.select(2)
                }
                SidebarRow {
                    objectName: "paneLegal"
                    text: root.paneTitle(3)
                    symbol: "doc.text.fill"
                    selected: root.windowModel.selection === 3
                    onClicked: root.windowModel.select(3)
                }
                // Never selected; its version text can be selected and copied.
                Item {
                    objectName: "version"
                    width: parent.width
                    implicitHeight: Tokens.s28 + Tokens.s4
                    HalvoSymbol {
                        x: Tokens.s12
                        anchors.verticalCenter: parent.verticalCenter
                        systemImage: "info.circle"
                        token: Typography.system14Regular_2
                        color: Colors.textTertiary
                    }
                    HalvoText {
                        x: Tokens.s36
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - x - Tokens.s12 - versionText.width
                        text: qsTrId("settings.version")
                        token: Typography.system14Medium_2
                        elide: Text.ElideRight
                    }
                    TextEdit {
                        id: versionText
                        objectName: "versionText"
                        anchors.right: parent.right
                        anchors.rightMargin: Tokens.s12
                        anchors.verticalCenter: parent.verticalCenter
                        readOnly: true
                        selectByMouse: true
                        persistentSelection: false
                        textFormat: TextEdit.PlainText
                        text: root.windowModel.versionText
                        font: Design.font(Typography.system13Regular, 1)
                        color: Colors.textSecondary
                        selectionColor: Colors.accentPrimary
                        selectedTextColor: Colors.textPrimary
                        Accessible.role: Accessible.StaticText
                        Accessible.name: qsTrId("settings.version")
                        AccessibleValue.value: text
                    }
                }
            }
        }

        T.Button {
            id: resetButton
            objectName: "resetProfile"
            anchors.bottom: parent.bottom
            width: parent.width
            enabled: root.windowModel.hasStore
            leftPadding: Tokens.s20
            rightPadding: Tokens.s20
            topPadding: Tokens.s16
            bottomPadding: Tokens.s16
            implicitHeight: topPadding + bottomPadding + implicitContentHeight
            text: qsTrId("settings.reset_profile.button")
            Accessible.name: text
            opacity: enabled ? 1 : Tokens.ui52_0_5
            background: Item {}
            contentItem: Row {
                spacing: Tokens.s8
                HalvoSymbol {
                    systemImage: "arrow.clockwise"
                    token: Typography.system14Regular_2
                    color: Colors.accentTertiary
                    opacity: Tokens.ui16_0_8
                }
                HalvoText {
                    text: resetButton.text
                    token: Typography.system14Medium_2
                    color: Colors.accentTertiary
                }
            }
            onClicked: root.windowModel.resetProfileTapped()
        }
    }

    // Detail.
    Item {
        id: detail
        anchors.left: sidebar.right
        anchors.right: parent.right
        height: parent.height

        HalvoText {
            id: paneTitleText
            objectName: "paneTitle"
            x: Tokens.s24
            y: Tokens.s16
            text: root.paneTitle(root.windowModel.shownPane)
            token: Typography.system22Medium
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        Item {
            id: paneArea
            anchors.top: paneTitleText.bottom
            anchors.topMargin: Tokens.s12
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: Tokens.s24
            anchors.rightMargin: Tokens.s24
            readonly property int pane: root.windowModel.shownPane
            // Another pane leaves the licence screens; the legal pane opens on its links again.
            onPaneChanged: legalPage.page = ""

            Placeholder {
                visible: paneArea.pane !== 0 && !root.hasStore
                text: root.windowModel.placeholderText
            }

            Column {
                objectName: "generalPane"
                visible: paneArea.pane === 0
                width: parent.width
                spacing: Tokens.s12
                // Each showing reads the autostart entry afresh.
                onVisibleChanged: visible ? root.windowModel.generalPaneShown() : root.windowModel.generalPaneHidden()
                Component.onCompleted: if (visible) root.windowModel.generalPaneShown()
                OpenAtLoginRow {
                    width: parent.width
                    windowModel: root.windowModel
                }
                HalvoText {
                    text: qsTrId("settings.chart_bars")
                    token: Typography.system14Medium_2
                }
                ChartBarsPicker {
                    enabled: root.hasStore
                    chartBars: root.viewModel.chartBars
                    onChosen: bars => root.viewModel.setChartBars(bars)
                }
            }

            AccountSecurityPane {
                objectName: "accountPane"
                visible: paneArea.pane === 1 && root.hasStore
                viewModel: root.viewModel
            }

            DiagnosticsPane {
                objectName: "diagnosticsPane"
                visible: paneArea.pane === 2 && root.hasStore
                viewModel: root.viewModel
            }

            Column {
                objectName: "legalPane"
                visible: paneArea.pane === 3 && root.hasStore && legalPage.page === ""
                width: parent.width
                spacing: Tokens.s16
                Card {
                    height: legalLinks.implicitHeight
                    Column {
                        id: legalLinks
                        width: parent.width
                        LinkRow {
                            objectName: "terms"
                            text: qsTrId("legal.terms")
                            onClicked: root.viewModel.termsOfUse()
                        }
                        LinkRow {
                            objectName: "aup"
                            text: qsTrId("legal.aup")
                            onClicked: root.viewModel.acceptableUse()
                        }
                        LinkRow {
                            objectName: "privacy"
                            text: qsTrId("legal.privacy")
                            onClicked: root.viewModel.privacyPolicy()
                        }
                    }
                }
                Card {
                    height: licencesRow.implicitHeight
                    T.Button {
                        id: licencesRow
                        objectName: "licences"
                        width: parent.width
                        implicitHeight: Tokens.s40
                        text: qsTrId("legal.licences")
                        Accessible.name: text
                        background: Item {}
                        contentItem: Item {
                            HalvoText {
                                anchors.left: parent.left
                                anchors.leftMargin: Tokens.s16
                                anchors.verticalCenter: parent.verticalCenter
                                text: licencesRow.text
                            }
                            HalvoSymbol {
                                anchors.right: parent.right
                                anchors.rightMargin: Tokens.s16
                                anchors.verticalCenter: parent.verticalCenter
                                systemImage: "chevron.right"
                                token: Typography.system14Regular_2
                                color: Colors.textSecondary
                            }
                        }
                        onClicked: legalPage.page = "list"
                    }
                }
            }

            // The licence screens behind the legal pane: "list", or the id of an opened licence.
            Item {
                id: legalPage
                objectName: "legalPage"
                property string page: ""
                readonly property LicencesModel licences: LicencesModel {}
                visible: paneArea.pane === 3 && root.hasStore && page !== ""
                anchors.fill: parent

                T.Button {
                    id: legalBack
                    objectName: "legalBack"
                    implicitHeight: Tokens.s28
                    implicitWidth: implicitContentWidth
                    text: legalPage.page === "list" ? qsTrId("settings.legal_licenses") : qsTrId("legal.licences")
                    Accessible.name: text
                    background: Item {}
                    contentItem: Row {
                        spacing: Tokens.s4
                        HalvoSymbol {
                            anchors.verticalCenter: parent.verticalCenter
                            systemImage: "chevron.left"
                            token: Typography.system14Regular_2
                            color: Colors.accentPrimary
                        }
                        HalvoText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: legalBack.text
                            token: Typography.system14Medium_2
                            color: Colors.accentPrimary
                        }
                    }
                    onClicked: legalPage.page = legalPage.page === "list" ? "" : "list"
                }

                LicencesView {
                    objectName: "licencesView"
                    visible: legalPage.page === "list"
                    anchors.top: legalBack.bottom
                    anchors.topMargin: Tokens.s8
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    model: legalPage.licences
                    onOpenLicence: (id) => { legalPage.page = id }
                }

                LicenceDetailView {
                    objectName: "licenceDetail"
                    visible: legalPage.page !== "" && legalPage.page !== "list"
                    anchors.top: legalBack.bottom
                    anchors.topMargin: Tokens.s8
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    detail: legalPage.licences.detail(legalPage.page)
                }
            }
        }
    }

    // The alerts of the window and its panes.
    SettingsAlert {
        anchors.fill: parent
        viewModel: root.viewModel
        windowModel: root.windowModel
    }
}
