import QtQuick
import QtQuick.Templates as T
import Halvo.Design
import Halvo.Features.Settings
import Halvo.Features.Welcome

// Account & Security: locked behind the owner check; unlocked, the account key and ID, the
// account's connections, and the account's actions; or the delete-account screen, or the screen
// that shows a new key to save. Its appearance and disappearance load and wipe the secrets.
Item {
    id: pane

    required property SettingsViewModel viewModel

    width: parent ? parent.width : 0
    height: parent ? parent.height : 0

    // The owner check is asked for once per showing of the pane. Locking again while the pane
    // stays on screen (the scrub when the application loses the focus or the window is
    // minimised, the owed close after a deletion attempt) is no showing: Unlock asks then.
    onVisibleChanged: if (visible && !pane.viewModel.unlocked) pane.viewModel.unlock()
    Component.onCompleted: if (visible && !pane.viewModel.unlocked) pane.viewModel.unlock()

    component Card: Rectangle {
        width: parent ? parent.width : 0
        radius: Tokens.r12
        color: Colors.bgGhost2
        border.color: Colors.borderSecondary
        border.width: Tokens.hairlineWidth
    }

    component ActionRow: T.Button {
        id: action
        property bool busy: false
        property string spokenValue
        width: parent ? parent.width : 0
        implicitHeight: Tokens.s40
        Accessible.name: text
        AccessibleValue.value: spokenValue
        background: Item {}
        contentItem: Item {
            HalvoText {
                anchors.left: parent.left
                anchors.leftMargin: Tokens.s16
                anchors.verticalCenter: parent.verticalCenter
                text: action.text
                color: action.enabled ? Colors.textPrimary : Colors.textTertiary
            }
            LoaderView {
                anchors.right: parent.right
                anchors.rightMargin: Tokens.s16
                anchors.verticalCenter: parent.verticalCenter
                visible: action.busy
                size: Tokens.s16
                tint: Colors.textSecondary
            }
        }
    }

    component CredentialRow: T.Button {
        id: credential
        property string title
        property string value
        property string spoken
        property bool copied: false
        width: parent ? parent.width : 0
        implicitHeight: Tokens.s56
        Accessible.name: title
        AccessibleValue.value: spoken
        background: Item {}
        contentItem: Row {
            spacing: Tokens.s16
            leftPadding: Tokens.s16
            rightPadding: Tokens.s16
            HalvoText {
                anchors.verticalCenter: parent.verticalCenter
                width: Tokens.s96 + Tokens.s24
                text: credential.title
                color: Colors.textSecondary
            }
            CopyableValue {
                anchors.verticalCenter: parent.verticalCenter
                width: credential.width - Tokens.s96 - Tokens.s24 - 3 * Tokens.s16
                height: credential.height
                isCopied: credential.copied
                HalvoText {
                    objectName: credential.objectName + "Value"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    horizontalAlignment: Text.AlignRight
                    text: credential.value
                    token: Typography.system14Medium_2
                    elide: Text.ElideMiddle
                }
            }
        }
    }

    // Locked: the owner check runs when the pane shows, and again on Unlock.
    Column {
        objectName: "lockedView"
        visible: !pane.viewModel.unlocked
        anchors.centerIn: parent
        spacing: Tokens.s12
        HalvoSymbol {
            anchors.horizontalCenter: parent.horizontalCenter
            systemImage: "lock.fill"
            token: Typography.display64Medium
            color: Colors.textSecondary
        }
        MacSettingsButton {
            objectName: "unlock"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTrId("settings.unlock")
            onClicked: pane.viewModel.unlock()
        }
    }

    Flickable {
        id: unlockedContent
        objectName: "unlockedContent"
        anchors.fill: parent
        visible: pane.viewModel.unlocked && !pane.viewModel.deleteScreenShown && pane.viewModel.rotatedKey === ""
        contentHeight: content.implicitHeight + Tokens.s56
        clip: true
        onVisibleChanged: visible ? pane.viewModel.accountSecurityAppeared() : pane.viewModel.accountSecurityDisappeared()

            Column {
                id: content
                width: parent.width
                spacing: Tokens.s12

                Card {
                    height: credentials.implicitHeight
                    Column {
                        id: credentials
                        width: parent.width
                        CredentialRow {
                            objectName: "accountKey"
                            visible: pane.viewModel.keyText !== ""
                            title: qsTrId("settings.login_key.title")
                            value: pane.viewModel.keyText
                            spoken: pane.viewModel.keySpoken
                            copied: pane.viewModel.keyCopied
                            onClicked: pane.viewModel.copyKey()
                        }
                        CredentialRow {
                            objectName: "accountId"
                            visible: pane.viewModel.accountIdText !== ""
                            title: qsTrId("settings.account_id.title")
                            value: pane.viewModel.accountIdText
                            spoken: pane.viewModel.accountIdSpoken
                            copied: pane.viewModel.accountIdCopied
                            onClicked: pane.viewModel.copyAccountId()
                        }
                    }
                }

                Item {
                    width: parent.width
                    height: Tokens.s28
                    HalvoText {
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTrId("settings.devices.active_connections")
                        color: Colors.textSecondary
                    }
                    HalvoText {
                        objectName: "usageText"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: pane.viewModel.usageText
                        token: Typography.system14Medium_2
                    }
                }

                Card {
                    height: devicesColumn.implicitHeight
                    Column {
                        id: devicesColumn
                        width: parent.width
                        Item {
                            objectName: "devicesLoading"
                            visible: pane.viewModel.showsDeviceSpinner
                            width: parent.width
                            height: Tokens.s56
                            LoaderView {
                                anchors.centerIn: parent
                                tint: Colors.textSecondary
                            }
                        }
                        Row {
                            objectName: "devicesError"
                            visible: pane.viewModel.devicesError !== ""
                            width: parent.width
                            padding: Tokens.s12
                            spacing: Tokens.s8
                            HalvoSymbol {
                                systemImage: "exclamationmark.triangle.fill"
                                token: Typography.system14Regular_2
                                color: Colors.accentTertiary
                            }
                            HalvoText {
                                width: parent.width - Tokens.s56
                                text: pane.viewModel.devicesError
                                token: Typography.system14Regular_2
                                color: Colors.accentTertiary
                                wrapMode: Text.WordWrap
                            }
                        }
                        Repeater {
                            model: pane.viewModel.devices
                            // Each row's menu is asked of the view model here, where it is in scope.
                            onItemAdded: (index, item) => {
                                item.menuRequested.connect((id, anchor) => pane.viewModel.showDeviceMenu(id, anchor))
                            }
                            Item {
                                id: deviceRow
                                required property var modelData
                                required property int index
                                signal menuRequested(string id, Item anchor)
                                objectName: "device" + index
                                width: parent ? parent.width : 0
                                height: Tokens.s56
                                HalvoSymbol {
                                    id: platformIcon
                                    x: Tokens.s16
                                    anchors.verticalCenter: parent.verticalCenter
                                    systemImage: deviceRow.modelData.symbol
                                    token: Typography.system17Regular
                                    color: Colors.textSecondary
                                }
                                Column {
                                    anchors.left: platformIcon.right
                                    anchors.leftMargin: Tokens.s12
                                    anchors.right: menuButton.left
                                    anchors.rightMargin: Tokens.s8
                                    anchors.verticalCenter: parent.verticalCenter
                                    Row {
                                        width: parent.width
                                        spacing: Tokens.s4
                                        HalvoText {
                                            objectName: "deviceLabel"
                                            width: Math.min(implicitWidth, parent.width - markerText.implicitWidth - Tokens.s4)
                                            text: deviceRow.modelData.label
                                            token: Typography.system14Medium_2
                                            elide: Text.ElideRight
                                        }
                                        HalvoText {
                                            id: markerText
                                            text: deviceRow.modelData.marker
                                            token: Typography.system14Regular_2
                                            color: deviceRow.modelData.blocked ? Colors.accentTertiary : Colors.textSecondary
                                        }
                                    }
                                    HalvoText {
                                        text: deviceRow.modelData.lastSeen
                                        token: Typography.system13Regular
                                        color: Colors.textSecondary
                                    }
                                }
                                // While this device is being removed, a small spinner takes
                                // the place of its menu: nothing can be sent for it twice.
                                LoaderView {
                                    objectName: "removing" + deviceRow.index
                                    anchors.centerIn: menuButton
                                    visible: deviceRow.modelData.removing
                                    size: Tokens.s16
                                    tint: Colors.textSecondary
                                }
                                MacMenuButton {
                                    id: menuButton
                                    objectName: "deviceMenu" + deviceRow.index
                                    anchors.right: parent.right
                                    anchors.rightMargin: Tokens.s12
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: !deviceRow.modelData.removing
                                    spokenLabel: deviceRow.modelData.actionsLabel
                                    systemImage: "ellipsis"
                                    token: Typography.system17Regular
                                    symbolColor: Colors.textSecondary
                                    onMenuRequested: anchor => deviceRow.menuRequested(deviceRow.modelData.id, anchor)
                                }
                            }
                        }
                    }
                }

                HalvoText {
                    text: qsTrId("mac_ui.settings.account_actions")
                    color: Colors.textSecondary
                }
                Card {
                    height: actions.implicitHeight
                    Column {
                        id: actions
                        width: parent.width
                        ActionRow {
                            objectName: "changeKey"
                            text: qsTrId("settings.change_key")
                            busy: pane.viewModel.keyChangeInFlight
                            enabled: !pane.viewModel.keyChangeInFlight
                            spokenValue: pane.viewModel.keyChangeInFlight ? qsTrId("settings.change_key.a11y_value.changing") : ""
                            onClicked: pane.viewModel.changeKey()
                        }
                        ActionRow {
                            objectName: "deleteAccountRow"
                            text: qsTrId("settings.delete_account")
                            enabled: !pane.viewModel.keyChangeInFlight
                            onClicked: pane.viewModel.deleteAccountRow()
                        }
                    }
                }
                MacSettingsButton {
                    objectName: "signOut"
                    kind: MacSettingsButton.Kind.Destructive
                    enabled: !pane.viewModel.keyChangeInFlight
                    text: qsTrId("settings.sign_out")
                    onClicked: pane.viewModel.signOut()
                }
            }
    }

        Column {
            id: deleteScreen
            objectName: "deleteScreen"
            anchors.fill: parent
            visible: pane.viewModel.unlocked && pane.viewModel.deleteScreenShown
            spacing: Tokens.s16
            Row {
                spacing: Tokens.s12
                MacSettingsButton {
                    objectName: "deleteBack"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTrId("settings.back")
                    onClicked: pane.viewModel.deleteScreenDismissed()
                }
                HalvoText {
                    objectName: "deleteTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTrId("legal.delete_account.button")
                    token: Typography.system17Medium
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }
            Card {
                height: deleteCard.implicitHeight + 2 * Tokens.s16
                Column {
                    id: deleteCard
                    x: Tokens.s20
                    y: Tokens.s16
                    width: parent.width - 2 * Tokens.s20
                    spacing: Tokens.s2
                    HalvoText {
                        text: qsTrId("legal.delete_account.card_title")
                        token: Typography.system17Regular
                    }
                    HalvoText {
                        width: parent.width
                        text: qsTrId("legal.delete_account.card_body")
                        token: Typography.system15Regular
                        color: Colors.textSecondary
                        wrapMode: Text.WordWrap
                    }
                }
            }
            DestructiveCapsule {
                objectName: "deleteAccount"
                width: parent.width
                title: qsTrId("legal.delete_account.button")
                isInProgress: pane.viewModel.deleting
                enabled: !pane.viewModel.deleting
                Accessible.description: qsTrId("legal.delete_account.a11y_hint")
                AccessibleValue.value: pane.viewModel.deleting ? qsTrId("legal.delete_account.a11y_value.deleting") : ""
                onActivated: pane.viewModel.deleteTapped()
            }
        }

    // The sign-in's save-key screen with the newly issued key; going back drops it.
        Column {
            id: saveKeyScreen
            objectName: "saveKeyScreen"
            anchors.fill: parent
            visible: pane.viewModel.unlocked && !pane.viewModel.deleteScreenShown && pane.viewModel.rotatedKey !== ""
            spacing: Tokens.s8
            MacSettingsButton {
                id: saveKeyBack
                objectName: "saveKeyBack"
                text: qsTrId("settings.back")
                onClicked: pane.viewModel.rotatedKeyScreenDismissed()
            }
            SaveKeyScreen {
                objectName: "rotatedKeyScreen"
                width: parent.width
                height: parent.height - saveKeyBack.height - parent.spacing
                key: pane.viewModel.rotatedKey
                isWorking: pane.viewModel.keyChangeInFlight
                onSaved: pane.viewModel.rotatedKeySaved()
            }
        }
}
