pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Halvo.Design
import Halvo.Features.Setup

// The permissions screen the panel shows in place of its content while the set-up is presented:
// a card per step, then Continue (the default action). The panel sets viewModel.isConnecting
// and answers viewModel.connectRequested. Given less height than it needs, the title and cards
// scroll and Continue stays in sight below them.
ColumnLayout {
    id: view

    required property MacSetupViewModel viewModel
    // The most the view may take; the panel passes what its screen leaves.
    property real maxHeight: Infinity
    // What the title and cards may take with Continue, its top padding and the spacing below them.
    readonly property real stepsRoom: Math.max(Tokens.s40, maxHeight - continueButton.implicitHeight - Tokens.s4 - spacing)
    readonly property bool scrolls: stepsColumn.implicitHeight > stepsRoom

    spacing: Tokens.s12

    Keys.onReturnPressed: view.viewModel.continueTapped()
    Keys.onEnterPressed: view.viewModel.continueTapped()

    Flickable {
        id: steps
        objectName: "setupSteps"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(stepsColumn.implicitHeight, view.stepsRoom)
        contentWidth: width
        contentHeight: stepsColumn.implicitHeight
        interactive: view.scrolls
        clip: view.scrolls
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: T.ScrollBar {
            id: scrollBar
            visible: view.scrolls
            policy: T.ScrollBar.AsNeeded
            width: Tokens.s8
            contentItem: Rectangle {
                implicitHeight: Tokens.s24
                radius: width / 2
                color: Colors.textTertiary
                opacity: scrollBar.active ? 0.6 : 0.3
            }
        }

        ColumnLayout {
            id: stepsColumn
            width: steps.width
            spacing: Tokens.s12

            HalvoText {
                objectName: "setupTitle"
                Layout.fillWidth: true
                Layout.bottomMargin: Tokens.s4
                //: Tray panel: heading of the permissions screen shown after sign-in. Halvo is the app name. Title case.
                //% "Set Up Halvo"
                text: qsTrId("mac_setup.title")
                token: Typography.system22Medium
                color: Colors.textPrimary
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Repeater {
                model: view.viewModel.cards

                delegate: Item {
                    id: card
                    required property var modelData
                    required property int index

                    objectName: "setupCard"
                    Layout.fillWidth: true
                    implicitHeight: column.implicitHeight + 2 * Tokens.s16
                    Accessible.role: Accessible.Grouping
                    Accessible.name: modelData.title

                    HomeSurface {
                        anchors.fill: parent
                        topLeftRadius: Tokens.r24
                        topRightRadius: Tokens.r24
                        bottomRightRadius: Tokens.r24
                        bottomLeftRadius: Tokens.r24
                    }

                    ColumnLayout {
                        id: column
                        x: Tokens.s16
                        y: Tokens.s16
                        width: card.width - 2 * Tokens.s16
                        spacing: Tokens.s6

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: Tokens.s8
                            HalvoSymbol {
                                Layout.preferredWidth: Tokens.s28
                                Layout.alignment: Qt.AlignTop
                                systemImage: card.modelData.icon
                                token: Typography.system17Medium
                                color: card.modelData.satisfied ? Colors.accentPrimary : Colors.textPrimary
                            }
                            HalvoText {
                                objectName: "cardTitle"
                                Layout.fillWidth: true
                                text: card.modelData.title
                                token: Typography.system17Medium
                                color: Colors.textPrimary
                                wrapMode: Text.Wrap
                            }
                        }
                        HalvoText {
                            objectName: "cardBody"
                            Layout.fillWidth: true
                            text: card.modelData.body
                            token: Typography.system15Regular
                            color: Colors.textSecondary
                            wrapMode: Text.Wrap
                        }
                        HalvoText {
                            objectName: "cardDetail"
                            Layout.fillWidth: true
                            visible: card.modelData.detail !== ""
                            text: card.modelData.detail
                            token: Typography.system15Regular
                            color: Colors.accentTertiary
                            wrapMode: Text.Wrap
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.topMargin: Tokens.s4
                            spacing: Tokens.s8
                            HalvoButton {
                                objectName: "cardButton"
                                label: card.modelData.buttonLabel
                                systemImage: card.modelData.buttonImage
                                style: HalvoButtonStyle.Secondary
                                buttonState: card.modelData.buttonState
                                fullWidth: true
                                onActivated: view.viewModel.cardPressed(card.index)
                            }
                            LoaderView {
                                objectName: "cardLoader"
                                visible: card.modelData.showsLoader
                                tint: Colors.textPrimary
                                track: Colors.textTertiary
                                size: 20
                                Accessible.role: Accessible.Animation
                                Accessible.name: card.modelData.loaderLabel
                            }
                        }
                    }
                }
            }
        }
    }

    HalvoButton {
        id: continueButton
        objectName: "setupContinue"
        Layout.fillWidth: true
        Layout.topMargin: Tokens.s4
        //: Tray panel, permissions screen: goes on to Home; what is still missing is offered again later. Short, the platform's standard wording.
        //% "Continue"
        label: qsTrId("mac_setup.continue")
        style: HalvoButtonStyle.Primary
        size: HalvoButtonSize.Large
        fullWidth: true
        onActivated: view.viewModel.continueTapped()
    }
}
