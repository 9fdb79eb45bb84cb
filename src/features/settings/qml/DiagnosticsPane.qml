import QtQuick
import QtQuick.Templates as T
import Halvo.Design
import Halvo.Features.Settings

// Diagnostics: each appearance starts a fresh report; it shows the progress row until the report
// comes, then the report as selectable text with its Copy button.
Flickable {
    id: pane

    required property SettingsViewModel viewModel

    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    contentHeight: column.implicitHeight + Tokens.s56
    clip: true

    // Each time it comes on screen: a fresh run; leaving it drops the report.
    onVisibleChanged: {
        if (!visible) {
            viewModel.diagnosticsDisappeared()
            return
        }
        if (!viewModel.presentingDiagnostics)
            viewModel.diagnosticsTapped()
        viewModel.diagnosticsAppeared()
    }

    // Spoken on a change only, never for what the pane opens with; an empty report is not ready.
    property bool wasReady: false
    property bool wasCopied: false
    Component.onCompleted: {
        wasReady = viewModel.diagnosticsReady && viewModel.diagnosticsText.length > 0
        wasCopied = viewModel.diagnosticsCopied
        viewModel.diagnosticsChanged.connect(pane.announceChanges)
    }
    function announceChanges() {
        const ready = viewModel.diagnosticsReady && viewModel.diagnosticsText.length > 0
        const copied = viewModel.diagnosticsCopied
        if (ready && !wasReady)
            Announcer.announce(qsTrId("diagnostics.ready.a11y_announcement"), pane)
        if (copied && !wasCopied)
            Announcer.announce(qsTrId("diagnostics.copied.a11y_announcement"), pane)
        wasReady = ready
        wasCopied = copied
    }

    Column {
        id: column
        width: parent.width
        spacing: Tokens.s12

        Column {
            width: parent.width
            spacing: Tokens.s8
            HalvoText {
                text: qsTrId("diagnostics.instruction.title")
                token: Typography.system17Medium
            }
            HalvoText {
                width: parent.width
                text: qsTrId("diagnostics.instruction.body")
                token: Typography.system15Regular
                color: Colors.textSecondary
                wrapMode: Text.WordWrap
            }
        }

        Item {
            width: parent.width
            height: Tokens.s28
            HalvoText {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: qsTrId("diagnostics.report.header")
                color: Colors.textSecondary
            }
            MacSettingsButton {
                objectName: "copyReport"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: pane.viewModel.canCopyDiagnostics
                text: pane.viewModel.diagnosticsCopied ? qsTrId("common.copied") : qsTrId("diagnostics.copy")
                onClicked: pane.viewModel.copyDiagnostics()
            }
        }

        Rectangle {
            width: parent.width
            height: (pane.viewModel.diagnosticsReady ? report.implicitHeight : running.implicitHeight) + 2 * Tokens.s12
            radius: Tokens.r12
            color: Colors.bgGhost2
            border.color: Colors.borderSecondary
            border.width: Tokens.hairlineWidth

            Row {
                id: running
                objectName: "running"
                visible: !pane.viewModel.diagnosticsReady
                x: Tokens.s12
                y: Tokens.s12
                topPadding: Tokens.s4
                bottomPadding: Tokens.s4
                spacing: Tokens.s8
                LoaderView {
                    anchors.verticalCenter: parent.verticalCenter
                    size: Tokens.s16
                    tint: Colors.textSecondary
                }
                HalvoText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTrId("diagnostics.running")
                    color: Colors.textSecondary
                }
            }
            TextEdit {
                id: report
                objectName: "report"
                visible: pane.viewModel.diagnosticsReady
                x: Tokens.s12
                y: Tokens.s12
                width: parent.width - 2 * Tokens.s12
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAnywhere
                font.family: "monospace"
                font.pixelSize: Typography.system13Regular.size
                color: Colors.textPrimary
                text: pane.viewModel.diagnosticsText
            }
        }

        HalvoText {
            width: parent.width
            text: qsTrId("diagnostics.report.footer")
            token: Typography.system13Regular
            color: Colors.textSecondary
            wrapMode: Text.WordWrap
        }
    }
}
