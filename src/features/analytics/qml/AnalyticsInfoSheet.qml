import QtQuick
import Halvo.Design
import Halvo.Features.Analytics

// What the analytics figures are, and the erase of the usage record behind a confirmation. The
// flags live in the analytics state; closing the sheet closes the confirmation with it.
HalvoSheet {
    id: sheet

    required property AnalyticsViewModel viewModel

    //: Title of the sheet that explains the analytics figures.
    //% "Your Analytics"
    title: qsTrId("analytics.info.title")
    dismiss: () => sheet.viewModel.sheetDismissed()
    implicitWidth: 360
    implicitHeight: Tokens.sheetHeaderHeight + body.implicitHeight + 2 * Tokens.s16

    Column {
        id: body
        x: Tokens.s16
        y: Tokens.s16
        width: sheet.width - 2 * Tokens.s16
        spacing: Tokens.s16

        HalvoText {
            width: body.width
            wrapMode: Text.WordWrap
            //: Body of the analytics sheet: where the figures come from.
            //% "Protected time, traffic, sessions and the days you were protected are counted on this computer only. They are never sent anywhere."
            text: qsTrId("analytics.info.body")
            token: Typography.system15Regular
            color: Colors.textSecondary
        }
        HalvoText {
            width: body.width
            wrapMode: Text.WordWrap
            //: Body of the analytics sheet: what the red band of the chart shows.
            //% "The red band under the bars counts Kill Switch blocks and failed connections."
            text: qsTrId("analytics.info.band")
            token: Typography.system15Regular
            color: Colors.textSecondary
        }

        DestructiveCapsule {
            objectName: "resetButton"
            width: body.width
            visible: !sheet.viewModel.isPresentingResetConfirm
            enabled: sheet.viewModel.canReset
            //: Button of the analytics sheet that erases the usage record (asks first).
            //% "Reset statistics"
            title: qsTrId("analytics.reset")
            onClicked: sheet.viewModel.resetTapped()
        }

        Column {
            objectName: "resetConfirmation"
            width: body.width
            spacing: Tokens.s12
            visible: sheet.viewModel.isPresentingResetConfirm
            HalvoText {
                width: parent.width
                wrapMode: Text.WordWrap
                //: Asked before the usage record is erased.
                //% "Erase all statistics on this computer? This cannot be undone."
                text: qsTrId("analytics.reset.confirm_message")
                token: Typography.system15Regular
                color: Colors.textPrimary
            }
            DestructiveCapsule {
                objectName: "confirmReset"
                width: parent.width
                //: Confirms the erase of the usage record.
                //% "Erase"
                title: qsTrId("analytics.reset.confirm")
                onClicked: sheet.viewModel.resetConfirmed()
            }
            HalvoButton {
                objectName: "cancelReset"
                width: parent.width
                fullWidth: true
                style: HalvoButtonStyle.Secondary
                //: Keeps the usage record.
                //% "Cancel"
                label: qsTrId("analytics.reset.cancel")
                onClicked: sheet.viewModel.resetConfirmDismissed()
            }
        }
    }
}
